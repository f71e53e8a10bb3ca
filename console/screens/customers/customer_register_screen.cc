/*
 * Finds a company by search or by CNPJ, shows its details, registers it as a WHMCS client and
 * sends that client a template email. An operation changes the page's fields and then calls
 * redraw(), which brings the widgets into line with them. A picked match goes into the CNPJ field
 * and on to consultar(), whose details and email check decide what drawResult() offers. Searches
 * and lookups carry separate sequence numbers, so a late answer to an outdated request is dropped.
 */
#include "screens/customers/customer_register_screen.h"

#include "core/window_util.h"
#include "ui/page_stack.h"
#include "ui/sheets.h"
#include "ui/side_page.h"

namespace quolt {

namespace {

// Both arrays follow the order of the segments built in the constructor, because setKind() uses
// the segment index for both: kKinds holds the word sent to the server, kKindWords the one in the
// field's label. A new kind needs an entry in each, a segment, an icon and wider bounds in
// setKind().
const char* const kKinds[] = {"cnpj", "email", "telefone"};
const char* const kKindWords[] = {"CNPJ", "email", "telefone"};
constexpr size_t kMatchesShown = 15;

// The order of the keys is the order of preference: given razao_social and nome_fantasia, the
// second is used only when the first has no value.
std::optional<std::string> firstValue(const Json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (auto v = detailValue(obj, k)) return v;
  return std::nullopt;
}

// The separator goes in front of a part only when something is already there, so a missing part
// leaves no stray mark: cidade "Recife" with uf "PE" gives "Recife / PE", without uf just
// "Recife".
std::string joinPresent(const Json& details, std::initializer_list<const char*> keys,
                        const std::string& sep) {
  std::string out;
  for (const char* k : keys)
    if (auto v = detailValue(details, k)) out += (out.empty() ? "" : sep) + *v;
  return out;
}

// The label's text as the agent sees it, semi-bold.
void semibold(Gtk::Label& label) {
  Pango::AttrList attrs;
  auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
  attrs.insert(weight);
  label.set_attributes(attrs);
}

}  // namespace

CustomerRegisterScreen::CustomerRegisterScreen(QuoltApi& a, std::string agent, std::optional<long long> call,
                                               std::optional<std::string> cnpj,
                                               std::optional<std::string> tel,
                                               std::optional<long long> campaign)
    : api(a), agentNumber(std::move(agent)), callId(call), phone(std::move(tel)), campaignId(campaign) {
  set_name("register");
  addBackBar(*this, "Cadastro de Cliente");
  auto* column = addScrollingColumn(*this, 12, 16, 12, 20);

  auto* kinds = Gtk::make_managed<SegmentedChoice>(std::vector<std::string>{"CNPJ", "Email", "Telefone"}, 0,
                                                   "register.kind");
  const char* icons[] = {"x-office-document-symbolic", "mail-unread-symbolic", "call-start-symbolic"};
  for (int i = 0; i < 3; ++i) {
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(icons[i], Gtk::ICON_SIZE_BUTTON);
    kinds->segment(i).set_image(*icon);
    kinds->segment(i).set_always_show_image(true);
  }
  kinds->signalChanged().connect([this](int index) { setKind(index); });
  column->pack_start(*kinds, Gtk::PACK_SHRINK);

  auto* searchRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  // Enter and the button both start buscar(). The button gives way to the ring during a search but
  // Enter still works, so buscar() must cope with overlapping runs.
  search_ = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Buscar por CNPJ",
                                                       .leadingIcon = "system-search-symbolic",
                                                       .onSubmit = [this] { spawn(buscar()); },
                                                       .name = "register.search"});
  searchGo_ = Gtk::make_managed<IconButton>("go-next-symbolic", "Buscar", "register.search.go");
  searchGo_->set_valign(Gtk::ALIGN_END);
  searchGo_->signal_clicked().connect([this] { spawn(buscar()); });
  searchRing_ = Gtk::make_managed<ProgressRing>(18);
  searchRing_->set_name("register.searching");
  searchRing_->set_valign(Gtk::ALIGN_END);
  searchRing_->set_margin_bottom(8);
  searchRow->pack_start(*search_, Gtk::PACK_EXPAND_WIDGET);
  searchRow->pack_start(*searchGo_, Gtk::PACK_SHRINK);
  searchRow->pack_start(*searchRing_, Gtk::PACK_SHRINK);
  column->pack_start(*searchRow, Gtk::PACK_SHRINK);
  column->pack_start(matchesSlot_, Gtk::PACK_SHRINK);
  column->pack_start(*makeDivider(), Gtk::PACK_SHRINK);

  cnpj_ = Gtk::make_managed<TextField>(TextFieldSpec{.label = "CNPJ",
                                                     .hint = "00000000000000",
                                                     .leadingIcon = "x-office-document-symbolic",
                                                     .trailingIcon = "system-search-symbolic",
                                                     .trailingTooltip = "Consultar CNPJ",
                                                     .onTrailing = [this] { spawn(consultar()); },
                                                     .kind = InputKind::Number,
                                                     .onSubmit = [this] { spawn(consultar()); },
                                                     .name = "register.cnpj",
                                                     .text = digitsOnly(cnpj.value_or(""))});
  column->pack_start(*cnpj_, Gtk::PACK_SHRINK);
  busyRing_ = Gtk::make_managed<ProgressRing>(28);
  busyRing_->set_name("register.busy");
  busyRing_->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*busyRing_, Gtk::PACK_SHRINK);
  errorLabel_ = makeErrorLine("register.error");
  column->pack_start(*errorLabel_, Gtk::PACK_SHRINK);
  column->pack_start(resultSlot_, Gtk::PACK_SHRINK);

  show_all_children();
  // Set after show_all_children(): GTK skips a widget with no_show_all together with its children,
  // so set earlier it would leave the contents of these widgets hidden. From here on a show_all()
  // from above cannot bring them up, and redraw() decides when they are seen.
  for (Gtk::Widget* w :
       std::initializer_list<Gtk::Widget*>{searchRing_, busyRing_, errorLabel_, &matchesSlot_, &resultSlot_})
    w->set_no_show_all(true);
  redraw();
}

// The length is tested here as well as in consultar(), which would otherwise greet an agent whose
// field is empty with its notice about an invalid CNPJ.
void CustomerRegisterScreen::onShown() {
  // A call whose form carries the CNPJ shows the company without a click.
  if (digitsOnly(cnpj_->text()).size() >= 14) spawn(consultar());
}

void CustomerRegisterScreen::setKind(int index) {
  if (index < 0 || index > 2) return;
  kind = kKinds[index];
  search_->label().set_text(std::string("Buscar por ") + kKindWords[index]);
  if (Gtk::Entry* e = search_->entry())
    e->set_input_purpose(index == 1 ? Gtk::INPUT_PURPOSE_EMAIL : Gtk::INPUT_PURPOSE_FREE_FORM);
  // Matches of the other kind, and an answer still on its way, are dropped.
  ++searchSeq_;
  // Cleared here because the outdated buscar() returns without touching it; the ring would
  // otherwise keep turning.
  searching = false;
  matches.clear();
  ++matchesShape_;
  redraw();
}

// ---------------------------------------------------------------------------
// Drawing

void CustomerRegisterScreen::redraw() {
  searchGo_->set_visible(!searching);
  searchRing_->set_visible(searching);
  if (Gtk::Button* b = cnpj_->trailingButton()) b->set_sensitive(!busy);
  busyRing_->set_visible(busy);
  setErrorLine(*errorLabel_, error);
  drawMatches();
  drawResult();
  // Runs after drawResult(), which may just have replaced the buttons; the new ones would
  // otherwise miss the current busy state.
  for (ActionButton* b : busyButtons_) b->setEnabled(!busy);
}

void CustomerRegisterScreen::drawMatches() {
  // matchesShape_ is a counter raised wherever `matches` changes; equal numbers mean the rows on
  // screen are current. A change that does not raise it stays off the screen until the next one
  // that does. Redraws for other reasons, such as busy turning on, leave the rows in place.
  if (drawnMatches_ == matchesShape_) return;
  drawnMatches_ = matchesShape_;
  for (Gtk::Widget* child : matchesSlot_.get_children()) discardLater(child);
  matchesSlot_.set_visible(!matches.empty());
  if (matches.empty()) return;
  auto* card = Gtk::make_managed<Card>(0);
  auto* list = Gtk::make_managed<RowList>(true);
  list->set_name("register.matches");
  for (size_t i = 0; i < matches.size() && i < kMatchesShown; ++i) {
    const Json& m = matches[i];
    std::string title = firstValue(m, {"razao_social", "nome_fantasia"}).value_or("Empresa");
    std::string subtitle = firstValue(m, {"cnpj_fmt", "cnpj"}).value_or("");
    if (auto onde = detailValue(m, "onde")) subtitle += (subtitle.empty() ? "" : "  \u00B7  ") + *onde;
    auto* row = Gtk::make_managed<ListRow>(title, subtitle, "register.match." + std::to_string(i));
    row->titleLabel().set_lines(1);
    row->setSubtitle(subtitle, 1);
    auto* arrow = Gtk::make_managed<Gtk::Image>();
    arrow->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
    row->setLeading(*arrow);
    // The handler owns a copy of the match: pickMatch() empties `matches` while it runs, and a
    // reference into it would dangle.
    row->setOnActivate([this, m] { pickMatch(m); });
    setAccessibleName(*row, subtitle.empty() ? title : title + ", " + subtitle);
    list->add(*row);
  }
  card->pack_start(*list, Gtk::PACK_SHRINK);
  matchesSlot_.pack_start(*card, Gtk::PACK_SHRINK);
  // Shown from the card down, because show_all() on matchesSlot_ itself does nothing once
  // no_show_all is set.
  card->show_all();
}

void CustomerRegisterScreen::drawResult() {
  // A snapshot of the page fields drawn below; if it equals the last one drawn, the card and
  // buttons stay. Another field drawn here has to join the snapshot, or its changes will not show.
  // busy is not part of it, as redraw() applies that to the existing buttons.
  ResultView view{details, clientId, clientName, adminBase, existingClient};
  if (drawnResult_ == view) return;
  drawnResult_ = view;
  // The list holds plain pointers to buttons inside resultSlot_, so it is emptied before they are
  // discarded; redraw() walks it right after this method.
  busyButtons_.clear();
  for (Gtk::Widget* child : resultSlot_.get_children()) discardLater(child);
  resultSlot_.set_visible(details.has_value());
  if (!details) return;
  const Json& d = *details;

  auto* card = Gtk::make_managed<Card>(6);
  card->set_name("register.details");
  auto* name = makeText(detailValue(d, "razao_social").value_or("Empresa"), {"q-heading"}, true);
  name->set_name("register.details.name");
  name->set_xalign(0);
  name->set_line_wrap(true);
  card->pack_start(*name, Gtk::PACK_SHRINK);
  if (auto fantasia = detailValue(d, "nome_fantasia")) {
    auto* f = makeText(*fantasia, {"q-dim"}, true);
    f->set_name("register.details.fantasia");
    f->set_xalign(0);
    card->pack_start(*f, Gtk::PACK_SHRINK);
  }
  card->pack_start(*makeDivider(), Gtk::PACK_SHRINK);
  const std::pair<const char*, std::string> rows[] = {
      {"Situa\u00E7\u00E3o", detailValue(d, "situacao").value_or("")},
      {"Email", detailValue(d, "email").value_or("")},
      {"Telefone", detailValue(d, "telefone").value_or("")},
      {"Cidade/UF", joinPresent(d, {"cidade", "uf"}, " / ")},
      {"Endere\u00E7o", joinPresent(d, {"logradouro", "numero", "bairro"}, ", ")},
      {"CEP", detailValue(d, "cep").value_or("")},
  };
  for (const auto& [label, value] : rows) {
    if (value.empty()) continue;
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* l = makeText(label, {"q-dim"});
    l->set_xalign(0);
    l->set_yalign(0);
    l->set_size_request(84, -1);
    auto* v = makeText(value, {}, true);
    v->set_name(std::string("register.detail.") + label);
    v->set_xalign(0);
    v->set_hexpand(true);
    v->set_line_wrap(true);
    v->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    // Asking for one character of width lets a long address wrap in the space left beside the
    // 84-pixel label column instead of widening the page.
    v->set_max_width_chars(1);
    line->pack_start(*l, Gtk::PACK_SHRINK);
    line->pack_start(*v, Gtk::PACK_EXPAND_WIDGET);
    card->pack_start(*line, Gtk::PACK_SHRINK);
  }
  resultSlot_.pack_start(*card, Gtk::PACK_SHRINK);

  const std::string namePart = clientName && !clientName->empty() ? " (" + *clientName + ")" : "";
  if (existingClient && clientId) {
    auto* notice = makeText(
        "J\u00E1 existe cliente WHMCS #" + std::to_string(*clientId) + namePart + " para este email.",
        {"q-banner-warning"});
    notice->set_name("register.existing");
    notice->set_xalign(0);
    notice->set_line_wrap(true);
    resultSlot_.pack_start(*notice, Gtk::PACK_SHRINK);
  }
  // The client number alone picks the branch: without one the agent can register the company, with
  // one the client panel and its buttons take that place.
  if (!clientId) {
    auto* add = Gtk::make_managed<ActionButton>("Cadastrar no WHMCS", ButtonStyle::Filled,
                                                "contact-new-symbolic", "register.cadastrar");
    add->signal_clicked().connect([this] { spawn(cadastrar()); });
    busyButtons_.push_back(add);
    resultSlot_.pack_start(*add, Gtk::PACK_SHRINK);
  } else {
    auto* panel = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    panel->get_style_context()->add_class("q-tinted");
    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("security-high-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon->get_style_context()->add_class("q-primary-icon");
    std::string text = "Cliente WHMCS #" + std::to_string(*clientId);
    if (clientName && !clientName->empty()) text += "\n" + *clientName;
    auto* client = makeText(text, {}, true);
    client->set_name("register.client");
    client->set_xalign(0);
    client->set_line_wrap(true);
    semibold(*client);
    head->pack_start(*icon, Gtk::PACK_SHRINK);
    head->pack_start(*client, Gtk::PACK_EXPAND_WIDGET);
    panel->pack_start(*head, Gtk::PACK_SHRINK);
    auto* mail = Gtk::make_managed<ActionButton>("Enviar email r\u00E1pido", ButtonStyle::Filled,
                                                 "mail-send-symbolic", "register.email");
    mail->signal_clicked().connect([this] { spawn(enviarEmail()); });
    busyButtons_.push_back(mail);
    panel->pack_start(*mail, Gtk::PACK_SHRINK);
    if (clientLink(adminBase, clientId)) {
      auto* open = Gtk::make_managed<ActionButton>("Abrir no WHMCS", ButtonStyle::Outlined,
                                                   "window-new-symbolic", "register.whmcs");
      open->signal_clicked().connect([this] { abrirWhmcs(); });
      busyButtons_.push_back(open);
      panel->pack_start(*open, Gtk::PACK_SHRINK);
    }
    resultSlot_.pack_start(*panel, Gtk::PACK_SHRINK);
  }
  for (Gtk::Widget* child : resultSlot_.get_children()) child->show_all();
}

// ---------------------------------------------------------------------------
// Operations

Task<void> CustomerRegisterScreen::buscar() {
  QuoltApi& a = api;
  const std::string q = trim(search_->text());
  if (q.empty()) {
    showNotice(*this, "Digite algo para buscar.");
    co_return;
  }
  // A run holds its own number and compares it after the wait. If search 1 is still out when
  // search 2 starts, its answer finds 1 against 2 and leaves without touching the page, whose ring
  // and matches now belong to search 2.
  const unsigned seq = ++searchSeq_;
  searching = true;
  matches.clear();
  ++matchesShape_;
  error.reset();
  redraw();
  try {
    std::vector<Json> found = co_await a.crmConsulta(agentNumber, kind, q, callId, campaignId);
    if (seq != searchSeq_) co_return;
    matches = std::move(found);
    ++matchesShape_;
    searching = false;
    redraw();
    if (matches.empty()) showNotice(*this, "Nenhuma empresa encontrada.");
  } catch (const std::exception& e) {
    if (seq != searchSeq_) co_return;
    error = std::string("Falha na busca: ") + e.what();
    searching = false;
    redraw();
  }
}

// Fills the field first and starts the lookup afterwards, because consultar() takes its number
// from the field and not as an argument. A match without digits in its cnpj leads to the notice
// and changes nothing else.
void CustomerRegisterScreen::pickMatch(const Json& match) {
  const Json* cnpj = json_read::member(match, "cnpj");
  const std::string digits = cnpj ? digitsOnly(textOf(*cnpj)) : "";
  if (digits.empty()) {
    showNotice(*this, "Empresa sem CNPJ.");
    return;
  }
  cnpj_->setText(digits);
  matches.clear();
  ++matchesShape_;
  redraw();
  spawn(consultar());
}

Task<void> CustomerRegisterScreen::consultar() {
  QuoltApi& a = api;
  const std::string digits = digitsOnly(cnpj_->text());
  // Punctuation is already gone: 00.000.000/0000-00 has 18 characters and counts as 14.
  if (digits.size() < 14) {
    showNotice(*this, "CNPJ inv\u00E1lido (14 d\u00EDgitos).");
    co_return;
  }
  // Enter is not blocked while a lookup runs: only the latest one counts.
  const unsigned seq = ++lookupSeq_;
  busy = true;
  error.reset();
  // The old company leaves the page before the request goes out, so its buttons cannot be used
  // while the new lookup runs.
  details.reset();
  clientId.reset();
  existingClient = false;
  redraw();
  Json answer;
  try {
    answer = co_await a.crmCnpjDetalhe(agentNumber, digits, campaignId);
  } catch (const std::exception& e) {
    if (seq != lookupSeq_) co_return;
    error = std::string("Falha na consulta: ") + e.what();
    busy = false;
    redraw();
    co_return;
  }
  // Tested before busy is cleared: if a newer lookup is running, busy is its state and it will
  // clear it.
  if (seq != lookupSeq_) co_return;
  const Json* found = json_read::member(answer, "detalhe");
  busy = false;
  if (!found || !found->is_object()) {
    error = "CNPJ n\u00E3o encontrado na Receita.";
    redraw();
    co_return;
  }
  // The card goes up before the email check, which may be slow or fail. busy is already off, so
  // the page remains usable during that second request.
  details = *found;
  redraw();

  const std::optional<std::string> email = detailValue(*details, "email");
  if (!email) co_return;
  try {
    Json check = co_await a.crmEmailCheck(agentNumber, *email, campaignId);
    if (seq != lookupSeq_ || !json_read::isTrue(check, "exists")) co_return;
    clientId = json_read::optInt(check, "clientid");
    clientName = json_read::text(check, "nome");
    existingClient = true;
    if (auto admin = json_read::optText(check, "admin")) adminBase = admin;
    redraw();
  } catch (...) {
    // The details stay; whether it is a client is simply not known.
  }
}

Task<void> CustomerRegisterScreen::cadastrar() {
  QuoltApi& a = api;
  const std::string digits = digitsOnly(cnpj_->text());
  busy = true;
  error.reset();
  redraw();
  const Json d = details.value_or(Json::object());
  const std::string email = detailValue(d, "email").value_or("");
  // The company's own telephone comes first; the number the page was opened with stands in when
  // the details have none.
  const std::string tel = detailValue(d, "telefone").value_or(phone.value_or(""));
  try {
    // Once sent it runs to its end, even if the agent leaves the page.
    auto write = a.crmCadastrar(agentNumber, digits, callId, campaignId, email, tel);
    Json r = co_await runToEnd(std::move(write));
    const Json* id = json_read::member(r, "clientid");
    const std::string idText = id ? textOf(*id) : "";
    // Success needs both ok and a clientid. An ok answer without an id, and without exists, ends
    // in the last branch; with no error text there, the message closes with "?".
    if (json_read::isTrue(r, "ok") && id) {
      clientId = json_read::intOf(*id);
      clientName = json_read::optText(r, "nome") ? json_read::text(r, "nome") : json_read::text(r, "empresa");
      if (auto admin = json_read::optText(r, "admin")) adminBase = admin;
      // busy goes off before redraw(), which reads it to unlock the buttons; the other exits below
      // keep that order.
      busy = false;
      redraw();
      showNotice(*this, "Cliente #" + idText + " cadastrado no WHMCS e vinculado \u00E0 chamada.");
    } else if (json_read::isTrue(r, "exists")) {
      // An existing client is a result, not an error: the flag and number make drawResult() show
      // the banner and the client panel. A missing id leaves clientId empty.
      clientId = id ? json_read::intOf(*id) : std::nullopt;
      existingClient = true;
      if (auto admin = json_read::optText(r, "admin")) adminBase = admin;
      busy = false;
      redraw();
      showNotice(*this, "J\u00E1 existe cliente #" + idText + " para este email.");
    } else {
      error = "Falha ao cadastrar: " + json_read::optText(r, "error").value_or("?");
      busy = false;
      redraw();
    }
  } catch (const std::exception& e) {
    error = std::string("Falha ao cadastrar: ") + e.what();
    busy = false;
    redraw();
  }
}

Task<void> CustomerRegisterScreen::enviarEmail() {
  QuoltApi& a = api;
  if (!clientId) co_return;
  // Copied before the first wait: a lookup started meanwhile resets clientId, and the email must
  // still go to the client the agent clicked for.
  const long long client = *clientId;
  busy = true;
  redraw();
  try {
    // Fetched once for the page; an empty answer is asked again next time.
    if (templates.empty()) templates = co_await a.crmTemplates(agentNumber, campaignId);
    // The page is unlocked while the agent chooses, so leaving the sheet without a choice needs no
    // clean-up; the lock returns for the sending.
    busy = false;
    redraw();
    if (templates.empty()) {
      showNotice(*this, "Sem templates de email no WHMCS.");
      co_return;
    }
    std::optional<std::string> chosen = co_await chooseTemplate();
    if (!chosen) co_return;
    busy = true;
    redraw();
    auto write = a.crmSendEmail(agentNumber, client, *chosen, campaignId);
    Json r = co_await runToEnd(std::move(write));
    busy = false;
    redraw();
    if (json_read::isTrue(r, "ok"))
      showNotice(*this, "Email \"" + *chosen + "\" enviado ao cliente.");
    else
      showNotice(*this, "Falha ao enviar: " + json_read::optText(r, "error").value_or("?"));
  } catch (const std::exception& e) {
    busy = false;
    redraw();
    showNotice(*this, std::string("Falha no email: ") + e.what());
  }
}

Task<std::optional<std::string>> CustomerRegisterScreen::chooseTemplate() {
  PageStack* pages = stack();
  if (!pages) co_return std::nullopt;
  // The row handlers are made before the sheet is opened, so they share a Sheet object that the
  // result of Sheet::open() is assigned to further down. A click hands the template's name to
  // close(), and resultAs() returns it to the waiting coroutine.
  auto sheet = std::make_shared<Sheet>();
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  body->set_margin_start(12);
  body->set_margin_end(12);
  body->set_margin_bottom(12);
  auto* title = makeText("Enviar email r\u00E1pido", {"q-heading"});
  title->set_xalign(0);
  body->pack_start(*title, Gtk::PACK_SHRINK);
  auto* list = Gtk::make_managed<RowList>(true);
  for (size_t i = 0; i < templates.size(); ++i) {
    auto* row = Gtk::make_managed<ListRow>(templates[i], "", "register.template." + std::to_string(i));
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("mail-unread-symbolic", Gtk::ICON_SIZE_BUTTON);
    row->setLeading(*icon);
    row->setOnActivate([sheet, name = templates[i]] { sheet->close(name); });
    list->add(*row);
  }
  body->pack_start(*list, Gtk::PACK_SHRINK);
  body->show_all();
  *sheet = Sheet::open(*pages, SheetSpec{.body = body, .name = "register.templates"});
  co_return co_await sheet->resultAs<std::string>();
}

void CustomerRegisterScreen::abrirWhmcs() {
  const std::optional<std::string> link = clientLink(adminBase, clientId);
  if (!link) return;
  // Stays false when there is no opener, when the link is no web address, and when open() reports
  // failure or throws; one notice covers the four cases.
  bool opened = false;
  // The link comes from the server: only a web address goes to the browser.
  if (auto opener = platformServices().urlOpener; opener && isWebLink(*link)) try {
      opened = opener->open(*link);
    } catch (...) {
    }
  if (!opened) showNotice(*this, "N\u00E3o consegui abrir o link.");
}

}  // namespace quolt
