/*
 * Builds the console around a borrowed configuration and API, which must outlive it.
 */
#include "screens/home_screen.h"

namespace quolt {

HomeScreen::HomeScreen(AppConfig& cfg, QuoltApi& a, AuthResult s) : config(cfg), api(a), session(std::move(s)) {
  set_name("home");
}

HomeScreen::~HomeScreen() = default;

}  // namespace quolt
