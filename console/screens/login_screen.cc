/*
 * Keeps references to the configuration and API, which must outlive the page.
 */
#include "screens/login_screen.h"

namespace quolt {

LoginScreen::LoginScreen(AppConfig& cfg, QuoltApi& a) : config(cfg), api(a) { set_name("login"); }

}  // namespace quolt
