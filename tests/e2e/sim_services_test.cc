// Customer registration, WhatsApp, the do-not-call list, the extension DID,
// callbacks and campaigns: console client against the simulator.
#include <gmock/gmock.h>

#include "sim_fixture.h"

namespace quolt::test {
namespace {

using testing::HasSubstr;

// Follows one customer from search to registration to e-mail. The CNPJ found first and the client
// id returned by the registration feed the later steps, so their order is fixed.
TEST(SimServices, CustomerRegistrationFlow) {
  SimProcess sim;
  auto matches = await(sim.api.crmConsulta("1001", "telefone", "31 3210", std::nullopt, 1));
  // The partial phone number must single out one customer, since the first match is used from here
  // on.
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0]["razao_social"], "Conceição Transportes S.A.");
  const std::string cnpj = matches[0]["cnpj"];
  EXPECT_EQ(await(sim.api.crmCnpjDetalhe("1001", cnpj, 1))["detalhe"]["cidade"], "Belo Horizonte");

  const std::string email = "novo+cliente@transconceicao.com.br";
  // Has to run before the registration; the same question afterwards must give the opposite
  // answer.
  EXPECT_EQ(await(sim.api.crmEmailCheck("1001", email, 1))["exists"], false);
  Json reg = await(sim.api.crmCadastrar("1001", cnpj, std::nullopt, 1, email, "31 3210-5500"));
  EXPECT_EQ(reg["ok"], true) << reg.dump();
  const long long client = reg["clientid"];
  // Registering again does not raise an error: the answer has ok false, exists true and the id of
  // the existing customer, so no second one is created.
  Json again = await(sim.api.crmCadastrar("1001", cnpj, std::nullopt, 1, email, ""));
  EXPECT_EQ(again["ok"], false);
  EXPECT_EQ(again["exists"], true);
  EXPECT_EQ(again["clientid"], client);
  Json check = await(sim.api.crmEmailCheck("1001", email, 1));
  EXPECT_EQ(check["exists"], true) << "the address arrived intact (plus and at sign)";

  auto templates = await(sim.api.crmTemplates("1001", 1));
  ASSERT_FALSE(templates.empty());
  EXPECT_EQ(await(sim.api.crmSendEmail("1001", client, templates[0], 1))["ok"], true);
  // Reads the simulator's own record, whose last entry is the mail just sent; this proves that the
  // chosen template arrived, beyond the ok in the answer.
  EXPECT_EQ(sim.state()["emails_sent"].back()["template"], templates[0]);

  // Campaign 3 has the service switched off, unlike campaign 1 used so far, and the refusal must
  // reach the caller word for word.
  EXPECT_EQ(apiError(sim.api.crmTemplates("1001", 3)), "CRM/WHMCS desativado nesta campanha.");
  EXPECT_THAT(apiError(sim.api.crmCnpjDetalhe("1001", "11111111000191", std::nullopt)),
              HasSubstr("nao encontrado"));
}

TEST(SimServices, WhatsappListsAndSend) {
  SimProcess sim;
  auto inboxes = await(sim.api.getWaInboxes(1));
  // Stops the test on failure, as three entries are indexed below. The third is not a WhatsApp
  // inbox and is needed later for the refusal.
  ASSERT_EQ(inboxes.size(), 3u);
  EXPECT_TRUE(inboxes[0].isWhatsapp());
  EXPECT_TRUE(inboxes[1].isWhatsapp());
  EXPECT_FALSE(inboxes[2].isWhatsapp());
  auto canned = await(sim.api.getWaCanned(std::nullopt));
  ASSERT_GE(canned.size(), 2u);
  // The client must turn the textual id into a number, or this comparison would not hold.
  EXPECT_EQ(canned[1].id, 2) << "an id sent as text";
  auto macros = await(sim.api.getWaMacros(1));
  ASSERT_EQ(macros.size(), 3u);
  EXPECT_EQ(macros[1].name, "Encerrar conversa") << "a name sent as label";

  // Uses ids taken from the lists fetched above, so that what the lists offer is also what sending
  // accepts.
  auto link =
      await(sim.api.sendWhatsapp(1, inboxes[0].id, macros[0].id, "Olá, João!", "João", "11 98765-4321"));
  ASSERT_TRUE(link);
  EXPECT_THAT(*link, HasSubstr("/chat/conversations/"));
  Json sent = sim.state()["whatsapp_sent"].back();
  // The number is recorded as typed, space and hyphen included; the client does not reduce it to
  // digits.
  EXPECT_EQ(sent["phone"], "11 98765-4321");
  EXPECT_EQ(sent["message"], "Olá, João!");
  EXPECT_EQ(sent["macro_id"], macros[0].id);
  EXPECT_EQ(sent["campaign_id"], 1);

  // Campaign, macro and name are all left out here, and the refusal is still about the inbox.
  EXPECT_THAT(apiError(sim.api.sendWhatsapp(std::nullopt, inboxes[2].id, std::nullopt, "x", std::nullopt,
                                            "11987654321")),
              HasSubstr("nao envia WhatsApp"));
  EXPECT_EQ(apiError(sim.api.getWaInboxes(2)), "WhatsApp desativado nesta campanha.");
}

TEST(SimServices, DoNotCallDidAndCallbackRoundTrips) {
  SimProcess sim;
  auto status = [](const Json& e) { return e["status"].get<std::string>(); };
  auto list = await(sim.api.getDnc());
  bool active = false, inactive = false;
  // The ternary picks which flag to set, and any status other than "A" counts as inactive. Both
  // kinds must be present, so the list also returns entries no longer in force.
  for (const auto& e : list) (status(e) == "A" ? active : inactive) = true;
  EXPECT_TRUE(active && inactive);

  await(sim.api.blockDnc("11944443333", std::nullopt));
  long long id = 0;
  // Looks for the active entry with this number, as an inactive one could share it. id stays 0
  // when none is found, which the next check catches.
  for (const auto& e : await(sim.api.getDnc()))
    if (e["caller_id"] == "11944443333" && status(e) == "A") id = e["id"];
  ASSERT_GT(id, 0);
  EXPECT_THAT(apiError(sim.api.blockDnc("11944443333", std::nullopt)), HasSubstr("ja esta na lista"));
  await(sim.api.removeDnc(id));
  // No entry may keep the id, whatever its status: removal takes it off the list and does not just
  // mark it inactive.
  for (const auto& e : await(sim.api.getDnc())) EXPECT_NE(e["id"], id);

  EXPECT_EQ(await(sim.api.getRamalDid("1001"))["outboundcid"], "1130001001");
  // An extension without a number answers with null, not with an error or an empty string.
  EXPECT_TRUE(await(sim.api.getRamalDid("1002"))["outboundcid"].is_null());
  await(sim.api.setRamalDid("1002", "1130001002"));
  Json did = await(sim.api.getRamalDid("1002"));
  EXPECT_EQ(did["outboundcid"], "1130001002");
  // Setting the number has to create the inbound side as well, and clearing it below has to take
  // that away again.
  EXPECT_FALSE(did["inbound"].is_null());
  // A number belongs to one extension at a time, and the refusal names the present holder.
  EXPECT_THAT(apiError(sim.api.setRamalDid("1002", "1130001001")), HasSubstr("ja esta no ramal 1001"));
  await(sim.api.clearRamalDid("1002"));
  EXPECT_TRUE(await(sim.api.getRamalDid("1002"))["inbound"].is_null());

  // The end date is passed before the start date: here the 10th closes a period opened on the 9th.
  // In the refused call below the 1st would close one opened on the 9th.
  await(sim.api.scheduleCall("1001", std::nullopt, "2030-01-10", "2030-01-09", "Fulano de Tal", "11955554444",
                             true, "09:30:00"));
  Json cb = sim.state()["callbacks"].back();
  EXPECT_EQ(cb["phone"], "11955554444");
  EXPECT_EQ(cb["name"], "Fulano de Tal");
  // A single time is passed, and the end of the period falls back to the last second of the day.
  EXPECT_EQ(cb["schedule"]["time_end"], "23:59:59");
  EXPECT_THAT(apiError(sim.api.scheduleCall("1001", std::nullopt, "2030-01-01", "2030-01-09", "",
                                            std::nullopt, false, "09:30:00")),
              HasSubstr("data final"));
}

TEST(SimServices, CampaignsAndTheirDiallingLists) {
  SimProcess sim;
  auto mine = await(sim.api.getMyCampaigns("1002"));
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[0].name, "Vendas Fibra Empresas");
  Json c = await(sim.api.getCampaign(2));
  EXPECT_EQ(c["wa_enabled"], false);
  EXPECT_NE(c["script"].get<std::string>().find('\n'), std::string::npos);

  // The values travel as strings, numbers included, so retries is read back as "4" and not as 4.
  await(sim.api.updateCampaign(2, {{"estatus", "A"},
                                   {"retries", "4"},
                                   {"daytime_init", "08:00:00"},
                                   {"daytime_end", "18:30:00"},
                                   {"script", ""}}));
  Json updated = await(sim.api.getCampaign(2));
  EXPECT_EQ(updated["retries"], "4");
  EXPECT_EQ(updated["daytime_end"], "18:30:00");
  // The text must be a number as a whole; "3x" is refused and not read as 3.
  EXPECT_EQ(apiError(sim.api.updateCampaign(2, {{"estatus", "A"}, {"retries", "3x"}, {"script", ""}})),
            "Tentativas invalidas: 3x");

  await(sim.api.addCampaignContact(2, "Zé Ninguém", "11 97777-6666"));
  await(sim.api.addCampaignContact(2, "", "11977776667"));
  // contacts stays null if campaign 2 is not in the state; its size is then 0 and the check below
  // stops the test.
  Json contacts, state = sim.state();
  for (const auto& k : state["campaigns"])
    if (k["id"] == 2) contacts = k["contacts"];
  ASSERT_GE(contacts.size(), 2u);
  // New contacts go to the end, so the two just added are the last two. A name is stored under
  // "Nome", while an empty name leaves no field at all, not an empty one.
  EXPECT_EQ(contacts[contacts.size() - 2]["fields"], Json({{"Nome", "Zé Ninguém"}}));
  EXPECT_EQ(contacts.back()["fields"], Json::object());

  // The newest contact is dialled next.
  sim.loginAgent("1001");
  // No phone is given, so the number has to come from the campaign's own list.
  Json call = sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 2}});
  EXPECT_EQ(call["phone"], "11977776667");
}

}  // namespace
}  // namespace quolt::test
