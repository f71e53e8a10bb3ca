// The data the simulator starts with: users, agents, campaigns with forms
// and scripts, breaks, a company registry, billing clients and a past.
#include <algorithm>

#include "world.h"

namespace quolt::sim {

namespace {

// Adds the two check digits to a 12-digit registry base.
std::string cnpjOf(const std::string& base) {
  // Expects exactly 12 digits, because the weight tables hold 12 and 13 entries. The first round
  // weighs the base, the second also weighs the digit just added. For 112223330001 the sums are
  // 102 and 120, the remainders 3 and 10, the digits 8 and 1, giving 11222333000181.
  std::string d = base;
  for (int round = 0; round < 2; ++round) {
    static const int w1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int w2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    const int* w = round == 0 ? w1 : w2;
    int sum = 0;
    for (size_t i = 0; i < d.size(); ++i) sum += (d[i] - '0') * w[i];
    int r = sum % 11;
    // Remainders 0 and 1 become 0, since 11 - r would then be 11 or 10 and not fit one digit.
    d += static_cast<char>('0' + (r < 2 ? 0 : 11 - r));
  }
  return d;
}

// Needs all 14 digits: 11222333000181 becomes 11.222.333/0001-81. With fewer than 12 characters
// the last substr throws.
std::string cnpjFormatted(const std::string& c) {
  return c.substr(0, 2) + "." + c.substr(2, 3) + "." + c.substr(5, 3) + "/" + c.substr(8, 4) + "-" +
         c.substr(12, 2);
}

// Must keep eight entries: the dialling lists take the index modulo 8 and seedHistory draws from 0
// to 7.
const char* kPeople[] = {"João da Silva",        "Maria Conceição",  "Ana Beatriz Lima",
                         "Carlos Eduardo Souza", "Fernanda Araújo",  "Luís Gustavo Prado",
                         "Patrícia Gonçalves",   "Roberto Magalhães"};

}  // namespace

// The company must carry every key read here, as the records built in seed() do. The person is
// passed separately because those records hold no contact name. "Nome" is also the key that
// addContacts stores for "nome", so added and seeded contacts agree, and the campaign scripts use
// {Nome} and {Empresa} as placeholders.
Json World::customerFields(const Json& company, const std::string& person) const {
  Json f = Json::object();
  f["Nome"] = person;
  f["CNPJ"] = company["cnpj_fmt"];
  f["Empresa"] = company["razao_social"];
  f["Email"] = company["email"];
  f["Cidade"] = company["cidade"].get<std::string>() + "/" + company["uf"].get<std::string>();
  return f;
}

// Order matters: companies come before the clients and dialling lists that index them, and history
// comes last because it draws on agents, campaigns, forms and companies. Meant for an empty world,
// since companies, clients and past calls are appended and a second run would add them again.
void World::seed() {
  users_ = {
      {"maria", "maria123", "Maria Souza - Vendas", "1001", {"agentes", "vendas"}},
      {"joao", "joao123", "João Pereira - SAC", "1002", {"agentes", "sac"}},
      {"carla", "carla123", "Carla Dias - Cobrança", "1003", {"agentes"}},
      {"pedro", "pedro123", "Pedro Alves - Supervisão", std::nullopt, {"supervisores"}},
      {"ana", "ana123", "Ana Ribeiro - Recepção", "1004", {"recepcao"}},
  };
  // The number doubles as extension and map key, so n is copied while the other texts are moved.
  auto addAgent = [&](std::string n, std::string name, bool active, std::string reason) {
    Agent a;
    a.number = n;
    a.name = std::move(name);
    a.extension = n;
    a.active = active;
    a.reason = std::move(reason);
    agents_[n] = std::move(a);
  };
  addAgent("1001", "Maria Souza", true, "");
  addAgent("1002", "João Pereira", true, "");
  addAgent("1003", "Carla Dias", false,
           "O agente 1003 (Carla Dias) está desativado no callcenter. Procure o supervisor.");
  extensionNames_ = {{"1000", "Recepção"},   {"1001", "Maria Souza"}, {"1002", "João Pereira"},
                     {"1003", "Carla Dias"}, {"1004", "Ana Ribeiro"}, {"10011", "Sala de reunião"}};
  // The remaining extensions have no DID, so ramalDid answers nulls for them.
  dids_ = {{"1001", "1130001001"}, {"1000", "1130001000"}};

  // Pauses in seedHistory refer to ids 1, 2 and 3, and the report takes their names from here. One
  // entry has no description, so readers must not rely on that key.
  breaks_ = Json::array({
      {{"id", 1}, {"name", "Almoço"}, {"description", "Intervalo de almoço (60 min)"}},
      {{"id", 2}, {"name", "Banheiro"}, {"description", "Pausa rápida"}},
      {{"id", 3}, {"name", "Café"}, {"description", "Pausa para café (15 min)"}},
      {{"id", 4}, {"name", "Treinamento"}},
      {{"id", 5}, {"name", "Reunião"}, {"description", "Reunião com a supervisão"}},
  });

  forms_[1] = {
      {"id", 1},
      {"name", "Vendas"},
      {"fields",
       {{{"id", 1}, {"label", "Dados da venda"}, {"type", "LABEL"}},
        {{"id", 2},
         {"label", "Resultado"},
         {"type", "LIST"},
         {"value", Json::array({"Venda realizada", "Sem interesse", "Retornar depois", "Número errado"})}},
        {{"id", 3}, {"label", "Produto"}, {"type", "TEXT"}},
        {{"id", 4}, {"label", "Data de retorno"}, {"type", "DATE"}},
        {{"id", 5}, {"label", "Observações"}, {"type", "TEXTAREA"}}}}};
  // Field id 5 also occurs in form 1. Field ids are therefore not unique across forms, and a
  // disposition key has meaning only together with the form it was filled from.
  forms_[2] = {{"id", 2},
               {"name", "Cobrança"},
               {"fields",
                {{{"id", 6},
                  {"label", "Situação"},
                  {"type", "LIST"},
                  {"value", Json::array({"Pagamento prometido", "Já pago", "Recusou", "Não localizado"})}},
                 {{"id", 7}, {"label", "Data prometida"}, {"type", "DATE"}},
                 {{"id", 8}, {"label", "Valor (R$)"}, {"type", "TEXT"}},
                 {{"id", 5}, {"label", "Observações"}, {"type", "TEXTAREA"}}}}};
  // Written the way older forms are stored: "etiqueta", "options", text ids.
  forms_[3] = {{"id", 3},
               {"name", "Pesquisa de satisfação"},
               {"fields",
                {{{"id", "9"},
                  {"etiqueta", "Nota (1 a 5)"},
                  {"type", "list"},
                  {"options", Json::array({1, 2, 3, 4, 5})}},
                 {{"id", 10}, {"etiqueta", "Comentário"}}}}};
  // Has two LIST fields. The report stops at the first, so "Motivo" supplies the options it counts
  // and "Resolvido" does not enter them.
  forms_[4] = {
      {"id", 4},
      {"name", "Atendimento SAC"},
      {"fields",
       {{{"id", 11},
         {"label", "Motivo"},
         {"type", "LIST"},
         {"value", Json::array({"Dúvida", "Reclamação", "Suporte técnico", "Cancelamento"})}},
        {{"id", 12}, {"label", "Resolvido"}, {"type", "LIST"}, {"value", Json::array({"Sim", "Não"})}},
        {{"id", 13}, {"label", "Resumo"}, {"type", "TEXTAREA"}}}}};

  const int64_t now = nowSec();
  auto addCampaign = [&](int id, std::string name, std::string type, Json settings, bool wa, bool crm,
                         std::vector<int> forms, std::vector<std::string> agents) {
    Campaign c;
    c.id = id;
    c.name = std::move(name);
    c.type = std::move(type);
    // Reads c.type, not the parameter, which has been moved from by now. Incoming campaigns share
    // queue 5000; outgoing ones append the id, so campaign 2 gets 5002.
    c.queue = c.type == "incoming" ? "5000" : "500" + std::to_string(id);
    c.settings = std::move(settings);
    c.wa = wa;
    c.crm = crm;
    c.formIds = std::move(forms);
    c.agents = std::move(agents);
    campaigns_[id] = std::move(c);
  };
  // The dates are relative to the day of the run, from 60 days back to 180 ahead, so the window
  // stays current whenever the simulator starts.
  addCampaign(1, "Vendas Fibra Empresas", "outgoing",
              {{"estatus", "A"},
               {"retries", "3"},
               {"daytime_init", "08:00:00"},
               {"daytime_end", "18:00:00"},
               {"datetime_init", dateText(dayStart(now, -60)) + " 00:00:00"},
               {"datetime_end", dateText(dayStart(now, 180)) + " 23:59:59"},
               {"script",
                "Olá, {Nome}! Aqui é da QUOLT Telecom, tudo bem?\n"
                "Estou ligando para apresentar o plano Fibra Empresas.\n\n"
                "1. Confirme o CNPJ e o nome da empresa.\n"
                "2. Pergunte qual é o plano atual e quanto pagam por mês.\n"
                "3. Ofereça o Fibra Empresas 500 Mb por R$ 199,90/mês.\n"
                "4. Em caso de interesse, registre a venda no formulário.\n\n"
                "Objeções comuns:\n"
                "- \"Já tenho contrato\": ofereça a portabilidade sem multa.\n"
                "- \"Está caro\": ofereça 3 meses com 30% de desconto."}},
              true, true, {1}, {"1001", "1002"});
  // Shows the shorter settings: the start is a date without a time and there is no datetime_end,
  // so updateCampaign has no date pair to compare until one is set. Only agent 1001 belongs to it,
  // which seedHistory must respect.
  addCampaign(2, "Cobrança Amigável", "outgoing",
              {{"estatus", "A"},
               {"retries", "5"},
               {"daytime_init", "09:00:00"},
               {"daytime_end", "17:30:00"},
               {"datetime_init", dateText(dayStart(now, -30))},
               {"script",
                "Bom dia! Falo com o responsável financeiro da {Empresa}?\n"
                "Consta em aberto a fatura deste mês.\n"
                "Ofereça a segunda via por e-mail e registre a data prometida."}},
              false, true, {2}, {"1001"});
  // Being outgoing, it gets a dialling list like the other two despite its "I" status. It has no
  // hours or dates, and the seeded past contains no calls for it.
  addCampaign(3, "Pesquisa de Satisfação", "outgoing",
              {{"estatus", "I"},
               {"retries", "1"},
               {"script", "Pergunte a nota de 1 a 5 para o atendimento recebido.\nAgradeça a participação."}},
              true, false, {3}, {"1001", "1002"});
  // The order of the form ids counts: history and report read the first, so form 4 explains the
  // answers of these calls. Being incoming, it gets no dialling list.
  addCampaign(4, "Receptivo SAC", "incoming",
              {{"estatus", "A"},
               {"script",
                "Atendimento QUOLT, {agente}, bom dia!\n"
                "1. Identifique o cliente pelo CNPJ.\n"
                "2. Registre o motivo do contato.\n"
                "3. Antes de encerrar, pergunte se o problema foi resolvido."}},
              true, true, {4, 1}, {"1001", "1002"});

  struct Co {
    const char *base, *razao, *fantasia, *situacao, *email, *tel, *cidade, *uf, *rua, *num, *bairro, *cep;
  };
  // The first column is the registry base without check digits, which cnpjOf adds below. The order
  // matters too, because clients are tied to rows 0 and 2. The clinic's row has another situation
  // than the rest and an empty email, so screens meet both cases.
  const Co cos[] = {
      {"112223330001", "Padaria Pão Quente Ltda", "Pão Quente", "ATIVA", "contato@paoquente.com.br",
       "1134567890", "São Paulo", "SP", "Rua das Flores", "120", "Centro", "01010-000"},
      {"445556660001", "Conceição Transportes S.A.", "TransConceição", "ATIVA",
       "financeiro@transconceicao.com.br", "3132105500", "Belo Horizonte", "MG", "Av. Amazonas", "4500",
       "Gameleira", "30510-000"},
      {"778889990001", "Oficina Mecânica Irmãos Prado ME", "Irmãos Prado", "ATIVA",
       "oficina@irmaosprado.com.br", "4133221100", "Curitiba", "PR", "Rua XV de Novembro", "88", "Centro",
       "80020-310"},
      {"223334440001", "Clínica Sorriso Ltda", "Sorriso", "BAIXADA", "", "8134560000", "Recife", "PE",
       "Av. Boa Viagem", "2000", "Boa Viagem", "51020-000"},
      {"556667770001", "Mercado Bom Preço Eireli", "Bom Preço", "ATIVA", "compras@bompreco.com.br",
       "5132324545", "Porto Alegre", "RS", "Av. Ipiranga", "1500", "Azenha", "90160-093"},
      {"889990000001", "Tech Nuvem Serviços de Informática Ltda", "TechNuvem", "ATIVA", "ti@technuvem.com.br",
       "1940041234", "Campinas", "SP", "Rua Barão de Jaguara", "900", "Centro", "13015-001"},
  };
  for (const auto& c : cos) {
    std::string cnpj = cnpjOf(c.base);
    companies_.push_back({Json{{"cnpj", cnpj},
                               {"cnpj_fmt", cnpjFormatted(cnpj)},
                               {"razao_social", c.razao},
                               {"nome_fantasia", c.fantasia},
                               {"situacao", c.situacao},
                               {"email", c.email},
                               {"telefone", c.tel},
                               {"cidade", c.cidade},
                               {"uf", c.uf},
                               {"logradouro", c.rua},
                               {"numero", c.num},
                               {"bairro", c.bairro},
                               {"cep", c.cep}}});
  }
  // The registry number is taken from the company record, but name and email are repeated by hand
  // and must be kept in step with the table above. Inserting a company ahead of these positions
  // would pair a client with the wrong number.
  clients_.push_back({nextClientId_++, companies_[0].data["cnpj"], "João da Silva", "Padaria Pão Quente Ltda",
                      "contato@paoquente.com.br"});
  clients_.push_back({nextClientId_++, companies_[2].data["cnpj"], "Luís Gustavo Prado",
                      "Oficina Mecânica Irmãos Prado ME", "oficina@irmaosprado.com.br"});
  templates_ = {"Boas-vindas", "Segunda via de boleto", "Proposta comercial", "Pesquisa de satisfação"};

  // Dialling lists: every company once per outgoing campaign.
  const char* phones[] = {"11987654321", "31991234567", "41998765432",
                          "81987651234", "51999887766", "19988776655"};
  for (auto& [id, c] : campaigns_) {
    if (c.type != "outgoing") continue;
    for (size_t i = 0; i < companies_.size(); ++i) {
      Contact k;
      k.id = nextContactId_++;
      // Adding the campaign id shifts the lists against each other: company 0 gets phones[1] in
      // campaign 1 and phones[2] in campaign 2. With six companies and six numbers, no number
      // repeats within a campaign. Names shift likewise, modulo 8.
      k.phone = phones[(i + id) % 6];
      k.fields = customerFields(companies_[i].data, kPeople[(i + id) % 8]);
      c.contacts.push_back(k);
    }
  }

  // Braced lists are evaluated left to right, so the ids rise in the order written. The added
  // seconds set the time of day, 36000 being 10:00. Both letter cases appear because isBlocked has
  // to treat "A" and "a" alike; the "I" and "i" rows do not block.
  dnc_ = {{nextDncId_++, "11911112222", dateTimeText(dayStart(now, -40) + 36000), "A"},
          {nextDncId_++, "2133334444", dateTimeText(dayStart(now, -20) + 50000), "I"},
          {nextDncId_++, "11955556666", dateTimeText(dayStart(now, -3) + 40000), "A"},
          {nextDncId_++, "31977778888", dateTimeText(dayStart(now, -90) + 30000), "i"}};

  // Twelve days back is the oldest regular day. The odd rows lie on day 13, so they sort behind
  // these in the history although their ids are higher.
  seedHistory(agents_["1001"], 12);
  seedHistory(agents_["1002"], 12);
  seedOddHistory("1001");
}

// Rows as some servers write them, older than the rest: an id as text or
// missing, a start only in "fecha_llamada", "has_recording" as the text "1",
// empty phone, status or duration, fields that are blank or null.
void World::seedOddHistory(const std::string& agent) {
  const int64_t day = dayStart(nowSec(), -13) + 9 * 3600;
  struct Odd {
    std::string phone, status;
    std::optional<int> campaign;
    int secs;  // 0: not answered
    bool recording;
    Json override;
    Json fields;  // the disposition shown as the row's fields
  };
  const Odd odd[] = {
      {"4830000005",
       "Success",
       1,
       75,
       true,
       Json::object(),
       {{"Resultado", "Venda realizada"}, {"Obs", "Linha 1"}}},
      {"", "", 1, 12, true, {{"phone", ""}}, Json::object()},
      {"4830000003", "Abandoned", 4, 0, false, {{"id", nullptr}, {"duration", ""}}, {{"Motivo", nullptr}}},
      {"4830000002", "Answered", 4, 42, false, {{"has_recording", "1"}}, {{"Obs", " "}, {"Resultado", ""}}},
      {"4830000001", "NoAnswer", 1, 0, false, Json::object(), Json::object()},
  };
  // Starts at 10:00 and steps back ten minutes per row, so the newest-first history shows the rows
  // in the order of the table.
  int64_t t = day + 3600;
  for (const Odd& o : odd) {
    Call c;
    c.id = nextCallId_++;
    c.agent = agent;
    c.type = o.campaign == 4 ? "incoming" : "outgoing";
    c.campaignId = o.campaign;
    // The call keeps a real number while the override blanks the one displayed. The history
    // filters on the stored phone, so searching 4830000004 finds a row that shows none.
    c.phone = o.phone.empty() ? "4830000004" : o.phone;
    c.status = o.status;
    c.queueStart = t;
    c.linkStart = o.secs ? t + 5 : 0;
    // An answered row of 75 s ends at t + 5 + 75 = t + 80; an unanswered one ends at t + 20, as
    // its secs is 0.
    c.end = (o.secs ? c.linkStart : t + 20) + o.secs;
    c.hasRecording = o.recording;
    c.uniqueid = std::to_string(t) + "." + std::to_string(nextUniq_++);
    c.rowOverride = o.override;
    // These calls are given no disposition to build fields from, so the prepared ones replace the
    // row's fields through the override.
    if (!o.fields.empty()) c.rowOverride["fields"] = o.fields;
    // This row has a null start_time and its id as text, leaving "fecha_llamada" as its only time.
    if (o.status == "NoAnswer") {
      c.startTimeNull = true;
      c.rowOverride["id"] = std::to_string(c.id);
    }
    calls_[c.id] = c;
    t -= 600;
  }
}

// Past working days: sessions, pauses and calls, so that history, recordings
// and the longer report periods have something to show. Today stays empty:
// its figures come from what happens in this run.
void World::seedHistory(Agent& a, int days) {
  const int64_t now = nowSec();
  const char* outStatus[] = {"Success", "Success", "Success", "NoAnswer", "Failure", "Busy"};
  const char* inStatus[] = {"Answered", "Answered", "Answered", "Abandoned"};
  // Runs from the oldest day forward, so an agent's call ids rise with time.
  for (int d = days; d >= 1; --d) {
    int64_t day = dayStart(now, -d);
    // Starts between 08:00 and 08:20 and ends between 17:30 and 17:50. The fixed pauses below all
    // fall inside even the shortest such day, so paused time cannot exceed connected time.
    int64_t s = day + 8 * 3600 + rnd(0, 20) * 60, e = day + 17 * 3600 + 30 * 60 + rnd(0, 20) * 60;
    sessions_.push_back({a.number, s, e, 0});
    pauses_.push_back({a.number, day + 12 * 3600, day + 13 * 3600, 1});
    pauses_.push_back({a.number, day + 15 * 3600 + 30 * 60, day + 15 * 3600 + 45 * 60, 3});
    if (d % 3 == 0) pauses_.push_back({a.number, day + 10 * 3600, day + 10 * 3600 + 300, 2});
    int count = rnd(3, 6);
    int64_t t = s + rnd(5, 40) * 60;
    for (int i = 0; i < count && t < e; ++i) {
      Call c;
      c.id = nextCallId_++;
      c.agent = a.number;
      bool incoming = rnd(0, 2) == 0;
      c.type = incoming ? "incoming" : "outgoing";
      const Company& co = companies_[rnd(0, static_cast<int>(companies_.size()) - 1)];
      std::string person = kPeople[rnd(0, 7)];
      if (incoming) {
        // Some incoming calls stay without a campaign. They get no fields, contact name or
        // disposition, and requeue answers 422 for them.
        if (rnd(0, 3) > 0) c.campaignId = 4;
        c.status = inStatus[rnd(0, 3)];
        c.phone = co.data["telefone"];
      } else {
        c.campaignId = rnd(0, 2) == 0 ? 2 : 1;
        // Agent 1002 is not in campaign 2, so the draw above is overruled to keep the calls in
        // line with the campaign's agents.
        if (a.number == "1002") c.campaignId = 1;
        c.status = outStatus[rnd(0, 5)];
        c.phone = "119" + std::to_string(rnd(10000000, 99999999));
      }
      if (c.campaignId) {
        c.fields = customerFields(co.data, person);
        c.contactName = person;
      }
      bool answered = c.status == "Success" || c.status == "Answered";
      int secs = answered ? rnd(8, 240) : 0;
      c.queueStart = t;
      c.linkStart = answered ? t + rnd(1, 12) : 0;
      // Unanswered calls have secs 0 and end after 15 to 40 s of waiting; answered ones end secs
      // after the link, so t + 6 with 100 s gives t + 106.
      c.end = (answered ? c.linkStart : t + rnd(15, 40)) + secs;
      c.hasRecording = answered;
      c.startTimeNull = (c.id % 11) == 0;
      c.uniqueid = std::to_string(t) + "." + std::to_string(nextUniq_++);
      if (answered && c.campaignId) {
        c.disposed = true;
        // operator[] would create an empty campaign for an unknown id, and front() on its empty
        // form list is undefined, so the campaigns and forms must be seeded before this runs.
        const Campaign& camp = campaigns_[*c.campaignId];
        const Json& fields = forms_[camp.formIds.front()]["fields"];
        for (const auto& f : fields) {
          // Ids may be numbers or text, as in form 3. Dispositions are keyed by the text form,
          // which is what history and report look up.
          std::string id =
              f["id"].is_string() ? f["id"].get<std::string>() : std::to_string(f["id"].get<int>());
          std::string type = f.value("type", "TEXT");
          std::transform(type.begin(), type.end(), type.begin(), ::toupper);
          if (type == "LABEL") continue;
          // The last arm is a temporary, so the whole expression yields a copy, and binding it to
          // a const reference keeps that copy alive for this pass.
          const Json& opts = f.contains("value") ? f["value"] : f.contains("options") ? f["options"] : Json();
          if (type == "LIST" && opts.is_array()) {
            const Json& o = opts[rnd(0, static_cast<int>(opts.size()) - 1)];
            // Numeric options are stored as text, 3 as "3", because the report reads the answer as
            // a string.
            c.disposition[id] = o.is_string() ? o.get<std::string>() : o.dump();
          } else if (type == "DATE") {
            // Counted from the day of the run and not from the call's day, so the date lies 1 to
            // 10 days ahead even for an old call.
            c.disposition[id] = dateText(dayStart(now, rnd(1, 10)));
          } else {
            // Some rows carry only blank text, as agents leave them.
            std::string label =
                f.contains("label") ? f["label"].get<std::string>() : f["etiqueta"].get<std::string>();
            std::string v = label == "Produto"      ? "Fibra 500 Mb"
                            : label == "Valor (R$)" ? "349,90"
                            : label == "Comentário" ? "Gostou do atendimento"
                                                    : "Cliente atendido por telefone, sem pendências.";
            // Affects free-text answers alone: call 14 has blank text there but still a chosen
            // list option and a date.
            c.disposition[id] = (c.id % 7 == 0) ? " " : v;
          }
        }
      }
      calls_[c.id] = c;
      // The next call begins 4 to 60 minutes after this one ends, so an agent's calls do not
      // overlap. The loop stops once that start falls past the session's end.
      t = c.end + rnd(4, 60) * 60;
    }
  }
}

}  // namespace quolt::sim
