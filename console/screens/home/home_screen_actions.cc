// The console's actions beyond the call and its form: pause and unpause,
// transfer and hang-up, the script panel, the menu, and signing out.
#include <memory>

#include "core/window_util.h"
#include "screens/home/home_screen.h"
#include "screens/signin/connect_screen.h"
#include "screens/signin/login_screen.h"
#include "screens/update/update_flow.h"
#include "ui/after_frame.h"
#include "ui/dialogs.h"
#include "ui/sheets.h"
#include "widgets/break_picker.h"

namespace quolt {

namespace {

// Window sizes with and without the script panel; a window manager that
// fails or is absent changes nothing else.
void resizeWindow(int width, int height, bool centre) {
  auto wm = platformServices().windowManager;
  if (!wm) return;
  try {
    wm->setSize(width, height);
  } catch (...) {
  }
  // This has a try of its own, so a resize that throws does not also skip the centring.
  if (centre) try {
      wm->center();
    } catch (...) {
    }
}

// The result is empty when there is no window manager, when it throws and when it has no frame to
// report. closeScript treats these alike and falls back to its fixed narrow size.
std::optional<Rect> windowFrame() {
  auto wm = platformServices().windowManager;
  try {
    return wm ? wm->frame() : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

void restoreWindow(const Rect& frame) {
  auto wm = platformServices().windowManager;
  if (!wm) return;
  // Size and position share one try: if the size cannot be set, the move is skipped too and the
  // window stays where it is.
  try {
    wm->setSize(frame.width, frame.height);
    wm->moveTo(frame.x, frame.y);
  } catch (...) {
  }
}

// Logs the agent out of the queue and the extension out of the exchange.
Task<void> logoutAgentAndRamal(QuoltApi& a, std::string agent, std::optional<std::string> ramal) {
  // The order matters on failure: if this call throws, the extension's logout below is not
  // attempted and the exception goes to the caller. The strings are taken by value, so the
  // coroutine keeps its own copies while it is suspended; the api is only referenced and must
  // outlive it.
  co_await a.logoutAgent(std::move(agent));
  if (ramal) co_await a.agentLogout(*ramal);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pause

Task<void> HomeScreen::pauseDialog() {
  QuoltApi& a = api;
  const std::string ag = agent;
  // The console stays busy for the whole exchange, the picker included. Both handlers below fall
  // through, so a choice, a cancelled picker and a failure all reach the reset at the end.
  busy = true;
  redraw();
  try {
    std::vector<BreakType> breaks = co_await a.getBreaks();
    std::optional<BreakType> chosen = co_await showBreakPicker(std::move(breaks));
    if (chosen) {
      // The pause is recorded only after the server has answered: an exception here skips both
      // assignments, so the banner does not announce a pause that was refused.
      co_await runToEnd(a.pause(ag, chosen->id));
      paused = true;
      pauseBanner = "Em pausa: " + chosen->name;
    }
  } catch (const ApiException& e) {
    toast(e.what());
  } catch (...) {
    // Only the server's own refusals are worth telling the agent.
  }
  busy = false;
  redraw();
}

// Resolves to the break the agent picked, or to nothing if the dialog ends without one;
// pauseDialog then sends no request and leaves the pause state alone.
Task<std::optional<BreakType>> HomeScreen::showBreakPicker(std::vector<BreakType> breaks) {
  PageStack* pages = stack();
  // With no page stack there is nowhere to open a dialog, and the caller sees the same empty
  // result as for a cancel.
  if (!pages) co_return std::nullopt;
  auto* body = Gtk::make_managed<BreakPickerBody>(std::move(breaks));
  Dialog d = Dialog::open(
      *pages,
      DialogSpec{.title = "Motivo da pausa", .body = body, .width = 360, .height = 440, .name = "break"});
  // Connected after the opening because the handler needs the dialog's handle. The chosen break
  // travels as the dialog's result and comes out of resultAs below.
  body->setOnChoose([d](const BreakType& b) { d.close(b); });
  co_return co_await d.resultAs<BreakType>();
}

Task<void> HomeScreen::unpause() {
  QuoltApi& a = api;
  busy = true;
  redraw();
  try {
    // As with the pause, the local state changes only once the server has answered; a refusal
    // leaves the banner up.
    co_await runToEnd(a.unpause(agent));
    paused = false;
    pauseBanner.reset();
  } catch (const ApiException& e) {
    // The server may be waiting for a disposition: bring its form up.
    toast(e.what());
    // Spawned rather than awaited, so busy is cleared below without waiting for the pending check
    // to finish.
    spawn(checkPending());
  } catch (...) {
  }
  busy = false;
  redraw();
}

// ---------------------------------------------------------------------------
// Transfer and hang-up

Task<void> HomeScreen::transferDialog() {
  QuoltApi& a = api;
  PageStack* pages = stack();
  // A call is only a precondition: the request further down names the agent and the destination,
  // not the call itself.
  if (!currentCall) {
    toast("Sem chamada ativa para transferir.");
    co_return;
  }
  if (!pages) co_return;

  // The dialog's widgets go with it; what they hold is kept here.
  struct Entered {
    std::string destination;
    bool assisted = false;
    // Assigned once the dialog is open. The field's submit handler is built before that, so it
    // reaches the dialog through this member when Enter is pressed, and closes it with the same
    // true as the Transferir button.
    Dialog dialog;
  };
  auto entered = std::make_shared<Entered>();
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  auto* field =
      Gtk::make_managed<TextField>(TextFieldSpec{.label = "Ramal / destino",
                                                 .hint = "Ex: 200",
                                                 .kind = InputKind::Phone,
                                                 .onSubmit = [entered] { entered->dialog.close(true); },
                                                 .name = "transfer.destination"});
  field->signalChanged().connect([entered, field] { entered->destination = field->text(); });
  auto* assisted = Gtk::make_managed<SwitchRow>("Transfer\u00EAncia assistida", "Cega (passa direto)", false,
                                                "transfer.assisted");
  assisted->signalToggled().connect([entered, assisted](bool on) {
    entered->assisted = on;
    assisted->setSubtitle(on ? "Fala antes de passar" : "Cega (passa direto)");
  });
  body->pack_start(*field, Gtk::PACK_SHRINK);
  body->pack_start(*assisted, Gtk::PACK_SHRINK);
  body->show_all();
  DialogSpec spec{.title = "Transferir chamada",
                  .body = body,
                  .buttons = {{"Cancelar", false, ButtonStyle::Text, "transfer.cancel"},
                              {"Transferir", true, ButtonStyle::Filled, "transfer.ok"}},
                  .name = "transfer"};
  entered->dialog = Dialog::open(*pages, std::move(spec));
  std::optional<bool> yes = co_await entered->dialog.resultAs<bool>();
  // There are two ways of backing out: Cancelar closes with false, and a dialog that ends without
  // a bool gives an empty optional. Neither sends anything.
  if (!yes || !*yes) co_return;

  // Checked after the dialog has closed, so an empty or blank entry ends the transfer and the
  // agent has to open it again. For example, " 200 " becomes "200" and, with the switch off, the
  // closing toast reads "Chamada transferida para 200."
  const std::string destination = trim(entered->destination);
  if (destination.empty()) {
    toast("Informe o ramal de destino.");
    co_return;
  }
  busy = true;
  redraw();
  try {
    co_await runToEnd(a.transferCall(agent, destination, entered->assisted));
    toast(entered->assisted ? "Transfer\u00EAncia assistida iniciada para " + destination + "."
                            : "Chamada transferida para " + destination + ".");
  } catch (const ApiException& e) {
    // An ApiException is shown in its own words; other standard exceptions get a prefix that says
    // which action failed.
    toast(e.what());
  } catch (const std::exception& e) {
    toast(std::string("Falha ao transferir: ") + e.what());
  }
  busy = false;
  redraw();
}

Task<void> HomeScreen::desligar() {
  QuoltApi& a = api;
  // A copy, because currentCall is shared state that can change while the request is awaited; the
  // ids sent below stay those of the call on which the agent acted.
  const std::optional<CurrentCall> call = currentCall;
  const std::string ramal = session.ramal.value_or("");
  busy = true;
  redraw();
  try {
    // Saving a disposition needs both ids. A call with a campaign but no call id, or no call at
    // all, is hung up through the extension instead. Testing call first keeps the later tests from
    // dereferencing an empty optional.
    if (!call || !call->campaignId || !call->callId)
      co_await runToEnd(a.hangupAgentCall(ramal));  // whether a channel was found does not matter
    else
      co_await runToEnd(a.saveDisposition(*call->campaignId, *call->callId, call->isIncoming(), true));
  } catch (const std::exception& e) {
    toast(std::string("Nao consegui desligar: ") + e.what());
  }
  busy = false;
  // Reached after a failure as well: the call leaves the console either way, and the toast tells
  // the agent what went wrong.
  currentCall.reset();
  redraw();
}

// ---------------------------------------------------------------------------
// Script panel

Task<void> HomeScreen::toggleScript() {
  if (scriptOpen) {
    co_await closeScript();
    co_return;
  }
  // The script belongs to a campaign, not to the call: the current call's campaign is used when it
  // has one, otherwise the agent is asked. Cancelling that choice leaves the panel closed and the
  // window as it was.
  std::optional<long long> id;
  std::optional<std::string> name;
  if (currentCall) {
    id = currentCall->campaignId;
    name = currentCall->campaignName;
  }
  if (!id) {
    std::optional<IdName> picked = co_await pickCampaign();
    if (!picked) co_return;
    id = picked->id;
    // A picked campaign without a name does not overwrite the one taken from the call. If there is
    // none either, the panel's header leaves the line out.
    if (!picked->name.empty()) name = picked->name;
  }
  // The state is set and drawn before anything is fetched, so the panel opens at once with its
  // progress ring.
  scriptOpen = true;
  scriptLoading = true;
  scriptCampaign = name;
  script.reset();
  redraw();
  // The frame must be read before the resize, or closing would restore the widened window. A 430
  // by 700 window grows to 860 by 720 here and gets its 430 by 700 and its old position back in
  // closeScript.
  frameBeforeScript_ = windowFrame();
  resizeWindow(860, 720, false);
  co_await loadScript(*id);
}

Task<void> HomeScreen::loadScript(long long id) {
  QuoltApi& a = api;
  // Closing and opening again starts another load: only the latest counts.
  const unsigned seq = ++scriptSeq_;
  try {
    Json campaign = co_await a.getCampaign(id);
    // A superseded load leaves without touching scriptLoading, which now belongs to the newer one:
    // if load 1 answers after load 2 has begun, the ring stays until 2 answers. Closing alone does
    // not advance the number, so an answer that arrives after a close is still stored, while the
    // panel stays hidden because scriptOpen is false.
    if (seq != scriptSeq_) co_return;
    script = json_read::text(campaign, "script");
  } catch (const std::exception& e) {
    if (seq != scriptSeq_) co_return;
    // The failure takes the place of the script text, so the agent reads it in the panel instead
    // of in a passing toast.
    script = std::string("Falha ao carregar o script: ") + e.what();
  }
  scriptLoading = false;
  redraw();
}

Task<std::optional<IdName>> HomeScreen::pickCampaign() {
  QuoltApi& a = api;
  std::vector<IdName> campaigns;
  try {
    campaigns = co_await a.getMyCampaigns(agent);
  } catch (...) {
    // Counts as no campaign.
  }
  // A failed request left the list empty, so it ends here with the same toast as an agent without
  // campaigns; a screen without a page stack does too.
  if (campaigns.empty() || !stack()) {
    toast("Nenhuma campanha para mostrar o script.");
    co_return std::nullopt;
  }
  std::vector<std::string> names;
  // Built in the order of campaigns, because showChoice answers with a position and that position
  // is used to index campaigns.
  for (const IdName& c : campaigns) names.push_back(c.name);
  std::optional<size_t> index = co_await showChoice(*stack(), "Script de qual campanha?", names);
  if (!index || *index >= campaigns.size()) co_return std::nullopt;
  co_return campaigns[*index];
}

Task<void> HomeScreen::closeScript() {
  // Only the flag changes; a load in flight runs on. The saved frame is moved out below, so it is
  // used for one close only, and the next opening records a new one.
  scriptOpen = false;
  redraw();
  // Back where the agent had the window; the narrow console, centred, when
  // the window manager could not say where that was.
  if (auto before = std::exchange(frameBeforeScript_, std::nullopt))
    restoreWindow(*before);
  else
    resizeWindow(430, 700, true);
  co_return;
}

void HomeScreen::drawScriptPanel() {
  ScriptView view{scriptOpen, scriptLoading, script, scriptCampaign};
  // redraw can run often, while the panel depends only on these four values. Skipping equal views
  // keeps the widgets, and with them the scroll position of a long script. Before the first
  // drawing drawnScript_ is empty, which equals no view, so that one always goes through. A new
  // value shown in the panel must also join ScriptView, or its changes will not be drawn.
  if (drawnScript_ == view) return;
  drawnScript_ = view;
  // get_children returns a list of its own, so discarding children does not disturb the loop.
  for (Gtk::Widget* child : scriptSlot_.get_children()) discardLater(child);
  scriptSlot_.set_visible(scriptOpen);
  if (!scriptOpen) return;

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  header->get_style_context()->add_class("home-script-header");
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("text-x-generic-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  icon->get_style_context()->add_class("q-primary-icon");
  header->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  titles->set_valign(Gtk::ALIGN_CENTER);
  titles->pack_start(*makeText("Script", {"home-script-title"}), Gtk::PACK_SHRINK);
  if (scriptCampaign) {
    auto* campaign = makeText(*scriptCampaign, {"home-script-campaign"});
    campaign->set_name("home.script.campaign");
    campaign->set_ellipsize(Pango::ELLIPSIZE_END);
    campaign->set_lines(1);
    titles->pack_start(*campaign, Gtk::PACK_SHRINK);
  }
  header->pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);
  auto* close = Gtk::make_managed<IconButton>("window-close-symbolic", "Fechar script", "home.script.close");
  close->set_valign(Gtk::ALIGN_CENTER);
  close->signal_clicked().connect([this] { spawn(closeScript()); });
  header->pack_start(*close, Gtk::PACK_SHRINK);
  scriptSlot_.pack_start(*header, Gtk::PACK_SHRINK);
  scriptSlot_.pack_start(*makeDivider(), Gtk::PACK_SHRINK);

  // Loading comes first, so text from an earlier load is not shown under the ring's campaign. A
  // script of nothing but whitespace counts as none, and a load failure arrives as text in the
  // middle branch.
  if (scriptLoading) {
    auto* ring = Gtk::make_managed<ProgressRing>(28);
    ring->set_name("home.script.loading");
    ring->set_halign(Gtk::ALIGN_CENTER);
    ring->set_valign(Gtk::ALIGN_CENTER);
    scriptSlot_.pack_start(*ring, Gtk::PACK_EXPAND_WIDGET);
  } else if (script && !trim(*script).empty()) {
    auto* text = makeText(*script, {}, true);
    text->set_name("home.script.text");
    text->set_xalign(0);
    text->set_yalign(0);
    text->set_line_wrap(true);
    text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    text->set_margin_start(16);
    text->set_margin_end(16);
    text->set_margin_top(16);
    text->set_margin_bottom(16);
    // GTK 3 labels have no line-height property; Pango carries it.
    PangoAttrList* attrs = pango_attr_list_new();
    // Absolute sizes are given in Pango units, so 15 * PANGO_SCALE means 15 device units whatever
    // the font resolution. The list takes ownership of each attribute inserted.
    pango_attr_list_insert(attrs, pango_attr_size_new_absolute(15 * PANGO_SCALE));
    pango_attr_list_insert(attrs, pango_attr_line_height_new(1.55));
    gtk_label_set_attributes(text->gobj(), attrs);
    // The label holds its own reference to the list; this releases the one from its creation.
    pango_attr_list_unref(attrs);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Without horizontal scrolling the label has to wrap to the panel's width; only the height
    // scrolls.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_vexpand(true);
    scroller->add(*text);
    scriptSlot_.pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  } else {
    auto* none = makeText("Sem script nesta campanha.", {"home-script-empty"});
    none->set_name("home.script.empty");
    none->set_valign(Gtk::ALIGN_CENTER);
    scriptSlot_.pack_start(*none, Gtk::PACK_EXPAND_WIDGET);
  }
  // The slot itself is kept out of show_all (no_show_all): show its content.
  for (Gtk::Widget* child : scriptSlot_.get_children()) child->show_all();
}

// ---------------------------------------------------------------------------
// Menu and side screens

void HomeScreen::openMenu() {
  PageStack* pages = stack();
  if (!pages) return;
  struct Tile {
    const char* text;
    const char* icon;
    const char* name;
    std::function<void()> action;
    // Adds the danger style class to the tile; of the tiles below, only "Trocar agente" sets it.
    bool danger = false;
  };
  struct Section {
    const char* title;
    std::vector<Tile> tiles;
  };
  std::vector<Section> sections = {
      {"ATENDIMENTO",
       {{"WhatsApp", "chat-message-new-symbolic", "home.menu.whatsapp", [this] { spawn(openWhatsapp()); }},
        {"Cadastro cliente", "contact-new-symbolic", "home.menu.register",
         [this] { spawn(openCustomerRegister()); }},
        {"Hist\u00F3rico", "document-open-recent-symbolic", "home.menu.history", [this] { openHistory(); }},
        {"Relat\u00F3rio", "x-office-spreadsheet-symbolic", "home.menu.report", [this] { openReport(); }},
        {"Info da chamada", "dialog-information-symbolic", "home.menu.callinfo", [this] { openCallInfo(); }},
        {"N\u00E3o Perturbe", "action-unavailable-symbolic", "home.menu.dnc", [this] { openDnc(); }}}},
      {"CONFIGURA\u00C7\u00C3O",
       {{"CallerID / DID", "input-dialpad-symbolic", "home.menu.did", [this] { openRamalDid(); }},
        {"Editar campanha", "preferences-system-symbolic", "home.menu.campaigns",
         [this] { openCampaigns(); }}}},
      {"SESS\u00C3O",
       {{"Recuperar tab.", "mail-send-receive-symbolic", "home.menu.pending",
         [this] { spawn(checkPending(true)); }},
        {"Atualizar app", "software-update-available-symbolic", "home.menu.update",
         [this] { spawn(UpdateFlow::check(*this)); }},
        {"Trocar agente", "system-switch-user-symbolic", "home.menu.switch",
         [this] { spawn(trocarAgente()); }, true}}},
  };

  // The click handlers are made before the sheet exists, so they share this handle, which is
  // filled in by the last statement.
  auto sheet = std::make_shared<Sheet>();
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  body->set_name("home.menu.sheet");
  body->set_margin_start(12);
  body->set_margin_end(12);
  body->set_margin_bottom(12);
  for (Section& section : sections) {
    if (section.tiles.empty()) continue;
    auto* header = makeText(section.title, {"home-menu-section"});
    header->set_xalign(0);
    header->set_margin_top(8);
    body->pack_start(*header, Gtk::PACK_SHRINK);
    auto* flow = Gtk::make_managed<Gtk::FlowBox>();
    flow->set_selection_mode(Gtk::SELECTION_NONE);
    flow->set_homogeneous(true);
    // Three to four tiles a row: the six of ATENDIMENTO make two rows either way, 3 + 3 or 4 + 2,
    // and the three of SESSÃO fit in one.
    flow->set_min_children_per_line(3);
    flow->set_max_children_per_line(4);
    for (Tile& tile : section.tiles) {
      auto* button = Gtk::make_managed<Gtk::Button>();
      button->set_name(tile.name);
      setAccessibleName(*button, tile.text);
      button->get_style_context()->add_class("home-tile");
      if (tile.danger) button->get_style_context()->add_class("home-tile-danger");
      auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
      // Icons on one line whatever the label's length; the label under its icon.
      column->set_valign(Gtk::ALIGN_START);
      auto* disc = Gtk::make_managed<Gtk::Box>();
      disc->get_style_context()->add_class("home-tile-disc");
      disc->set_halign(Gtk::ALIGN_CENTER);
      auto* icon = Gtk::make_managed<Gtk::Image>();
      icon->set_from_icon_name(tile.icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
      setDecorative(*icon);
      icon->set_hexpand(true);
      icon->set_vexpand(true);
      disc->pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
      column->pack_start(*disc, Gtk::PACK_SHRINK);
      auto* label = makeText(tile.text);
      label->set_justify(Gtk::JUSTIFY_CENTER);
      label->set_line_wrap(true);
      // GTK honours the line limit only on a label that both wraps and ellipsizes, so these
      // settings belong together. The width limit below makes long labels wrap instead of widening
      // every tile.
      label->set_lines(2);
      label->set_ellipsize(Pango::ELLIPSIZE_END);
      label->set_max_width_chars(10);
      column->pack_start(*label, Gtk::PACK_SHRINK);
      button->add(*column);
      // The sheet goes first, so that what the tile opens is not drawn under it.
      button->signal_clicked().connect([this, sheet, action = tile.action] {
        // The handler holds its own copy of the action, because sections is gone by the time a
        // tile is clicked.
        sheet->close();
        afterNextFrame(*this, action);
      });
      // The flow box wraps the button in a FlowBoxChild of its own, which is the parent looked up
      // next.
      flow->add(*button);
      // One Tab stop a tile: the button, not the flow box's row around it.
      if (auto* child = button->get_parent()) child->set_can_focus(false);
    }
    body->pack_start(*flow, Gtk::PACK_SHRINK);
  }
  body->show_all();
  *sheet = Sheet::open(*pages, SheetSpec{.body = body, .name = "home.menu", .title = "Menu"});
}

Task<std::optional<Json>> HomeScreen::resolveCampaign() {
  QuoltApi& a = api;
  // A call with a campaign settles it without a request or a question. The object built here has
  // only these three keys, whereas the other paths return the server's whole record, so callers
  // can count on no more than these.
  if (currentCall && currentCall->campaignId)
    co_return Json{{"id", *currentCall->campaignId},
                   {"wa_enabled", currentCall->waEnabled},
                   {"crm_enabled", currentCall->crmEnabled}};
  std::vector<Json> campaigns;
  try {
    campaigns = co_await a.getMyCampaignsFull(agent);
  } catch (const std::exception& e) {
    toast(std::string("Falha ao listar campanhas: ") + e.what());
    // The agent has already been told why, so an empty result needs no further message from the
    // caller.
    co_return std::nullopt;
  }
  if (campaigns.empty()) {
    toast("Nenhuma campanha vinculada ao agente.");
    co_return std::nullopt;
  }
  if (campaigns.size() == 1) co_return campaigns.front();
  if (!stack()) co_return std::nullopt;
  std::vector<std::string> names;
  for (const Json& c : campaigns) names.push_back(json_read::text(c, "name"));
  std::optional<size_t> index = co_await showChoice(*stack(), "Qual campanha?", names);
  if (!index || *index >= campaigns.size()) co_return std::nullopt;
  co_return campaigns[*index];
}

// ---------------------------------------------------------------------------
// Leaving

Task<void> HomeScreen::encerrar() {
  // What the sign-out needs is taken into locals before the first wait, so the steps after it do
  // not depend on reading these members again.
  QuoltApi& a = api;
  AppConfig& cfg = config;
  const std::string ag = agent;
  const std::optional<std::string> ramal = session.ramal;
  PageStack* pages = stack();
  if (!pages) co_return;
  ConfirmSpec ask{.title = "Encerrar",
                  .text = "Deslogar o agente do callcenter e sair?",
                  .cancelLabel = "Cancelar",
                  .confirmLabel = "Encerrar"};
  bool yes = co_await confirm(*pages, std::move(ask));
  if (!yes) co_return;
  busy = true;  // never cleared: the console is about to go
  // The queue's logged-out statuses that follow are ours, not a forced logout.
  leaving = true;
  redraw();
  try {
    co_await runToEnd(logoutAgentAndRamal(a, ag, ramal));
  } catch (...) {
    // The agent leaves all the same.
  }
  // The timers and the channel call back into this screen, so they stop before it is replaced. The
  // session can still be read from the member below because the new screen is built before replace
  // runs.
  stopLoop();
  // Replacing destroys this screen: nothing of it is touched afterwards.
  pages->replace(std::make_unique<ConnectScreen>(cfg, a, session));
}

// Unlike encerrar, this asks for no confirmation and also forgets the remembered session, so that
// another agent can sign in. A failed logout does not stop it; a session that cannot be cleared
// does.
Task<void> HomeScreen::trocarAgente() {
  QuoltApi& a = api;
  AppConfig& cfg = config;
  const std::string ag = agent;
  const std::optional<std::string> ramal = session.ramal;
  // Raised before the logout, so that the logged-out statuses it causes are not taken for a forced
  // logout.
  leaving = true;
  try {
    co_await runToEnd(logoutAgentAndRamal(a, ag, ramal));
  } catch (...) {
  }
  try {
    co_await runToEnd(cfg.clearSession());
  } catch (...) {
    // The console stays in use, so a logged-out status from now on must count as a forced one
    // again.
    leaving = false;
    co_return;  // the session is still remembered: stay on the console
  }
  stopLoop();
  // The login screen is given no session, since it has just been cleared; encerrar hands its
  // session on to the connect screen.
  stack()->replace(std::make_unique<LoginScreen>(cfg, a));
}

}  // namespace quolt
