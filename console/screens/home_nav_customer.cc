// The console's way into the caller-facing screens: customer data,
// registration and WhatsApp.
#include "screens/customer_details_screen.h"
#include "screens/customer_register_screen.h"
#include "screens/home_screen.h"
#include "screens/whatsapp_screen.h"
#include "ui/page_stack.h"

namespace quolt {

namespace {

// Only the JSON value false turns a service off; an absent key leaves it on.
bool switchedOff(const Json& campaign, const char* key) {
  const Json* v = json_read::member(campaign, key);
  return v && v->is_boolean() && !v->get<bool>();
}

}  // namespace

Task<void> HomeScreen::openWhatsapp() {
  std::optional<Json> campaign = co_await resolveCampaign();
  if (!campaign) co_return;
  if (switchedOff(*campaign, "wa_enabled")) {
    toast("WhatsApp desativado nesta campanha.");
    co_return;
  }
  PageStack* pages = stack();
  if (!pages) co_return;
  std::optional<std::string> phone, name;
  if (currentCall) {
    phone = currentCall->phone;
    name = currentCall->contactName;
  }
  pages->push(std::make_unique<WhatsappScreen>(api, config, phone, name, json_read::optInt(*campaign, "id")));
}

Task<void> HomeScreen::openCustomerRegister() {
  std::optional<Json> campaign = co_await resolveCampaign();
  if (!campaign) co_return;
  if (switchedOff(*campaign, "crm_enabled")) {
    toast("CRM/WHMCS desativado nesta campanha.");
    co_return;
  }
  PageStack* pages = stack();
  if (!pages) co_return;
  std::optional<long long> callId;
  std::optional<std::string> cnpj, phone;
  if (currentCall) {
    callId = currentCall->callId;
    phone = currentCall->phone;
    if (const Json* v = json_read::member(currentCall->fields, "CNPJ")) cnpj = textOf(*v);
  }
  pages->push(std::make_unique<CustomerRegisterScreen>(api, agent, callId, cnpj, phone,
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
