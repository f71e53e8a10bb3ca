// The services that stand behind the exchange: the company registry and the
// billing system ("/crm") and the WhatsApp messaging service.
#include <algorithm>

#include "world.h"

namespace quolt::sim {

namespace {

// Answers registry, billing and WhatsApp requests from lists held in World, so a client registered
// by one request is found by the next. World::crm checks the agent and the optional campaign, then
// runs the block whose name equals the action; World::waSend checks the whole request before it
// records anything. Malformed input is refused by throwing SimError with a status and a text,
// while several business refusals in crm come back as an ordinary result with "ok" false. Sent
// e-mails and messages are only recorded, and one inbox table serves both the listing and the
// check on sending.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

// Missing and null both give "", so callers cannot tell them from an empty text. Other JSON types
// come back in their JSON form: 42 gives "42" and true gives "true".
std::string textParam(const Json& p, const char* key) {
  if (!p.contains(key) || p[key].is_null()) return "";
  return p[key].is_string() ? p[key].get<std::string>() : p[key].dump();
}

// A number or a numeric text; absent gives none; anything else is refused.
std::optional<long> intParam(const Json& p, const char* key) {
  std::string t = textParam(p, key);
  if (t.empty()) return std::nullopt;
  // Twelve digits reach 999999999999 at most, which fits a 64-bit long, so std::stol below cannot
  // overflow.
  if (!isDigits(t) || t.size() > 12) throw SimError(400, std::string("Parametro invalido: ") + key + "=" + t);
  return std::stol(t);
}

struct Inbox {
  long id;
  const char *name, *channel;
  bool whatsapp;
};
// The last field, not the channel text, decides whether waSend accepts an inbox: number 2 is a
// Channel::Api inbox and still sends.
const Inbox kInboxes[] = {{1, "Atendimento WBA", "Channel::Whatsapp", true},
                          {2, "Vendas", "Channel::Api", true},
                          {3, "Suporte por e-mail", "Channel::Email", false}};

}  // namespace

Json World::crm(const std::string& action, const Json& p) {
  std::string agentNo = textParam(p, "agent");
  if (agentNo.empty()) throw SimError(400, "Informe o agente (agent).");
  agent(agentNo);
  // The campaign is optional, and its crm switch is consulted only when one is given.
  if (auto cid = intParam(p, "campaign")) {
    Campaign* c = findCampaign(static_cast<int>(*cid));
    if (!c) throw SimError(404, "Campanha " + std::to_string(*cid) + " nao encontrada.");
    if (!c->crm) throw SimError(403, "CRM/WHMCS desativado nesta campanha.");
  }
  const std::string admin = whmcsAdmin();
  // Points at the element inside clients_, not at a copy; null means that no client has this CNPJ.
  auto clientByCnpj = [&](const std::string& cnpj) -> BillingClient* {
    for (auto& c : clients_)
      if (c.cnpj == cnpj) return &c;
    return nullptr;
  };
  auto company = [&](const std::string& cnpj) -> const Json* {
    for (const auto& c : companies_)
      if (c.data["cnpj"] == cnpj) return &c.data;
    return nullptr;
  };
  // Only bare digits pass: the punctuated form 12.345.678/0001-90 has 18 characters and is
  // refused.
  auto cnpjParam = [&]() {
    std::string c = textParam(p, "cnpj");
    if (c.size() != 14 || !isDigits(c)) throw SimError(400, "CNPJ invalido: " + c);
    return c;
  };

  if (action == "cnpj_consulta") {
    std::string tipo = textParam(p, "tipo"), q = textParam(p, "q");
    if (tipo != "cnpj" && tipo != "email" && tipo != "telefone")
      throw SimError(400, "Tipo de busca invalido: " + tipo);
    if (q.find_first_not_of(' ') == std::string::npos) throw SimError(400, "Informe o termo de busca.");
    // Called only for its refusal: a malformed callid fails the search, and a good one is not
    // used.
    intParam(p, "callid");
    Json matches = Json::array();
    // Digits serve the CNPJ and telephone searches, lower case the e-mail search. A query of
    // "11.222" therefore finds a CNPJ containing 11222.
    std::string qd = digitsOf(q), ql = lower(q);
    for (const auto& c : companies_) {
      const Json& d = c.data;
      // An empty text is found in every string, so without the qd.empty() test a CNPJ search for
      // "abc" would match every company.
      bool hit = tipo == "email" ? !d["email"].get<std::string>().empty() &&
                                       lower(d["email"].get<std::string>()).find(ql) != std::string::npos
                 : qd.empty()     ? false
                 : tipo == "cnpj" ? d["cnpj"].get<std::string>().find(qd) != std::string::npos
                                  : d["telefone"].get<std::string>().find(qd) != std::string::npos;
      if (!hit) continue;
      // Matches come only from companies_; "onde" says whether the company is already a billing
      // client too.
      matches.push_back({{"razao_social", d["razao_social"]},
                         {"nome_fantasia", d["nome_fantasia"]},
                         {"cnpj_fmt", d["cnpj_fmt"]},
                         {"cnpj", d["cnpj"]},
                         {"onde", clientByCnpj(d["cnpj"]) ? "WHMCS" : "Receita Federal"}});
    }
    return {{"matches", matches}, {"total", matches.size()}};
  }
  if (action == "cnpj_detalhe") {
    std::string cnpj = cnpjParam();
    const Json* d = company(cnpj);
    // This lookup answers a miss inside a 200 with "ok": false, as the registry relay does.
    if (!d) throw SimError(200, "CNPJ " + cnpj + " nao encontrado na Receita Federal.");
    // Works on a copy, so that dropping the formatted CNPJ leaves the registry entry whole for
    // later searches.
    Json detalhe = *d;
    detalhe.erase("cnpj_fmt");
    return {{"detalhe", detalhe}};
  }
  if (action == "cnpj_email_check") {
    std::string email = lower(textParam(p, "email"));
    if (email.find('@') == std::string::npos) throw SimError(400, "E-mail invalido: " + email);
    for (const auto& c : clients_)
      if (lower(c.email) == email)
        return {{"exists", true}, {"clientid", c.id}, {"nome", c.nome}, {"admin", admin}};
    return {{"exists", false}};
  }
  if (action == "cnpj_cadastrar") {
    // From here the refusals run from existing client to registry miss, inactive company and
    // e-mail. "exists" true means that the clientid returned belongs to a client already there,
    // not to a new one.
    std::string cnpj = cnpjParam();
    auto callid = intParam(p, "callid");
    std::string email = textParam(p, "email"), phone = textParam(p, "phonenumber");
    if (BillingClient* c = clientByCnpj(cnpj))
      return {{"ok", false},     {"exists", true}, {"clientid", c->id},
              {"nome", c->nome}, {"admin", admin}, {"error", "Este CNPJ ja tem cadastro no WHMCS."}};
    const Json* d = company(cnpj);
    if (!d) return {{"ok", false}, {"exists", false}, {"error", "CNPJ nao encontrado na Receita Federal."}};
    if ((*d)["situacao"] != "ATIVA")
      return {{"ok", false},
              {"exists", false},
              {"error", "Empresa com situacao " + (*d)["situacao"].get<std::string>() + "."}};
    // The registry address stands in for an omitted one. It may itself be empty, so the '@' test
    // has to follow this line.
    if (email.empty()) email = (*d)["email"];
    if (email.find('@') == std::string::npos)
      return {{"ok", false}, {"exists", false}, {"error", "Informe um e-mail valido para o cadastro."}};
    // Compares the address finally chosen, so one taken from the registry is also checked for
    // duplicates, whatever its case.
    for (const auto& c : clients_)
      if (lower(c.email) == lower(email))
        return {{"ok", false},      {"exists", true},
                {"clientid", c.id}, {"nome", c.nome},
                {"admin", admin},   {"error", "O e-mail " + email + " ja pertence a outro cliente."}};
    std::string nome = (*d)["nome_fantasia"];
    // A contact name on the call takes precedence over the company's trade name; an empty one
    // leaves the trade name.
    if (callid)
      if (Call* call = findCall(*callid); call && !call->contactName.empty()) nome = call->contactName;
    // Must come before the insertion: an unknown call then adds no client and uses up no client
    // number.
    if (callid && !findCall(*callid))
      throw SimError(404, "Chamada " + std::to_string(*callid) + " nao encontrada.");
    clients_.push_back({nextClientId_++, cnpj, nome, (*d)["razao_social"], email});
    // Keyed by the new client's id. A registration without a call stores a null callid rather than
    // leaving the field out.
    registeredWith_[clients_.back().id] = {{"callid", callid ? Json(*callid) : Json()},
                                           {"phonenumber", phone}};
    const BillingClient& c = clients_.back();
    return {{"ok", true},           {"clientid", c.id}, {"nome", c.nome},
            {"empresa", c.empresa}, {"admin", admin},   {"exists", false}};
  }
  if (action == "templates") {
    Json list = Json::array();
    for (const auto& t : templates_) list.push_back(t);
    return {{"templates", list}};
  }
  if (action == "send_email") {
    auto clientid = intParam(p, "clientid");
    std::string tpl = textParam(p, "template");
    if (!clientid) throw SimError(400, "Informe o cliente (clientid).");
    auto c = std::find_if(clients_.begin(), clients_.end(),
                          [&](const BillingClient& b) { return b.id == *clientid; });
    if (c == clients_.end())
      return {{"ok", false}, {"error", "Cliente " + std::to_string(*clientid) + " nao encontrado no WHMCS."}};
    if (std::find(templates_.begin(), templates_.end(), tpl) == templates_.end())
      return {{"ok", false}, {"error", "Modelo de e-mail desconhecido: " + tpl}};
    // Nothing is mailed. The record copies the client's address as it stands now, along with the
    // agent who asked.
    emailsSent_.push_back({{"clientid", c->id},
                           {"email", c->email},
                           {"template", tpl},
                           {"agent", agentNo},
                           {"at", dateTimeText(nowSec())}});
    return {{"ok", true}, {"message", "E-mail \"" + tpl + "\" enviado para " + c->email + "."}};
  }
  // Reached only by an unmatched action, since each block above ends by returning or throwing.
  throw SimError(400, "Acao desconhecida: " + action);
}

// Takes the id as a number or a text, so 7 and "7" name the same campaign. Null and "" count as no
// campaign and pass unchecked.
void World::checkWaCampaign(const Json& campaignId) {
  std::string t = campaignId.is_string() ? campaignId.get<std::string>()
                  : campaignId.is_null() ? ""
                                         : campaignId.dump();
  if (t.empty()) return;
  if (!isDigits(t)) throw SimError(400, "campaign_id invalido: " + t);
  Campaign* c = findCampaign(std::stoi(t));
  if (!c) throw SimError(404, "Campanha " + t + " nao encontrada.");
  if (!c->wa) throw SimError(403, "WhatsApp desativado nesta campanha.");
}

// Lists every inbox, including the e-mail one that waSend refuses with 422.
Json World::waInboxes() const {
  Json list = Json::array();
  for (const auto& i : kInboxes) list.push_back({{"id", i.id}, {"name", i.name}, {"channel", i.channel}});
  return {{"inboxes", list}};
}

// The entries differ in shape: one id is a text, and the last entry has no short_code. A reader of
// this list has to accept both.
Json World::waCanned() const {
  return {
      {"canned",
       Json::array({{{"id", 1},
                     {"short_code", "saudacao"},
                     {"content", "Olá! Aqui é da QUOLT Telecom. Como posso ajudar?"}},
                    {{"id", "2"},
                     {"short_code", "boleto"},
                     {"content",
                      "Segue o link da segunda via do seu boleto. Qualquer dúvida, estamos à disposição."}},
                    {{"id", 3},
                     {"short_code", "horario"},
                     {"content", "Nosso atendimento funciona de segunda a sexta, das 8h às 18h."}},
                    {{"id", 4}, {"content", "Obrigado pelo contato!"}}})}};
}

// Names come under "name" or "label", and ids as numbers or text. The ids 1 to 3 are also the
// range waSend accepts, so a new macro needs that range widened.
Json World::waMacros() const {
  return {{"macros", Json::array({{{"id", 1}, {"name", "Enviar segunda via"}},
                                  {{"id", 2}, {"label", "Encerrar conversa"}},
                                  {{"id", "3"}, {"name", "Transferir para humano"}}})}};
}

Json World::waSend(const Json& body) {
  if (!body.contains("phone") || !body["phone"].is_string()) throw SimError(400, "Informe o telefone.");
  std::string phone = digitsOf(body["phone"].get<std::string>());
  // The length is taken after punctuation is dropped: "(11) 4000-1234" gives ten digits, and a
  // mobile with country code, 5511940001234, gives thirteen.
  if (phone.size() < 10 || phone.size() > 13)
    throw SimError(400, "Telefone invalido: " + body["phone"].get<std::string>());
  if (!body.contains("inbox_id") || !body["inbox_id"].is_number_integer())
    throw SimError(400, "Informe a caixa (inbox_id).");
  long inboxId = body["inbox_id"].get<long>();
  const Inbox* inbox = nullptr;
  for (const auto& i : kInboxes)
    if (i.id == inboxId) inbox = &i;
  if (!inbox) throw SimError(404, "Caixa de entrada " + std::to_string(inboxId) + " nao encontrada.");
  if (!inbox->whatsapp) throw SimError(422, std::string("A caixa ") + inbox->name + " nao envia WhatsApp.");
  std::string message = body.value("message", "");
  // Zero means no macro, which works because macro ids start at 1.
  long macro = 0;
  if (body.contains("macro_id")) {
    if (!body["macro_id"].is_number_integer() || body["macro_id"].get<long>() < 1 ||
        body["macro_id"].get<long>() > 3)
      throw SimError(404, "Macro " + body["macro_id"].dump() + " nao encontrada.");
    macro = body["macro_id"].get<long>();
  }
  // A macro can stand in for the text, so a blank message is refused only when there is no macro.
  if (message.find_first_not_of(" \t\r\n") == std::string::npos && !macro)
    throw SimError(400, "Mensagem vazia.");
  if (body.contains("campaign_id")) checkWaCampaign(body["campaign_id"]);
  // Numbers follow the count of earlier sends: the first gets 300, the third 302. They stay
  // distinct as long as entries are not removed from waSent_.
  long conversation = 300 + static_cast<long>(waSent_.size());
  // Keeps the request as it came, with the telephone as typed and not the digits checked above.
  Json sent = body;
  sent["conversation_id"] = conversation;
  sent["at"] = dateTimeText(nowSec());
  waSent_.push_back(sent);
  std::string link = publicBase + "/chat/conversations/" + std::to_string(conversation);
  return {{"link", link}, {"conversation_id", conversation}};
}

}  // namespace quolt::sim
