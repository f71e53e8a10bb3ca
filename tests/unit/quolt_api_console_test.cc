// Live-call and console endpoints and their records.
#include "quolt_api_fixture.h"

namespace quolt::test {
namespace {

// A row holds a label, the client call, and the method, path and body it must send; the GET rows
// expect an empty body. discard turns a call that returns data into a Task<void>, so reads and
// writes fit one table. In saveDisposition the arguments after the two ids are the incoming flag,
// the end-call flag and the form. A false flag or an empty form adds no key, so the first two
// saveDisposition rows both expect "{}" rather than "form":{} or "end_call":false.
TEST_F(ApiTest, ConsoleRequests) {
  expectRequests({
      {"getCurrentCall", [](QuoltApi& a) { return discard(a.getCurrentCall("8001")); }, "GET",
       "/cclive/8001/currentcall", ""},
      {"getPendingTab", [](QuoltApi& a) { return discard(a.getPendingTab("8001")); }, "GET",
       "/cclive/8001/pendingtab", ""},
      {"getFormFields", [](QuoltApi& a) { return discard(a.getFormFields(12)); }, "GET", "/ccforms/12", ""},
      {"saveDisposition, outgoing, nothing else",
       [](QuoltApi& a) { return a.saveDisposition(7, 1234, false); }, "POST",
       "/campaigns/7/contacts/1234/disposition", "{}"},
      {"saveDisposition with an empty form",
       [](QuoltApi& a) { return a.saveDisposition(7, 1234, false, false, FormValues{}); }, "POST",
       "/campaigns/7/contacts/1234/disposition", "{}"},
      {"saveDisposition form in its order, incoming",
       [](QuoltApi& a) {
         return a.saveDisposition(7, 1234, true, false, FormValues{{3, "Sim"}, {1, "Ligar amanh\xc3\xa3"}});
       },
       "POST", "/campaigns/7/contacts/1234/disposition",
       "{\"form\":{\"3\":\"Sim\",\"1\":\"Ligar amanh\xc3\xa3\"},\"calltype\":\"incoming\"}"},
      {"saveDisposition ending the call", [](QuoltApi& a) { return a.saveDisposition(7, 1234, false, true); },
       "POST", "/campaigns/7/contacts/1234/disposition", R"({"end_call":true})"},
      {"saveDisposition with all three",
       [](QuoltApi& a) {
         // An empty answer is still an answer: field 5 is sent as "", while a form with no fields
         // is dropped altogether. The key order is form, end_call, calltype, although the incoming
         // flag comes before the end-call flag in the argument list.
         return a.saveDisposition(7, 1234, true, true, FormValues{{5, ""}});
       },
       "POST", "/campaigns/7/contacts/1234/disposition",
       R"({"form":{"5":""},"end_call":true,"calltype":"incoming"})"},
      {"pause", [](QuoltApi& a) { return a.pause("8001", 3); }, "POST", "/cclive/8001",
       R"({"action":"pause","pause_type":3})"},
      {"unpause", [](QuoltApi& a) { return a.unpause("8001"); }, "POST", "/cclive/8001",
       R"({"action":"unpause"})"},
      {"getBreaks", [](QuoltApi& a) { return discard(a.getBreaks()); }, "GET", "/ccbreaks", ""},
      {"assisted transfer", [](QuoltApi& a) { return a.transferCall("8001", "2002", true); }, "POST",
       "/cclive/8001", R"({"action":"atxfer","extension":"2002"})"},
      {"blind transfer", [](QuoltApi& a) { return a.transferCall("8001", "11999990000", false); }, "POST",
       "/cclive/8001", R"({"action":"transfer","extension":"11999990000"})"},
      {"getCampaign", [](QuoltApi& a) { return discard(a.getCampaign(7)); }, "GET", "/campaigns/7", ""},
      {"getMyCampaignsFull", [](QuoltApi& a) { return discard(a.getMyCampaignsFull("8001")); }, "GET",
       "/mycampaigns?agent=8001", ""},
      {"getMyCampaigns", [](QuoltApi& a) { return discard(a.getMyCampaigns("8001")); }, "GET",
       "/mycampaigns?agent=8001", ""},
  });
}

// An absent value prints as "-", which keeps it apart from a real 0.
std::string opt(const std::optional<long long>& v) { return v ? std::to_string(*v) : "-"; }
// An empty but present string prints as nothing, so it stays distinct from an absent one, printed
// as "-".
std::string opt(const std::optional<std::string>& v) { return v ? *v : "-"; }

// Flattens a call into one line so that a single string comparison covers all the fields a case
// could disturb. The key names and their order must match those in callWith, which builds the
// expected text; a field added here has to be added there too.
std::string showCall(const CurrentCall& c) {
  std::string ids;
  for (auto id : c.formIds) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  // The chain has to start from a std::string: a literal plus the conditional's literal would be
  // the sum of two pointers, which does not compile.
  return std::string("active=") + (c.active ? "1" : "0") + " call=" + opt(c.callId) +
         " campaign=" + opt(c.campaignId) + " forms=[" + ids + "] callerid=" + opt(c.callerId) +
         " phone=" + opt(c.phone) + " contact=" + opt(c.contactName) +
         " campaignName=" + opt(c.campaignName) + " wa=" + (c.waEnabled ? "1" : "0") +
         " crm=" + (c.crmEnabled ? "1" : "0") + " fields=" + c.fields.dump() + " type=" + opt(c.callType) +
         " incoming=" + (c.isIncoming() ? "1" : "0");
}

// Only what a case is about is spelled out; the rest is the default.
std::string callWith(std::map<std::string, std::string> set) {
  // These defaults are what an empty data object reads as. Both channels start at "1", because a
  // reply that says nothing about them leaves them on.
  std::map<std::string, std::string> f = {
      {"active", "0"},  {"call", "-"},    {"campaign", "-"},     {"forms", "[]"}, {"callerid", "-"},
      {"phone", "-"},   {"contact", "-"}, {"campaignName", "-"}, {"wa", "1"},     {"crm", "1"},
      {"fields", "{}"}, {"type", "-"},    {"incoming", "0"}};
  // The keys given must be among those above. A misspelt one would be added to f but not printed,
  // since the loop below walks a fixed list, and the case would then quietly expect the default.
  for (auto& [k, v] : set) f[k] = v;
  std::string s;
  // The order is spelled out because std::map iterates alphabetically, which would put "callerid"
  // before "campaign". With {"call", "5"} set, the text starts "active=0 call=5 campaign=-".
  for (auto k : {"active", "call", "campaign", "forms", "callerid", "phone", "contact", "campaignName", "wa",
                 "crm", "fields", "type", "incoming"})
    s += (s.empty() ? "" : " ") + std::string(k) + "=" + f[k];
  return s;
}

// A call counts as active when "active" is the boolean true, or when call_id, phone or callnumber
// is present and not null. A caller id, a contact or form ids alone leave it inactive. That is why
// a call_id of 12.0 gives active=1 with call=-: the key is there, but its value is not accepted as
// an id.
TEST_F(ApiTest, CurrentCallReading) {
  // expected is either the text of showCall or the name of the exception the reading must end
  // with.
  struct Case {
    std::string name, reply, expected;
  };
  // The phone is taken from the first key present: phone, callnumber, number, callerid. When
  // "call" is an object, the details come from it and not from the level above, so an outer phone
  // "1" gives way to the inner "9", and an empty inner object leaves the phone absent. An outer
  // active=true still counts in that last case. Without usable data the envelope itself is read,
  // but data of another kind, such as a list, is an error.
  std::vector<Case> cases = {
      {"empty data", R"({"data":{}})", callWith({})},
      {"ids as text and number", R"({"data":{"call_id":"57","campaign_id":3}})",
       callWith({{"active", "1"}, {"call", "57"}, {"campaign", "3"}})},
      {"form ids kept when above zero", R"({"data":{"form_ids":["4",0,"x",9,null,-2," 7 "]}})",
       callWith({{"forms", "[4,9,7]"}})},
      {"form ids not a list", R"({"data":{"form_ids":"4"}})", callWith({})},
      {"fraction call id: absent, yet active", R"({"data":{"call_id":12.0}})", callWith({{"active", "1"}})},
      {"huge call id: absent", R"({"data":{"call_id":18446744073709551615}})", callWith({{"active", "1"}})},
      {"null keys are absent", R"({"data":{"call_id":null,"phone":null,"callnumber":null}})", callWith({})},
      {"phone from callnumber", R"({"data":{"callnumber":1133334444,"number":"2","callerid":"3"}})",
       callWith({{"active", "1"}, {"phone", "1133334444"}, {"callerid", "3"}})},
      {"phone from number", R"({"data":{"number":"2","callerid":"3"}})",
       callWith({{"phone", "2"}, {"callerid", "3"}})},
      {"phone from callerid", R"({"data":{"callerid":"3"}})", callWith({{"phone", "3"}, {"callerid", "3"}})},
      {"contact and campaign fallbacks", R"({"data":{"name":"Ana","contact":"X","campaign_name":"Vendas"}})",
       callWith({{"contact", "Ana"}, {"campaignName", "Vendas"}})},
      {"first contact and campaign keys win",
       R"({"data":{"contact_name":"Bia","name":"Ana","campaign":7,"campaign_name":"V"}})",
       callWith({{"contact", "Bia"}, {"campaignName", "7"}})},
      {"only false turns the channels off", R"({"data":{"whatsapp_enabled":0,"crm_enabled":"false"}})",
       callWith({})},
      {"false turns them off", R"({"data":{"whatsapp_enabled":false,"crm_enabled":false}})",
       callWith({{"wa", "0"}, {"crm", "0"}})},
      {"incoming in any case", R"({"data":{"calltype":"Incoming"}})",
       callWith({{"type", "Incoming"}, {"incoming", "1"}})},
      {"outgoing", R"({"data":{"calltype":"outgoing"}})", callWith({{"type", "outgoing"}})},
      {"fields in received order", R"({"data":{"fields":{"Nome":"Ana","CNPJ":"1","Zeta":1,"Alfa":[2]}}})",
       callWith({{"fields", R"({"Nome":"Ana","CNPJ":"1","Zeta":1,"Alfa":[2]})"}})},
      {"fields not an object", R"({"data":{"fields":["Ana"]}})", callWith({})},
      {"active true at the top", R"({"data":{"active":true}})", callWith({{"active", "1"}})},
      {"active as text does not count", R"({"data":{"active":"true"}})", callWith({})},
      {"nested call object", R"({"data":{"active":false,"phone":"1","call":{"call_id":5,"phone":"9"}}})",
       callWith({{"active", "1"}, {"call", "5"}, {"phone", "9"}})},
      {"empty nested call, top says active", R"({"data":{"active":true,"phone":"1","call":{}}})",
       callWith({{"active", "1"}})},
      {"call that is not an object", R"({"data":{"call":"x","phone":"1"}})",
       callWith({{"active", "1"}, {"phone", "1"}})},
      {"no data: the envelope", R"({"ok":true,"call_id":8})", callWith({{"active", "1"}, {"call", "8"}})},
      {"null data: the envelope", R"({"data":null,"phone":"5"})",
       callWith({{"active", "1"}, {"phone", "5"}})},
      {"data of the wrong kind", R"({"data":[{"call_id":1}]})", "DataFormatError"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is the same for all rows, so the row's reply has to be set before the call is made.
    server.api("/cclive/8001/currentcall", json(c.reply));
    // outcome gives text for a result and for an exception alike, which lets failing replies share
    // the table with good ones.
    EXPECT_EQ(outcome(api->getCurrentCall("8001"), showCall), c.expected);
  }
}

// Here the boolean "pending" decides whether there is a call at all. The text "true", a false or a
// missing key all give no call, even beside a valid call_id. A list under data also gives no call,
// where getCurrentCall reports a format error. A failed envelope still throws.
TEST_F(ApiTest, PendingTabReading) {
  // "none" keeps an empty optional apart from a call whose fields are all at their defaults.
  auto show = [](const std::optional<CurrentCall>& c) { return c ? showCall(*c) : std::string("none"); };
  // The first row has active=false outside and a call_id inside the nested call, so the result is
  // active, by the same rule as for the current call.
  std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"data":{"pending":true,"active":false,"call":{"call_id":5,"campaign_id":2,"form_ids":[3]}}})",
       callWith({{"active", "1"}, {"call", "5"}, {"campaign", "2"}, {"forms", "[3]"}})},
      {R"({"pending":true,"call_id":6})", callWith({{"active", "1"}, {"call", "6"}})},
      {R"({"data":{"pending":"true","call_id":5}})", "none"},
      {R"({"data":{"pending":false,"call_id":5}})", "none"},
      {R"({"data":{"call_id":5}})", "none"},
      {R"({"data":[{"pending":true}]})", "none"},
      {R"({"ok":false,"error":"x"})", "ApiException: x"},
  };
  for (auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    server.api("/cclive/8001/pendingtab", json(reply));
    EXPECT_EQ(outcome(api->getPendingTab("8001"), show), expected);
  }
}

// Unlike the call readers, this one does not fall back to the envelope: "fields" beside a missing
// data gives an empty list.
TEST_F(ApiTest, FormFieldsReading) {
  auto show = [](const std::vector<FormField>& v) {
    std::string s;
    // The options are printed as JSON so that the quotes show they became strings: the numbers 1
    // and 2 must appear as "1","2".
    for (auto& f : v)
      s += std::to_string(f.id) + "|" + f.label + "|" + f.type + "|" + Json(f.options).dump() + "|" +
           (f.isInput() ? "input" : "caption") + ";";
    return s;
  };
  // The type is upper-cased and defaults to TEXT, and "etiqueta" stands in for a missing label.
  // Options come from "value" when it is present, otherwise from "options". A value that is not a
  // list yields no options, so "a,b" gives [] and the "x" beside it is ignored. A field without an
  // id gets 0. Fields of type LABEL are captions; the other types shown take input.
  std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"data":{"fields":[{"id":1,"label":"Nome"}]}})", R"(1|Nome|TEXT|[]|input;)"},
      {R"({"data":{"fields":[{"id":"2","etiqueta":"Resultado","type":"list","value":[1,2]}]}})",
       R"(2|Resultado|LIST|["1","2"]|input;)"},
      {R"({"data":{"fields":[{"id":3,"type":"list","options":["a",true]}]}})",
       R"(3||LIST|["a","true"]|input;)"},
      {R"({"data":{"fields":[{"id":4,"type":"LIST","value":"a,b","options":["x"]}]}})",
       R"(4||LIST|[]|input;)"},
      {R"({"data":{"fields":[{"label":"Aviso","type":"Label"},{"id":5,"type":"textarea"}]}})",
       R"(0|Aviso|LABEL|[]|caption;5||TEXTAREA|[]|input;)"},
      {R"({"data":{"fields":[{"id":6,"label":"X","etiqueta":"Y","type":null}]}})", R"(6|X|TEXT|[]|input;)"},
      {R"({"data":{"fields":null}})", ""},
      {R"({"data":{}})", ""},
      {R"({"data":[{"id":1}]})", ""},
      {R"({"fields":[{"id":1}]})", ""},
      {R"({"data":{"fields":{"id":1}}})", "DataFormatError"},
      {R"({"data":{"fields":[1]}})", "DataFormatError"},
  };
  for (auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    server.api("/ccforms/12", json(reply));
    EXPECT_EQ(outcome(api->getFormFields(12), show), expected);
  }
}

// Missing or null data means no breaks, while an object or a list of bare strings is a format
// error.
TEST_F(ApiTest, BreaksReading) {
  auto show = [](const std::vector<BreakType>& v) {
    std::string s;
    for (auto& b : v) s += std::to_string(b.id) + "|" + b.name + "|" + opt(b.description) + ";";
    return s;
  };
  // An id may arrive as text, so "2" reads as 2, but a fraction such as 1.5 reads as 0. A numeric
  // name becomes text. A missing name is empty, while a missing or null description stays absent
  // and prints as "-".
  std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"data":[{"id":"2","name":"Almoco","description":null},{"id":3,"description":"Cafe curto"}]})",
       "2|Almoco|-;3||Cafe curto;"},
      {R"({"data":[{"id":1.5,"name":7}]})", "0|7|-;"},
      {R"({"data":[]})", ""},
      {R"({})", ""},
      {R"({"data":null})", ""},
      {R"({"data":{"id":1}})", "DataFormatError"},
      {R"({"data":["Almoco"]})", "DataFormatError"},
  };
  for (auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    server.api("/ccbreaks", json(reply));
    EXPECT_EQ(outcome(api->getBreaks(), show), expected);
  }
}

// Both methods read the same reply. The full one hands back the received objects untouched, and
// the short one reduces them to an id and a name, so a row checks that they agree on what is empty
// and what is an error.
TEST_F(ApiTest, CampaignsReading) {
  auto show = [](const std::vector<IdName>& v) {
    std::string s;
    // Nothing separates the entries, so two campaigns print as two objects back to back and an
    // empty list prints as "".
    for (auto& c : v) s += c.toJson().dump();
    return s;
  };
  struct Case {
    std::string reply, full, idNames;
  };
  // The name wins over the label, which is used when there is no name: campaign 7 becomes "Vendas"
  // and campaign 8 becomes "N". The text id "7" turns into a number in the short form but stays
  // text in the full one. A list directly under data is an error here, whereas getFormFields reads
  // it as empty.
  std::vector<Case> cases = {
      {R"({"data":{"campaigns":[{"id":"7","label":"Vendas","script":"Ola"},{"id":8,"name":"N","label":"L"}]}})",
       R"([{"id":"7","label":"Vendas","script":"Ola"},{"id":8,"name":"N","label":"L"}])",
       R"({"id":7,"name":"Vendas"}{"id":8,"name":"N"})"},
      {R"({"data":{"campaigns":[{"wa_enabled":false}]}})", R"([{"wa_enabled":false}])",
       R"({"id":0,"name":""})"},
      {R"({"campaigns":[{"id":1}]})", "[]", ""},
      {R"({"data":{}})", "[]", ""},
      {R"({"data":null})", "[]", ""},
      {R"({"data":{"campaigns":null}})", "[]", ""},
      {R"({"data":[{"id":1}]})", "DataFormatError", "DataFormatError"},
      {R"({"data":{"campaigns":{"id":1}}})", "DataFormatError", "DataFormatError"},
      {R"({"data":{"campaigns":[7]}})", "DataFormatError", "DataFormatError"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // The reply is registered without the query, although both calls ask for
    // /mycampaigns?agent=8001.
    server.api("/mycampaigns", json(c.reply));
    EXPECT_EQ(outcome(api->getMyCampaignsFull("8001")), c.full);
    EXPECT_EQ(outcome(api->getMyCampaigns("8001"), show), c.idNames);
  }
}

// The campaign is returned as received, without picking fields. With data missing or null the
// whole envelope comes back, including its "ok" or its null "data" key. Data that is a list or a
// string is refused.
TEST_F(ApiTest, CampaignReading) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"data":{"id":7,"name":"Vendas","script":"Ola\nTchau"}})",
       R"({"id":7,"name":"Vendas","script":"Ola\nTchau"})"},
      {R"({"ok":true,"id":7})", R"({"ok":true,"id":7})"},
      {R"({"data":null,"id":7})", R"({"data":null,"id":7})"},
      {R"({"data":[{"id":7}]})", "DataFormatError"},
      {R"({"data":"Vendas"})", "DataFormatError"},
  };
  for (auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    server.api("/campaigns/7", json(reply));
    EXPECT_EQ(outcome(api->getCampaign(7)), expected);
  }
}

// Writes have no result to read, so a success prints as "done" and the kind of data in the reply
// does not matter.
TEST_F(ApiTest, WritesOnlyCheckTheEnvelope) {
  // The fallback answers paths that have no reply of their own, so one setting serves both writes.
  server.fallback = json(R"({"ok":false,"error":"Campanha encerrada"})");
  EXPECT_EQ(outcome(api->saveDisposition(7, 1, false)), "ApiException: Campanha encerrada");
  EXPECT_EQ(outcome(api->pause("8001", 1)), "ApiException: Campanha encerrada");
  // A string under data would be a format error for getCampaign, yet these writes must succeed.
  // The number 1 in "ok" is not the boolean false, so it does not count as a failure.
  server.fallback = json(R"({"data":"anything","ok":1})");
  EXPECT_EQ(outcome(api->transferCall("8001", "2002", false)), "done");
  EXPECT_EQ(outcome(api->unpause("8001")), "done");
}

}  // namespace
}  // namespace quolt::test
