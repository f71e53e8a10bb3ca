// The console's way into the campaign and dialling-list screens.
#include "screens/home_screen.h"

namespace quolt {

void HomeScreen::openCampaigns() {}

void HomeScreen::openAddContact() {}

void HomeScreen::openSchedule() {}

void HomeScreen::openDnc() {}

void HomeScreen::openRamalDid() {
  if (!session.ramal || session.ramal->empty()) {
    toast("Ramal indisponivel.");
    return;
  }
}

}  // namespace quolt
