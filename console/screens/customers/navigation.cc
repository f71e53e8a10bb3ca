// The console's way into the caller-facing screens: customer data,
// registration and WhatsApp.
#include "screens/customers/customer_details_screen.h"
#include "screens/customers/customer_register_screen.h"
#include "screens/home/home_screen.h"
#include "screens/customers/whatsapp_screen.h"
#include "ui/page_stack.h"

namespace quolt {

namespace {

// The campaign of the call when its service `key` is on; only the JSON value
// false turns it off (an absent key leaves it on), and then `refusal` is said.
Task<std::optional<Json>> campaignWith(HomeScreen& home, const char* key, const char* refusal) {
  std::optional<Json> campaign = co_await home.resolveCampaign();
  const Json* on = campaign ? json_read::member(*campaign, key) : nullptr;
  if (on && on->is_boolean() && !on->get<bool>()) {
    home.toast(refusal);
    co_return std::nullopt;
  }
  co_return campaign;
}

}  // namespace

Task<void> HomeScreen::openWhatsapp() {
  std::optional<Json> campaign =
      co_await campaignWith(*this, "wa_enabled", "WhatsApp desativado nesta campanha.");
  if (!campaign) co_return;
  std::optional<std::string> phone, name;
  if (currentCall) {
    phone = currentCall->phone;
    name = currentCall->contactName;
  }
  stack()->push(std::make_unique<WhatsappScreen>(api, config, phone, name, json_read::optInt(*campaign, "id")));
}

Task<void> HomeScreen::openCustomerRegister() {
  std::optional<Json> campaign =
      co_await campaignWith(*this, "crm_enabled", "CRM/WHMCS desativado nesta campanha.");
  if (!campaign) co_return;
  std::optional<long long> callId;
  std::optional<std::string> cnpj, phone;
  if (currentCall) {
    callId = currentCall->callId;
    phone = currentCall->phone;
    if (const Json* v = json_read::member(currentCall->fields, "CNPJ")) cnpj = textOf(*v);
  }
  stack()->push(std::make_unique<CustomerRegisterScreen>(api, agent, callId, cnpj, phone,
                                                       json_read::optInt(*campaign, "id")));
}

Task<void> HomeScreen::openCustomerDetails(CurrentCall call) {
  PageStack* pages = stack();
  if (!pages) co_return;
  co_await pages->push(std::make_unique<CustomerDetailsScreen>(std::move(call), config));
  // A size chosen there applies to the caller rows at once.
  scale = config.dashScale;
  redraw();
}

}  // namespace quolt
