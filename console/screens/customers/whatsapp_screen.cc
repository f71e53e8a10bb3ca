/*
 * Collects an inbox, a telephone, a text and optionally a macro, checks them and hands them to the
 * API. Showing the page starts load, which can call applyData twice: once with the stored lists
 * and once with the fetched ones. applyData keeps them in lists_ and rebuilds the dropdowns, whose
 * handlers write the agent's choices to selectedInbox and selectedMacro. send reads those two
 * members, but takes telephone and text straight from their fields. The widgets follow loading,
 * sending, error and lists_ only when redraw runs, so each change of these is followed by a call
 * to it.
 */
#include "screens/customers/whatsapp_screen.h"

#include "ui/page_stack.h"

namespace quolt {

WhatsappScreen::WhatsappScreen(QuoltApi& a, AppConfig& cfg, std::optional<std::string> phone,
                               std::optional<std::string> name, std::optional<long long> campaign)
    : api(a), config(cfg), contactName(std::move(name)), campaignId(campaign) {
  set_name("whatsapp");
  addBackBar(*this, "WhatsApp");

  auto* bubble = Gtk::make_managed<Gtk::Image>();
  bubble->set_from_icon_name("chat-message-new-symbolic", Gtk::ICON_SIZE_DIALOG);
  bubble->get_style_context()->add_class("q-dim");
  auto* off = makeText("WhatsApp desativado nesta campanha.", {"q-dim"});
  off->set_name("whatsapp.off");
  off->set_line_wrap(true);
  off->set_justify(Gtk::JUSTIFY_CENTER);
  auto* emptyView = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  emptyView->set_valign(Gtk::ALIGN_CENTER);
  emptyView->pack_start(*bubble, Gtk::PACK_SHRINK);
  emptyView->pack_start(*off, Gtk::PACK_SHRINK);

  Gtk::Box* column = nullptr;
  Gtk::ScrolledWindow* formView = makeScrollingColumn(column);
  column->set_margin_start(20);
  column->set_margin_end(20);
  inbox_ = Gtk::make_managed<Dropdown>("Inbox (WhatsApp)", std::vector<DropdownItem>{}, "whatsapp.inbox");
  // A dropdown without a value leaves the last choice in place; otherwise its text is the inbox
  // id, turned back into a number.
  inbox_->signalChanged().connect([this] {
    if (auto v = inbox_->value()) selectedInbox = parseInt(*v);
  });
  phone_ = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Telefone do cliente",
                                                      .hint = "5511999998888",
                                                      .kind = InputKind::Phone,
                                                      .name = "whatsapp.phone",
                                                      .text = phone.value_or("")});
  canned_ = Gtk::make_managed<Dropdown>("Resposta rapida", std::vector<DropdownItem>{}, "whatsapp.canned");
  // The value is a position in lists_.canned, not an id. It is checked against the current list
  // before use: with three responses, "2" is the last one accepted. No value, as after
  // fillDropdowns clears the choice, leaves the message untouched.
  canned_->signalChanged().connect([this] {
    auto v = canned_->value();
    auto index = v ? parseInt(*v) : std::nullopt;
    if (!index || *index < 0 || *index >= static_cast<long long>(lists_.canned.size())) return;
    message_->setText(lists_.canned[*index].content);
  });
  message_ = Gtk::make_managed<TextField>(
      TextFieldSpec{.label = "Mensagem", .lines = 5, .name = "whatsapp.message"});
  macro_ = Gtk::make_managed<Dropdown>("Macro (opcional)", std::vector<DropdownItem>{}, "whatsapp.macro");
  // The "(nenhum)" entry arrives here as 0, so no macro can be either an empty optional or 0; send
  // treats both alike.
  macro_->signalChanged().connect([this] {
    if (auto v = macro_->value()) selectedMacro = parseInt(*v);
  });
  errorLabel_ = makeErrorLine("whatsapp.error");
  sendButton_ = Gtk::make_managed<ActionButton>("Enviar WhatsApp", ButtonStyle::Filled, "mail-send-symbolic",
                                                "whatsapp.send");
  sendButton_->set_size_request(-1, 44);
  // The sending flag keeps a second click from starting another message while the first is still
  // on its way.
  sendButton_->signal_clicked().connect([this] {
    if (!sending) spawn(send());
  });
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{inbox_, phone_, canned_, message_, macro_,
                                                            errorLabel_, sendButton_})
    column->pack_start(*w, Gtk::PACK_SHRINK);
  body_ = addLoadStateBody(*this, "whatsapp", *emptyView, *formView);

  show_all_children();
  // GTK's show_all skips a widget with this mark together with its children, so it is set only
  // after the call above has shown their contents. From then on redraw alone decides whether these
  // two lists are visible.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{canned_, macro_}) w->set_no_show_all(true);
  redraw();
}

void WhatsappScreen::onShown() { spawn(load()); }

void WhatsappScreen::redraw() {
  // No inboxes after a finished load means the service is off for the campaign. With an error set,
  // the form stays up instead, so that the error line on it can be read.
  const bool off = !loading && lists_.inboxes.empty() && !error;
  body_->show(loading, std::nullopt, off);
  canned_->set_visible(!lists_.canned.empty());
  macro_->set_visible(!lists_.macros.empty());
  setErrorLine(*errorLabel_, error);
  sendButton_->setBusy(sending);
}

// Rebuilds the three lists from lists_ and then sets each one's value again, so a choice already
// made is still shown after fresh lists replace the stored ones.
void WhatsappScreen::fillDropdowns() {
  std::vector<DropdownItem> items;
  for (const WaInbox& i : lists_.inboxes) items.push_back({std::to_string(i.id), i.name});
  inbox_->setItems(items);
  inbox_->setValue(selectedInbox ? std::optional(std::to_string(*selectedInbox)) : std::nullopt);
  items.clear();
  // Responses are keyed by position, "0" for the first, which is what the handler of this dropdown
  // uses to find the content.
  for (size_t i = 0; i < lists_.canned.size(); ++i)
    items.push_back({std::to_string(i), "/" + lists_.canned[i].shortCode});
  canned_->setItems(items);
  canned_->setValue(std::nullopt);  // a response only fills the message
  items = {{"0", "(nenhum)"}};
  for (const IdName& m : lists_.macros) items.push_back({std::to_string(m.id), m.name});
  macro_->setItems(items);
  macro_->setValue(selectedMacro ? std::optional(std::to_string(*selectedMacro)) : std::nullopt);
}

// Does not redraw: load first clears loading and then calls redraw, so that both changes appear
// together.
void WhatsappScreen::applyData(WaLists lists) {
  lists_ = std::move(lists);
  // The present choice is passed along because this can run again after the agent has already
  // picked an inbox from the stored lists.
  selectedInbox = chooseInbox(lists_.inboxes, selectedInbox);
  const auto macro = selectedMacro;  // filling the list must not change the agent's choice
  fillDropdowns();
  selectedMacro = macro;
}

Task<void> WhatsappScreen::load() {
  QuoltApi& a = api;
  AppConfig& cfg = config;
  const std::optional<long long> campaign = campaignId;
  std::optional<Json> cached;
  try {
    cached = co_await cfg.loadWaCache();
  } catch (...) {
    // An unreadable cache is no cache.
  }
  // A stored value that does not yield lists is passed over, and the page stays in its loading
  // state until the server answers.
  if (cached)
    if (auto lists = waListsFromCache(*cached)) {
      applyData(std::move(*lists));
      loading = false;
      redraw();
    }
  try {
    WaLists fresh;
    // Inboxes are the one list the form cannot do without, so this call has no handler of its own:
    // its failure ends the load in the outer catch, while the two lists below may each fail alone.
    fresh.inboxes = co_await a.getWaInboxes(campaign);
    try {
      fresh.canned = co_await a.getWaCanned(campaign);
    } catch (...) {
      // No canned responses: their list is left out.
    }
    // Without macros the list stays empty and redraw hides its dropdown.
    try {
      fresh.macros = co_await a.getWaMacros(campaign);
    } catch (...) {
    }
    // Built before the lists are moved into applyData, which leaves nothing reliable in fresh to
    // store.
    Json cache = waCacheJson(fresh);
    applyData(std::move(fresh));
    loading = false;
    redraw();
    // Storing comes after the redraw, so the agent does not wait for the write to use the form.
    co_await runToEnd(cfg.saveWaCache(std::move(cache)));
  } catch (const std::exception& e) {
    // Cached inboxes on screen: the agent can work, so the failure stays quiet.
    if (lists_.inboxes.empty()) {
      error = std::string("Falha ao carregar: ") + e.what();
      loading = false;
      redraw();
    }
  }
}

Task<void> WhatsappScreen::send() {
  QuoltApi& a = api;
  // Both texts are copied before the first wait, so typing during the sending does not alter the
  // message.
  const std::string phone = trim(phone_->text());
  const std::string message = trim(message_->text());
  // Only the first unmet condition is reported, and the last branch clears an error left by an
  // earlier try. An empty message passes only when a macro other than 0 is chosen.
  if (phone.empty())
    error = "Informe o telefone.";
  else if (!selectedInbox)
    error = "Selecione o inbox.";
  else if (message.empty() && selectedMacro.value_or(0) == 0)
    error = "Escreva a mensagem ou escolha um macro.";
  else
    error.reset();
  if (error) {
    redraw();
    co_return;
  }
  sending = true;
  redraw();
  try {
    // Once sent it runs to its end, even if the agent leaves the page.
    auto write = a.sendWhatsapp(campaignId, *selectedInbox, selectedMacro, message, contactName, phone);
    co_await runToEnd(std::move(write));
  } catch (const std::exception& e) {
    // The page stays open with its fields as they were, and clearing sending lets the agent try
    // again.
    error = std::string("Falha ao enviar: ") + e.what();
    sending = false;
    redraw();
    co_return;
  }
  // sending is left true on success, so the button starts no second message while the page closes.
  popWithNotice(*this, true, "WhatsApp enviado!", 4000);
}

}  // namespace quolt
