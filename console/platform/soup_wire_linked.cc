// Linked into programs that carry the wire themselves (the unit tests): they
// have no module beside them to load.
#include "core/http_wire.h"

extern "C" quolt::HttpWire* quolt_http_wire_new(int maxConnsPerHost, int maxConns);

namespace {
[[maybe_unused]] const bool registered = (quolt::setHttpWireMaker(&quolt_http_wire_new), true);
}  // namespace
