// The console's way into the call-history screens.
#include "screens/home_screen.h"

namespace quolt {

void HomeScreen::openHistory() {}

void HomeScreen::openReport() {}

void HomeScreen::openCallInfo() {
  if (!currentCall || !currentCall->callId) {
    toast("Sem chamada ativa para adicionar info.");
    return;
  }
}

}  // namespace quolt
