// The console's way into the caller-facing screens: customer data,
// registration and WhatsApp.
#include "screens/home_screen.h"

namespace quolt {

Task<void> HomeScreen::openWhatsapp() { co_return; }

Task<void> HomeScreen::openCustomerRegister() { co_return; }

Task<void> HomeScreen::openCustomerDetails(CurrentCall) { co_return; }

}  // namespace quolt
