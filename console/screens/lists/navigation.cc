// The console's way into the campaign and dialling-list screens.
#include "screens/lists/add_contact_screen.h"
#include "screens/lists/campaign_edit_screen.h"
#include "screens/lists/dnc_screen.h"
#include "screens/home/home_screen.h"
#include "screens/lists/ramal_did_screen.h"
#include "screens/lists/schedule_screen.h"
#include "ui/page_stack.h"

namespace quolt {

namespace {

// The pages' results are not used: the push is not awaited.
void pushSide(Page& console, std::unique_ptr<Page> page) {
  // The page belongs to this function until the push takes it. With no stack, nothing opens and
  // the unique_ptr destroys the page on return.
  if (PageStack* pages = console.stack()) (void)pages->push(std::move(page));
}

}  // namespace

void HomeScreen::openCampaigns() { pushSide(*this, std::make_unique<CampaignsScreen>(api, agent)); }

void HomeScreen::openAddContact() {
  // With no current call both stay empty, and the form opens without prefilled details.
  std::optional<std::string> phone, name;
  if (currentCall) {
    phone = currentCall->phone;
    name = currentCall->contactName;
  }
  pushSide(*this, std::make_unique<AddContactScreen>(api, agent, phone, name));
}

void HomeScreen::openSchedule() {
  std::optional<long long> callId;
  std::optional<std::string> phone;
  // Id and phone come from the same call, so they are filled together. The id is what makes
  // ScheduleScreen treat the form as a return.
  if (currentCall) {
    callId = currentCall->callId;
    phone = currentCall->phone;
  }
  pushSide(*this, std::make_unique<ScheduleScreen>(api, agent, callId, phone));
}

void HomeScreen::openDnc() {
  std::optional<std::string> phone;
  std::optional<long long> callId;
  if (currentCall) {
    phone = currentCall->phone;
    callId = currentCall->callId;
  }
  // DncScreen takes the phone before the id, the reverse of ScheduleScreen.
  pushSide(*this, std::make_unique<DncScreen>(api, phone, callId));
}

void HomeScreen::openRamalDid() {
  // Covers both an unset extension and an empty one. RamalDidScreen fixes the extension at
  // construction and uses it in its requests, so it must be known here.
  if (!session.ramal || session.ramal->empty()) {
    toast("Ramal indisponivel.");
    return;
  }
  pushSide(*this, std::make_unique<RamalDidScreen>(api, *session.ramal));
}

}  // namespace quolt
