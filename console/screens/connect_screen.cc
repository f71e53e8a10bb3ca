/*
 * Keeps references to the shared settings and API, and owns its session.
 */
#include "screens/connect_screen.h"

namespace quolt {

ConnectScreen::ConnectScreen(AppConfig& cfg, QuoltApi& a, AuthResult s)
    : config(cfg), api(a), session(std::move(s)) {
  set_name("connect");
}

}  // namespace quolt
