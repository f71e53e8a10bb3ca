/*
 * Shows a form that adds a phone number, and optionally a name, to one of the agent's campaigns.
 * The constructor builds the widgets; onShown() then starts load(), which fills the dropdown and
 * preselects its first campaign. add() checks the input, sends it and closes the page with the
 * result true, or shows the error and stays open. Both change the state fields and leave it to
 * redraw() to show them.
 */
#include "screens/lists/add_contact_screen.h"

#include "ui/page_stack.h"

namespace quolt {

AddContactScreen::AddContactScreen(QuoltApi& a, std::string agent, std::optional<std::string> phone,
                                   std::optional<std::string> contactName)
    : api(a), agentNumber(std::move(agent)) {
  set_name("contact");
  addBackBar(*this, "Nova chamada na campanha");

  Gtk::Box* column = nullptr;
  Gtk::ScrolledWindow* scroller = makeScrollingColumn(column);

  campaign_ = Gtk::make_managed<Dropdown>("Campanha", std::vector<DropdownItem>{}, "contact.campaign");
  // The dropdown deals in text, so `selected` keeps its value parsed back to a campaign id, or
  // nothing when no value is chosen.
  campaign_->signalChanged().connect([this] {
    auto v = campaign_->value();
    selected = v ? parseInt(*v) : std::nullopt;
  });
  column->pack_start(*campaign_, Gtk::PACK_SHRINK);
  phone_ = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Telefone",
                                                      .hint = "5511999998888",
                                                      .leadingIcon = "phone-symbolic",
                                                      .kind = InputKind::Phone,
                                                      .name = "contact.phone",
                                                      .text = phone.value_or("")});
  column->pack_start(*phone_, Gtk::PACK_SHRINK);
  name_ = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Nome (opcional)",
                                                     .leadingIcon = "avatar-default-symbolic",
                                                     .onSubmit =
                                                         [this] {
                                                           // Submitting from this field bypasses the button, so
                                                           // it needs its own check: nothing starts during a
                                                           // save or while the campaigns load.
                                                           if (!saving && !loading) spawn(add());
                                                         },
                                                     .name = "contact.name",
                                                     .text = contactName.value_or("")});
  column->pack_start(*name_, Gtk::PACK_SHRINK);
  message_ = makeErrorLine("contact.message");
  column->pack_start(*message_, Gtk::PACK_SHRINK);
  add_ = Gtk::make_managed<ActionButton>("Adicionar a campanha", ButtonStyle::Filled, "contact-new-symbolic",
                                         "contact.add");
  add_->set_size_request(-1, 44);
  add_->signal_clicked().connect([this] {
    if (!saving) spawn(add());
  });
  column->pack_start(*add_, Gtk::PACK_SHRINK);

  view_ = addLoadStateBody(*this, "contact", "", *scroller);
  show_all_children();
  // Comes last because redraw() uses view_. `loading` starts true, so the page opens in its
  // loading state.
  redraw();
}

void AddContactScreen::onShown() { spawn(load()); }

Task<void> AddContactScreen::load() {
  loading = true;
  message.reset();
  redraw();
  try {
    campaigns = co_await api.getMyCampaigns(agentNumber);
    if (campaigns.empty()) {
      selected.reset();
      message = "Voce nao participa de nenhuma campanha (fila).";
    } else {
      selected = campaigns.front().id;
    }
  } catch (const std::exception& e) {
    campaigns.clear();
    selected.reset();
    message = std::string("Falha ao carregar campanhas: ") + e.what();
  }
  // Runs after a failed load too: campaigns is then empty, so the dropdown loses its old entries.
  // Id 12 becomes the item value "12", the same text setValue() is given.
  std::vector<DropdownItem> items;
  for (const IdName& c : campaigns) items.push_back({std::to_string(c.id), c.name});
  campaign_->setItems(std::move(items));
  campaign_->setValue(selected ? std::optional(std::to_string(*selected)) : std::nullopt);
  loading = false;
  redraw();
}

Task<void> AddContactScreen::add() {
  const std::string phone = trim(phone_->text());
  if (phone.empty()) {
    message = "Informe o telefone.";
    redraw();
    co_return;
  }
  if (!selected) {
    message = "Selecione a campanha.";
    redraw();
    co_return;
  }
  // Set before the request is awaited, so a second click or submit meanwhile is turned away.
  saving = true;
  message.reset();
  redraw();
  try {
    const std::string name = trim(name_->text());
    co_await runToEnd(api.addCampaignContact(*selected, name, phone));
    popWithNotice(*this, true, "Contato adicionado a campanha!", 4000);
    // The page is closing, so only a failure reaches the reset of `saving` below, which lets the
    // agent try again.
    co_return;
  } catch (const std::exception& e) {
    message = std::string("Falha ao adicionar: ") + e.what();
  }
  saving = false;
  redraw();
}

void AddContactScreen::redraw() {
  view_->show(loading, std::nullopt, false);
  // A message set during loading is not drawn yet; load() clears the flag and redraws at its end.
  if (loading) return;
  // Nothing to choose from: the list cannot be opened.
  campaign_->combo().set_sensitive(!campaigns.empty());
  setErrorLine(*message_, message);
  add_->setBusy(saving);
}

}  // namespace quolt
