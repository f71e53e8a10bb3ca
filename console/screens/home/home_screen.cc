/*
 * Draws the signed-in agent's console and keeps it in step with the server. Status changes arrive
 * over the ECCP channel; while that is not live, a timer polls the current call instead. Both
 * paths update the same state fields, and redraw() carries those into the widgets. Server reads
 * run as spawned tasks, with sequence counters to tell which answer still counts. The constructor
 * builds the widgets once, onShown() starts the loads and timers, and stopLoop() ends the channel,
 * the timers and the key handler on logout or destruction.
 */
#include "screens/home/home_screen.h"

#include "core/window_util.h"
#include "screens/home/call_notice.h"
#include "screens/signin/connect_screen.h"
#include "ui/clipboard.h"
#include "ui/page_stack.h"
#include "widgets/caller_row.h"

namespace quolt {

namespace {

// The console's own colours: the status tones and the figure icons.
constexpr const char* kHomeCss = R"CSS(
.home-statusbar { padding: 7px 12px; }
.home-statusbar.tone-call { background-color: alpha(@q_success, 0.15); }
.home-statusbar.tone-paused { background-color: alpha(@q_warning, 0.15); }
.home-statusbar.tone-available { background-color: alpha(@q_neutral, 0.15); }
.home-status-text { font-weight: bold; letter-spacing: 1px; }
.tone-call .home-status-text { color: @q_success; }
.tone-paused .home-status-text { color: @q_warning; }
.tone-available .home-status-text { color: @q_neutral; }
.home-dot { min-width: 10px; min-height: 10px; border-radius: 5px; }
.tone-call .home-dot { background-color: @q_success; }
.tone-paused .home-dot { background-color: @q_warning; }
.tone-available .home-dot { background-color: @q_neutral; }
image.home-channel-live { color: @q_success; }
image.home-channel-poll { color: alpha(@q_on_surface_variant, 0.6); }
.home-perf { background-color: alpha(@q_primary, 0.06); border-radius: 14px; padding: 8px 4px; }
.stat-value { font-weight: bold; color: @q_on_surface; }
.stat-label { font-size: 0.8em; color: @q_on_surface_variant; }
image.stat-blue { color: @q_primary; }
image.stat-green { color: @q_success; }
image.stat-indigo { color: @q_on_surface_variant; }
.home-waiting { color: @q_on_surface_variant; }
.home-heading { font-weight: bold; font-size: 1.05em; }
button.home-caller-row {
  background-image: none; background-color: transparent; color: @q_on_surface; border: none; box-shadow: none;
  padding: 5px 6px; border-radius: 8px; min-height: 0;
}
button.home-caller-row:hover { background-color: alpha(@q_on_surface, 0.06); }
button.home-caller-row:focus { background-color: alpha(@q_primary, 0.10); }
button.q-filled.home-unpause { background-color: @q_warning; color: @q_surface; }
button.q-filled.home-unpause:hover { background-color: mix(@q_warning, @q_surface, 0.1); }
.home-actionbar { padding: 10px 12px 12px 12px; border-top: 1px solid @q_outline_variant; }
.q-break-title { font-weight: 600; }
.home-script-header { background-color: alpha(@q_primary, 0.08); padding: 10px 8px 10px 14px; }
.home-script-title { font-weight: bold; }
.home-script-campaign { font-size: 0.85em; color: @q_on_surface_variant; }
.home-script-empty { color: @q_on_surface_variant; }
.home-menu-section { font-size: 0.8em; font-weight: bold; color: @q_on_surface_variant; letter-spacing: 1px; }
button.home-tile {
  background-image: none; background-color: transparent; color: @q_on_surface; border: none; box-shadow: none;
  padding: 6px 2px; border-radius: 12px;
}
button.home-tile:hover { background-color: alpha(@q_on_surface, 0.06); }
.home-tile-disc { background-color: alpha(@q_primary, 0.12); border-radius: 24px; min-width: 48px; min-height: 48px; }
.home-tile-disc image { color: @q_primary; }
.home-tile-danger .home-tile-disc { background-color: alpha(@q_error, 0.12); }
.home-tile-danger .home-tile-disc image { color: @q_error; }
.home-form { background-color: alpha(@q_primary, 0.06); border-radius: 16px; padding: 14px; }
)CSS";

// The static provider doubles as the "done" mark, so a second console does not add the sheet
// again. Without a default screen it stays null and the next console tries once more.
void installHomeCss() {
  static Glib::RefPtr<Gtk::CssProvider> provider;
  if (provider) return;
  auto screen = Gdk::Screen::get_default();
  if (!screen) return;
  provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(kHomeCss);
  } catch (const Glib::Error& e) {
    g_warning("home CSS rejected: %s", e.what().c_str());
  }
  // One step above application priority, so these rules win over those of a provider added at the
  // plain application level.
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

// Takes off all three tones before adding one. Style classes add up, and with two of them present
// the order of rules in the sheet would pick the colour.
void setTone(Gtk::Widget& w, StatusTone tone) {
  auto ctx = w.get_style_context();
  ctx->remove_class("tone-call");
  ctx->remove_class("tone-paused");
  ctx->remove_class("tone-available");
  ctx->add_class(tone == StatusTone::OnCall   ? "tone-call"
                 : tone == StatusTone::Paused ? "tone-paused"
                                              : "tone-available");
}

// Adding a class that is present, or removing one that is absent, changes nothing, so redraw() can
// call this each time without knowing the earlier state.
void setClass(Gtk::Widget& w, const char* cls, bool on) {
  if (on)
    w.get_style_context()->add_class(cls);
  else
    w.get_style_context()->remove_class(cls);
}

}  // namespace

HomeScreen::HomeScreen(AppConfig& cfg, QuoltApi& a, AuthResult s)
    : HomeScreen(cfg, a, std::move(s), Options{}) {}

// The agent number is read from session, not from s, which has been moved from by then. Members
// are initialised in the order of their declaration, so session must stay declared before agent.
HomeScreen::HomeScreen(AppConfig& cfg, QuoltApi& a, AuthResult s, Options options)
    : config(cfg),
      api(a),
      session(std::move(s)),
      agent(session.agentNumber.value_or("")),
      options_(std::move(options)) {
  set_name("home");
  installHomeCss();
  buildTitleBar();
  pack_start(titleBar_, Gtk::PACK_SHRINK);

  column_.set_hexpand(true);
  buildStatusBar(column_);
  buildPerfStrip(column_);

  pauseBanner_.set_name("home.pause_banner");
  pauseBanner_.set_justify(Gtk::JUSTIFY_CENTER);
  pauseBanner_.set_line_wrap(true);
  pauseBanner_.get_style_context()->add_class("q-banner-warning");
  // Keeps the banner out of any show_all() on a parent, so that redraw() alone decides whether it
  // is visible. The waiting text and the scroller are set up the same way.
  pauseBanner_.set_no_show_all(true);
  column_.pack_start(pauseBanner_, Gtk::PACK_SHRINK);

  waiting_.set_text("Aguardando chamada...");
  waiting_.set_name("home.waiting");
  waiting_.get_style_context()->add_class("home-waiting");
  waiting_.set_vexpand(true);
  waiting_.set_no_show_all(true);
  column_.pack_start(waiting_, Gtk::PACK_EXPAND_WIDGET);

  scroller_.set_name("home.content");
  // Only the height scrolls; the content's minimum width is therefore also the least width of the
  // scroller.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_vexpand(true);
  scroller_.set_no_show_all(true);
  content_.set_margin_start(12);
  content_.set_margin_end(12);
  content_.set_margin_top(10);
  content_.set_margin_bottom(12);
  content_.pack_start(callSlot_, Gtk::PACK_SHRINK);
  content_.pack_start(formSlot_, Gtk::PACK_SHRINK);
  // A wide window keeps a readable column in its middle.
  auto* clamp = Gtk::make_managed<Clamp>();
  clamp->add(content_);
  clamp->show();
  scroller_.add(*clamp);
  // Keyboard focus brings the field or button it lands on into view.
  content_.set_focus_vadjustment(scroller_.get_vadjustment());
  // A show_all() from above stops at the scroller, which opted out of it, so the content has to be
  // shown here.
  content_.show_all();
  column_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);

  buildActionBar(column_);

  body_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  scriptSlot_.set_name("home.script_panel");
  scriptSlot_.set_size_request(400, -1);
  scriptSlot_.set_no_show_all(true);
  body_.pack_start(scriptSlot_, Gtk::PACK_SHRINK);
  pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  body_.show();
  column_.show();
  // Gives the new widgets their first state. started_ is still false, so the clock is left alone
  // until the page is shown.
  redraw();
}

HomeScreen::~HomeScreen() {
  end();
  stopLoop();
  // The script panel widened the window; give the agent the narrow console back.
  if (scriptOpen)
    if (auto wm = platformServices().windowManager) try {
        // Uses the size kept in frameBeforeScript_, or 430 by 700 when there is none. Exceptions
        // are swallowed because one that left a destructor would end the program.
        wm->setSize(frameBeforeScript_ ? frameBeforeScript_->width : 430,
                    frameBeforeScript_ ? frameBeforeScript_->height : 700);
      } catch (...) {
      }
}

// ---------------------------------------------------------------------------
// State and loop

void HomeScreen::onShown() {
  // The loads, timers and signal handlers below must be set up once, however often the page is
  // shown.
  if (started_) return;
  // Set before redraw(), which updates the clock only when this is true.
  started_ = true;
  scale = config.dashScale;
  redraw();
  spawn(loadDefaults());
  spawn(startRealtime());
  spawn(loadPerf());
  perfTimer.start(options_.perfInterval, [this] { spawn(loadPerf()); });
  // Nothing ticks while the console is off screen.
  signal_map().connect([this] { updateClock(); });
  signal_unmap().connect([this] { updateClock(); });
  // The false connects ahead of the window's own key handling, so a console shortcut is tried
  // before the focused widget sees the key. The connection is kept because the window may outlive
  // this page; stopLoop() cuts it.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()))
    keys_ = window->signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);
  updateClock();
}

// ---------------------------------------------------------------------------
// Time on screen

namespace {

// Negative spans count as zero. Without withHours, 125 gives "02:05" and 3725 gives "01:02:05";
// with it, 125 gives "00:02:05".
std::string clockText(long long seconds, bool withHours) {
  seconds = std::max(seconds, 0LL);
  char buf[32];
  if (withHours || seconds >= 3600)
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", seconds / 60, seconds % 60);
  return buf;
}

// "HH:MM:SS" (hours may run past 99) in seconds; none for anything else.
std::optional<long long> clockSeconds(const std::string& text) {
  long long h = 0, m = 0, sec = 0;
  char tail = 0;
  // The extra %c catches trailing text: "08:15:30" makes three conversions and passes, "08:15:30x"
  // makes four and is refused.
  if (std::sscanf(text.c_str(), "%lld:%lld:%lld%c", &h, &m, &sec, &tail) != 3) return std::nullopt;
  if (h < 0 || m < 0 || m > 59 || sec < 0 || sec > 59) return std::nullopt;
  // "08:15:30" becomes 28800 + 900 + 30 = 29730.
  return h * 3600 + m * 60 + sec;
}

}  // namespace

// Settles which times are running and since when, then starts or stops the one-second tick. It
// runs from redraw() after a state change and when the page is mapped or unmapped, and may be
// called repeatedly without restarting a time that is already running.
void HomeScreen::updateClock() {
  const TimePoint now = options_.clock();
  // A new call, a new pause: their durations start now.
  std::optional<long long> callId = currentCall ? currentCall->callId : std::nullopt;
  if (!currentCall) {
    callSince_.reset();
    clockCall_.reset();
  } else if (!callSince_ || callId != clockCall_) {
    // The same id read again keeps its start time. A different one, say 42 after 41, starts from
    // zero even if no gap between the two calls was ever seen.
    callSince_ = now;
    clockCall_ = callId;
  }
  if (!paused)
    pauseSince_.reset();
  else if (!pauseSince_)
    pauseSince_ = now;
  // The server's figure counts from when it came; a new one replaces it.
  std::string hms = perfFigures().hms;
  // Compares the text, not the moment it was read. If a report repeats "02:10:00", the base stays
  // where it was and the count runs on instead of jumping back.
  if (hms != hmsFrom_) {
    hmsFrom_ = hms;
    auto seconds = clockSeconds(hms);
    hmsSeconds_ = seconds.value_or(0);
    // A text that is not a clock time leaves this empty, and tickClock() then does not touch the
    // tile, which keeps the text redraw() gave it.
    hmsAt_ = seconds ? std::optional<TimePoint>(now) : std::nullopt;
  }
  bool shows = callSince_ || pauseSince_ || hmsAt_;
  // Off screen, only the timer stops. The start times stay, and since tickClock() works from them
  // and not from a counter, the display is right again as soon as the page returns.
  if (shows && get_mapped() && !leaving) {
    if (!clock_.running()) clock_.start(std::chrono::seconds(1), [this] { tickClock(); });
  } else {
    clock_.stop();
  }
  // Ticks once without waiting for the timer. redraw() has just written the server's bare figure
  // to the tile, and this puts the counted-on time over it in the same pass.
  tickClock();
}

void HomeScreen::tickClock() {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const TimePoint now = options_.clock();
  // A call goes before a pause: with both running the label shows the call's time, while the pause
  // keeps its own start and is shown again once the call is gone.
  std::optional<TimePoint> since = currentCall ? callSince_ : pauseSince_;
  elapsed_.set_visible(since.has_value());
  if (since) {
    std::string text = clockText(duration_cast<seconds>(now - *since).count(), false);
    elapsed_.setTime(text,
                     (currentCall ? "Dura\u00E7\u00E3o da chamada " : "Dura\u00E7\u00E3o da pausa ") + text);
  }
  // The server's seconds plus the time since they came: 29730 received 45 seconds ago gives 29775,
  // shown as "08:16:15".
  if (hmsAt_)
    hmsTile_->setValue(clockText(hmsSeconds_ + duration_cast<seconds>(now - *hmsAt_).count(), true));
}

// ---------------------------------------------------------------------------
// Keyboard

std::vector<Shortcut> HomeScreen::shortcuts() {
  // A key does what its button does, and nothing while the button is
  // disabled or absent. The button takes the focus first, so that it gets it
  // back when what it opens closes.
  auto press = [](Gtk::Widget* button) {
    // Returning false leaves the key unhandled, so it goes on to the window and the focused
    // widget.
    if (!button || !button->get_mapped() || !button->is_sensitive()) return false;
    button->grab_focus();
    if (auto* b = dynamic_cast<Gtk::Button*>(button)) b->clicked();
    return true;
  };
  // This list serves both the key handler and the shortcuts window. The actions read the button
  // members when they run, so a call button that drawCallPanel() has since remade or cleared is
  // seen as it is at that moment.
  return {
      {"<Control>p", "Pausar ou despausar", [this, press] { return press(&pauseButton_); }},
      {"<Control>t", "Transferir a chamada", [this, press] { return press(transferButton_); }},
      {"<Control>d", "Desligar a chamada", [this, press] { return press(hangupButton_); }},
      {"<Control>s", "Salvar a tabula\u00E7\u00E3o", [this, press] { return press(saveButton_); }},
      {"<Control>h", "Hist\u00F3rico de chamadas",
       [this] {
         // The title bar has no button for the history, so the menu button stands in: it must be
         // usable, and it takes the focus.
         if (busy || !menuButton_->is_sensitive()) return false;
         menuButton_->grab_focus();
         openHistory();
         return true;
       }},
      {"F10", "Menu", [this, press] { return press(menuButton_); }},
  };
}

bool HomeScreen::onKey(GdkEventKey* event) {
  PageStack* pages = stack();
  // The handler hangs on the whole window, so keys must be ignored here while another page is on
  // top or a modal is open; otherwise Ctrl+D could hang up a call from behind a dialog.
  if (!event || !pages || pages->top() != this || pages->modalCount() > 0) return false;
  if (matchesAccel(*event, "<Control>question") || matchesAccel(*event, "F1")) {
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()))
      showShortcutsWindow(*window, "Atendimento", shortcuts());
    return true;
  }
  // The first match decides. Its own result is passed back, so the key of a disabled button is not
  // used up.
  for (const Shortcut& s : shortcuts())
    if (matchesAccel(*event, s.accel)) return s.action();
  return false;
}

void HomeScreen::toast(const std::string& text) {
  if (guard()) showNotice(*this, text);
}

Task<void> HomeScreen::loadDefaults() {
  AppConfig& cfg = config;
  try {
    auto values = co_await cfg.loadFormDefaults();
    formDefaults = std::move(values);
    redraw();
  } catch (...) {
    // Unreadable defaults count as none.
  }
}

// Tries the ECCP channel once. On success onEccpStatus() and onChannelHealth() drive the console
// from then on; on failure the poll timer does.
Task<void> HomeScreen::startRealtime() {
  std::unique_ptr<EccpClient> client;
  try {
    std::string host = eccpHostOf(config.baseUrl);
    // Thrown to the catch block below, so an address without a usable host ends in polling just
    // like a failed connection.
    if (host.empty()) throw EccpError("host invalido");
    client = std::make_unique<EccpClient>(host, options_.eccp);
    co_await client->connect();
    client->watchAgent(agent);
    statusSubscription = client->subscribe([this](const EccpAgentStatus& s) { onEccpStatus(s); });
    healthSubscription = client->subscribeHealth([this](bool live) { onChannelHealth(live); });
    // The client stays local until it is connected and subscribed. After a failed connection eccp
    // is thus still null, which onChannelHealth() and stopLoop() read as "no channel".
    eccp = std::move(client);
    realtime = true;
    redraw();
  } catch (...) {
    // There is no client yet when the host was refused above.
    if (client) client->dispose();
    client.reset();
    // Polling for the rest of the console's life; the channel is not retried.
    pollTimer.start(options_.pollInterval, [this] { spawn(refreshCall()); });
    spawn(refreshCall());
  }
  // Reached on both paths, since the catch block does not rethrow: a form left pending from before
  // the console opened is looked for with or without the channel.
  spawn(checkPending());
}

void HomeScreen::onEccpStatus(const EccpAgentStatus& status) {
  if (!guard()) return;
  // The qualified name picks ConsoleState's version; without it this method would call itself. The
  // returned effects say which of the steps below are due.
  StatusEffects fx = ConsoleState::onEccpStatus(status);
  // Leaving is handled first and ends the method, because the other effects would work on a page
  // that is being replaced.
  if (fx.leave) {
    handleLoggedOut();
    return;
  }
  if (fx.redraw) redraw();
  if (fx.popToFront) {
    popWindowToFront();
    // The lambda reads currentCall when it is called, not now: the number may only arrive with the
    // refreshCall() spawned below.
    spawn(notifyIfNotShown(*this, [this] { return currentCall ? currentCall->phone : std::nullopt; }));
  }
  if (fx.refreshCall) spawn(refreshCall());
  if (fx.checkPending) {
    ++callSeq_;  // a read still on its way names the call that just ended
    spawn(checkPending());
  }
}

// A channel that stops answering is not trusted to pop the next call: the
// console follows the agent by polling until statuses flow again (the client
// reconnects meanwhile on its own).
void HomeScreen::onChannelHealth(bool live) {
  // A report that matches the present mode is dropped, so repeated ones neither restart the timer
  // nor send extra reads.
  if (leaving || !eccp || live == realtime) return;
  realtime = live;
  if (live) {
    pollTimer.stop();
  } else {
    pollTimer.start(options_.pollInterval, [this] { spawn(refreshCall()); });
    // Reads at once as well, since the call may have changed while the channel was silent.
    spawn(refreshCall());
  }
  redraw();
}

void HomeScreen::handleLoggedOut() {
  // leaving lets this run once even if a second logged-out status comes in. It also keeps
  // updateClock() from starting the timer again.
  if (leaving || !guard()) return;
  leaving = true;
  stopLoop();
  popWindowToFront();
  PageStack* pages = stack();
  if (!pages) return;
  // No logout request: the queue has already logged the agent out.
  auto next = std::make_unique<ConnectScreen>(config, api, session);
  // Taken before the move, after which next is null. Replacing the page may destroy this console,
  // so from there on only the locals pages and shown are used, no members.
  Page* shown = next.get();
  pages->replace(std::move(next));
  // A notice lives only while its page is shown: it goes on the page the
  // agent is left on, or it would vanish with the console.
  pages->showNotice(*shown, "Voce foi desconectado do callcenter.");
}

// Can run twice, on logout and again from the destructor. The subscriptions are reset so that the
// second run does not unsubscribe them again; dispose() is called both times and has to allow
// that.
void HomeScreen::stopLoop() {
  if (eccp) {
    if (statusSubscription) eccp->unsubscribe(*statusSubscription);
    if (healthSubscription) eccp->unsubscribeHealth(*healthSubscription);
    eccp->dispose();
  }
  statusSubscription.reset();
  healthSubscription.reset();
  pollTimer.stop();
  perfTimer.stop();
  clock_.stop();
  keys_.disconnect();
}

Task<void> HomeScreen::refreshCall() {
  QuoltApi& a = api;
  // Each read takes the next number and only the newest may change the state. With reads 5 and 6
  // under way, the answer to 5 finds callSeq_ at 6 and is dropped, whichever comes first.
  const unsigned seq = ++callSeq_;
  try {
    CurrentCall answer = co_await a.getCurrentCall(agent);
    if (seq != callSeq_) co_return;  // a later read answers for now
    // An inactive answer clears only the call. formCall is untouched, so the form of a finished
    // call stays on screen.
    if (answer.active)
      currentCall = answer;
    else
      currentCall.reset();
    redraw();
    // The form shows while the call is still going on.
    if (answer.active && namesNewForm(answer, formCall, savedCallId)) spawn(loadFormFor(answer));
  } catch (...) {
    // Keeps the previous call; the next status or poll tries again.
  }
}

// Looks for a finished call whose form is still open. With feedback the result is reported in a
// notice, and the answer is used even if a newer check has started, so that the notice is not
// lost.
Task<void> HomeScreen::checkPending(bool feedback) {
  QuoltApi& a = api;
  const unsigned seq = ++pendingSeq_;
  try {
    std::optional<CurrentCall> answer = co_await a.getPendingTab(agent);
    if (seq != pendingSeq_ && !feedback) co_return;
    // Campaign, call id and at least one form id are all required; an answer lacking any of them
    // counts as nothing pending.
    if (!answer || !answer->campaignId || !answer->callId || answer->formIds.empty()) {
      if (feedback) toast("Nenhuma tabulacao pendente.");
      co_return;
    }
    if (namesNewForm(*answer, formCall, savedCallId)) spawn(loadFormFor(*answer));
    if (feedback) toast("Formulario pendente carregado abaixo.");
  } catch (const std::exception& e) {
    if (feedback) toast(std::string("Falha ao buscar tabulacao: ") + e.what());
  }
}

Task<void> HomeScreen::loadPerf() {
  QuoltApi& a = api;
  try {
    // The timer may start a read before the last one has answered; the number keeps an older
    // report from replacing a newer one.
    const unsigned seq = ++perfSeq_;
    Json report = co_await a.getAgentReport(agent);
    if (seq != perfSeq_ || report == perf) co_return;  // unchanged figures: nothing to draw
    perf = std::move(report);
    redraw();
  } catch (...) {
    // Keeps the previous figures.
  }
}

void HomeScreen::copy(const std::string& label, const std::string& value) {
  copyToClipboard(value);
  toast(label + " copiado");
}

// ---------------------------------------------------------------------------
// Layout

void HomeScreen::buildTitleBar() {
  titleBar_.set_name("home.titlebar");
  titleBar_.setTitle(session.agentName.value_or(session.username));
  titleBar_.titleLabel().set_name("home.title");
  titleBar_.setSubtitle("Ramal " + session.ramal.value_or("") + " \u00B7 Ag " + agent);

  // slot is a reference to the member pointer, so the lambda both makes the button and fills the
  // field that redraw() later works through.
  auto add = [&](IconButton*& slot, const char* icon, const char* tip, const char* name, auto action) {
    slot = Gtk::make_managed<IconButton>(icon, tip, name);
    slot->signal_clicked().connect(action);
    titleBar_.addAction(*slot);
  };
  add(infoButton_, "help-about-symbolic", "Info da chamada", "home.callinfo", [this] { openCallInfo(); });
  infoButton_->image().get_style_context()->add_class("q-primary-icon");
  // Left to redraw(), which shows the button only for a call with an id, the same condition
  // openCallInfo() checks.
  infoButton_->set_no_show_all(true);
  add(scriptButton_, "text-x-generic-symbolic", "Script ao lado", "home.script",
      [this] { spawn(toggleScript()); });
  add(scheduleButton_, "alarm-symbolic", "Agendar", "home.schedule", [this] { openSchedule(); });
  add(newCallButton_, "contact-new-symbolic", "Nova chamada", "home.newcall", [this] { openAddContact(); });
  add(menuButton_, "view-app-grid-symbolic", "Menu", "home.menu", [this] { openMenu(); });
  titleBar_.show();
}

void HomeScreen::buildStatusBar(Gtk::Box& column) {
  statusBar_.set_name("home.statusbar");
  statusBar_.get_style_context()->add_class("home-statusbar");
  auto* centre = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  centre->set_halign(Gtk::ALIGN_CENTER);
  centre->set_hexpand(true);
  statusDot_.get_style_context()->add_class("home-dot");
  statusDot_.set_valign(Gtk::ALIGN_CENTER);
  statusText_.set_name("home.status");
  statusText_.get_style_context()->add_class("home-status-text");
  channelIcon_.set_name("home.channel");
  channelIcon_.set_pixel_size(16);
  channelIcon_.set_valign(Gtk::ALIGN_CENTER);
  centre->pack_start(statusDot_, Gtk::PACK_SHRINK);
  centre->pack_start(statusText_, Gtk::PACK_SHRINK);
  elapsed_.label().set_name("home.elapsed");
  elapsed_.label().get_style_context()->add_class("home-status-text");
  // Must come before the show_all() below, or an empty time would show with neither call nor
  // pause. tickClock() decides its visibility.
  elapsed_.set_no_show_all(true);
  centre->pack_start(elapsed_, Gtk::PACK_SHRINK);
  centre->pack_start(channelIcon_, Gtk::PACK_SHRINK);
  statusBar_.pack_start(*centre, Gtk::PACK_EXPAND_WIDGET);
  statusBar_.show_all();
  column.pack_start(statusBar_, Gtk::PACK_SHRINK);
}

void HomeScreen::buildPerfStrip(Gtk::Box& column) {
  perfStrip_.set_name("home.perf");
  perfStrip_.get_style_context()->add_class("home-perf");
  perfStrip_.set_margin_start(12);
  perfStrip_.set_margin_end(12);
  perfStrip_.set_margin_top(10);
  perfStrip_.set_margin_bottom(4);
  perfStrip_.set_homogeneous(false);
  hmsTile_ = std::make_unique<StatTile>("preferences-system-time-symbolic", "stat-blue", "Logado hoje",
                                        "home.perf.hms", true);
  answeredTile_ =
      std::make_unique<StatTile>("call-incoming-symbolic", "stat-green", "Atendidas", "home.perf.answered");
  totalTile_ = std::make_unique<StatTile>("call-start-symbolic", "stat-indigo", "Total", "home.perf.total");
  bool first = true;
  for (StatTile* tile : {hmsTile_.get(), answeredTile_.get(), totalTile_.get()}) {
    // A divider goes before each tile except the first, so three tiles get two dividers.
    if (!first) {
      auto* divider = makeDivider(Gtk::ORIENTATION_VERTICAL);
      divider->set_margin_top(4);
      divider->set_margin_bottom(4);
      perfStrip_.pack_start(*divider, Gtk::PACK_SHRINK);
    }
    first = false;
    tile->set_hexpand(true);
    perfStrip_.pack_start(*tile, Gtk::PACK_EXPAND_WIDGET);
  }
  perfStrip_.show_all();
  column.pack_start(perfStrip_, Gtk::PACK_SHRINK);
}

void HomeScreen::buildActionBar(Gtk::Box& column) {
  actionBar_.set_name("home.actionbar");
  actionBar_.get_style_context()->add_class("home-actionbar");
  actionBar_.set_homogeneous(true);
  // paused is read at the click, so one button serves both directions and needs no new handler
  // when the state changes.
  pauseButton_.signal_clicked().connect([this] { spawn(paused ? unpause() : pauseDialog()); });
  encerrarButton_.signal_clicked().connect([this] { spawn(encerrar()); });
  setMnemonic(encerrarButton_, "_Encerrar");
  actionBar_.pack_start(pauseButton_, Gtk::PACK_EXPAND_WIDGET);
  actionBar_.pack_start(encerrarButton_, Gtk::PACK_EXPAND_WIDGET);
  actionBar_.show_all();
  auto* clamp = Gtk::make_managed<Clamp>();
  clamp->add(actionBar_);
  clamp->show();
  column.pack_start(*clamp, Gtk::PACK_SHRINK);
}

// Writes the whole state to the widgets, whichever field has changed, so callers change the fields
// first and then call this. Only the call panel's widgets are made anew here, and only when their
// data differ.
void HomeScreen::redraw() {
  // Title bar: every action waits while another one runs.
  infoButton_->set_visible(currentCall && currentCall->callId);
  scriptButton_->setIcon(scriptOpen ? "accessories-text-editor-symbolic" : "text-x-generic-symbolic");
  scriptButton_->setTooltip(scriptOpen ? "Fechar script" : "Script ao lado");
  setClass(scriptButton_->image(), "q-primary-icon", scriptOpen);
  for (IconButton* b : {infoButton_, scriptButton_, scheduleButton_, newCallButton_, menuButton_})
    b->set_sensitive(!busy);

  // Status bar and channel indicator.
  StatusView view = statusView();
  statusText_.set_text(view.text);
  setTone(statusBar_, view.tone);
  setIconName(channelIcon_, realtime ? "thunderbolt-symbolic" : "emblem-synchronizing-symbolic",
              Gtk::ICON_SIZE_BUTTON);
  const char* channelTip = realtime ? "Tempo real (ECCP)" : "Atualizacao por API";
  setTooltip(channelIcon_, channelTip);
  setAccessibleName(channelIcon_, channelTip);
  setClass(channelIcon_, "home-channel-live", realtime);
  setClass(channelIcon_, "home-channel-poll", !realtime);

  PerfFigures figures = perfFigures();
  hmsTile_->setValue(figures.hms);
  answeredTile_->setValue(figures.answered);
  totalTile_->setValue(figures.total);

  pauseBanner_.set_text(pauseBanner.value_or(""));
  pauseBanner_.set_visible(pauseBanner.has_value());

  // Content.
  bool empty = !currentCall && !formCall;
  // A form alone is enough to keep the content area open, so the agent can finish it after the
  // call has ended. The waiting text needs both to be gone.
  waiting_.set_visible(empty);
  scroller_.set_visible(!empty);
  drawCallPanel();
  drawFormSection();
  drawScriptPanel();

  // Action bar.
  pauseButton_.setLabel(paused ? "Despausar" : "Pausar");
  // The access key goes with the label, P for "Pausar" and D for "Despausar", so the two are set
  // together.
  setMnemonic(pauseButton_, paused ? "_Despausar" : "_Pausar");
  pauseButton_.setIcon(paused ? "media-playback-start-symbolic" : "media-playback-pause-symbolic");
  setClass(pauseButton_, "home-unpause", paused);
  pauseButton_.setEnabled(!busy);
  encerrarButton_.setEnabled(!busy);
  if (started_) updateClock();
}

void HomeScreen::drawCallPanel() {
  // Redraws also come from polls and new figures, and rebuilding each time would take the focus
  // from a button in the panel. callDrawn_ forces the first pass, when there may be no call and
  // the two empty values compare equal.
  if (!callDrawn_ || drawnCall_ != currentCall || drawnScale_ != scale) {
    callDrawn_ = true;
    drawnCall_ = currentCall;
    drawnScale_ = scale;
    // Cleared before the old panel goes, so that neither the shortcuts nor the last lines here use
    // a discarded button. Without a call they stay null.
    hangupButton_ = transferButton_ = nullptr;
    // get_children() returns its own list, so the loop does not depend on the box while children
    // leave it.
    for (Gtk::Widget* child : callSlot_.get_children()) discardLater(child);
    callSlot_.set_visible(currentCall.has_value());
    if (currentCall) {
      // A copy, because the customer button's handler keeps it: currentCall can be replaced or
      // reset by a later read.
      const CurrentCall call = *currentCall;
      auto* panel = Gtk::make_managed<Card>(6);
      panel->set_name("home.call");
      auto* heading = makeText("Dados do cliente", {"home-heading"});
      heading->set_margin_bottom(2);
      panel->pack_start(*heading, Gtk::PACK_SHRINK);
      if (auto* row = info("Nome", callerName(call))) panel->pack_start(*row, Gtk::PACK_SHRINK);
      if (auto* row = info("Telefone", call.phone)) panel->pack_start(*row, Gtk::PACK_SHRINK);
      if (hasComplementary(call)) {
        std::string text = "Ver dados do cliente";
        // The count is added only for a non-empty object: five fields give "Ver dados do cliente
        // (5)".
        if (call.fields.is_object() && !call.fields.empty())
          text += " (" + std::to_string(call.fields.size()) + ")";
        auto* more = Gtk::make_managed<ActionButton>(text, ButtonStyle::Outlined, "user-info-symbolic",
                                                     "home.customer");
        // Reading the customer's data never waits for another action.
        more->signal_clicked().connect([this, call] { spawn(openCustomerDetails(call)); });
        more->set_margin_top(6);
        panel->pack_start(*more, Gtk::PACK_SHRINK);
      }
      auto* controls = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
      controls->set_homogeneous(true);
      controls->set_margin_top(6);
      hangupButton_ = Gtk::make_managed<ActionButton>("Desligar", ButtonStyle::Danger, "call-stop-symbolic",
                                                      "home.hangup");
      hangupButton_->signal_clicked().connect([this] { spawn(desligar()); });
      transferButton_ = Gtk::make_managed<ActionButton>("Transferir", ButtonStyle::Outlined,
                                                        "call-outgoing-symbolic", "home.transfer");
      transferButton_->signal_clicked().connect([this] { spawn(transferDialog()); });
      setMnemonic(*hangupButton_, "Des_ligar");
      setMnemonic(*transferButton_, "_Transferir");
      controls->pack_start(*hangupButton_, Gtk::PACK_EXPAND_WIDGET);
      controls->pack_start(*transferButton_, Gtk::PACK_EXPAND_WIDGET);
      panel->pack_start(*controls, Gtk::PACK_SHRINK);
      callSlot_.pack_start(*panel, Gtk::PACK_SHRINK);
      panel->show_all();
    }
  }
  // Outside the rebuild, because busy changes while the call stays the same and the existing
  // buttons have to follow.
  if (hangupButton_) hangupButton_->setEnabled(!busy);
  if (transferButton_) transferButton_->setEnabled(!busy);
}

// Gives null for a missing or empty value, so callers test the result before packing it.
Gtk::Widget* HomeScreen::info(const std::string& label, const std::optional<std::string>& value) {
  if (!value || value->empty()) return nullptr;
  // The scale is fixed when the row is made, which is why drawCallPanel() rebuilds on a new scale.
  // The handler holds copies of the label and value, since the references may be gone by the
  // click.
  auto* row = Gtk::make_managed<CallerRow>(label, *value, scale, "home.row." + label,
                                           [this, label, v = *value] { copy(label, v); });
  return row;
}

}  // namespace quolt
