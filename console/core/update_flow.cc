#include "core/update_flow.h"

namespace quolt {

// NOT YET BUILT: see update_flow.h.
Task<void> UpdateFlow::check(Page&) { co_return; }

}  // namespace quolt
