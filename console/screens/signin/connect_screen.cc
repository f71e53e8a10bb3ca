/*
 * Starts an agent login by phone and polls the server until it reports the agent as logged in, the
 * time runs out or the user cancels. connect() sends the request and hands over to waitLoggedIn(),
 * while cancel() may run beside them and meets them only through the shared flags and the attempt
 * counter. Because those can change during any co_await, each coroutine takes the attempt number
 * at its start and compares it before it writes state again. redraw() derives the look of the page
 * from the flags, so they are set first. Success replaces the page with the home screen.
 */
#include "screens/signin/connect_screen.h"

#include "screens/home/home_screen.h"
#include "screens/signin/login_screen.h"
#include "ui/page_stack.h"

namespace quolt {

namespace {

void setSegmentIcon(Gtk::RadioButton& segment, const std::string& icon) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  segment.set_image(*image);
  // Without this the desktop's setting for images in buttons could hide the icon.
  segment.set_always_show_image(true);
}

}  // namespace

ConnectScreen::ConnectScreen(AppConfig& cfg, QuoltApi& a, AuthResult s)
    : config(cfg), api(a), session(std::move(s)) {
  set_name("connect");
  // An absent and an empty agent name both fall back to the user name.
  std::string name = session.agentName && !session.agentName->empty() ? *session.agentName : session.username;
  bar = Gtk::make_managed<TitleBar>("Conectar - " + name);
  bar->titleLabel().set_name("connect.title");
  switchAgent = Gtk::make_managed<ActionButton>("Trocar agente", ButtonStyle::Text,
                                                "system-switch-user-symbolic", "connect.switch");
  switchAgent->signal_clicked().connect([this] {
    // Not while a login or a cancel is under way: leaving then would abandon a call that is still
    // ringing.
    if (!busy) spawn(trocarAgente());
  });
  bar->addAction(*switchAgent);
  pack_start(*bar, Gtk::PACK_SHRINK);

  auto* column = addScrollingColumn(*this, 14, 20, 12, 20);

  auto* card = Gtk::make_managed<Card>();
  auto* cardRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  Gtk::Widget* badge = makeBadge("avatar-default-symbolic");
  badge->set_hexpand(false);  // its icon expands inside it, not the card around it
  badge->set_vexpand(false);
  cardRow->pack_start(*badge, Gtk::PACK_SHRINK);
  auto* cardTexts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  cardTexts->set_valign(Gtk::ALIGN_CENTER);
  auto* agentLine = makeText("Agente " + agentNumber(), {"q-heading"});
  agentLine->set_name("connect.agent");
  agentLine->set_xalign(0);
  auto* profileLine = makeText("Ramal do perfil: " + ramal(), {"q-caption"});
  profileLine->set_name("connect.profile");
  profileLine->set_xalign(0);
  cardTexts->pack_start(*agentLine, Gtk::PACK_SHRINK);
  cardTexts->pack_start(*profileLine, Gtk::PACK_SHRINK);
  cardRow->pack_start(*cardTexts, Gtk::PACK_EXPAND_WIDGET);
  card->pack_start(*cardRow, Gtk::PACK_SHRINK);
  column->pack_start(*card, Gtk::PACK_SHRINK);

  mode = Gtk::make_managed<SegmentedChoice>(std::vector<std::string>{"Ramal", "Externo"}, 0, "connect.mode");
  setSegmentIcon(mode->segment(0), "call-start-symbolic");
  setSegmentIcon(mode->segment(1), "phone-symbolic");
  mode->signalChanged().connect([this](int index) {
    // The index follows the order of the labels given above: 0 is "Ramal", 1 is "Externo".
    external = index == 1;
    redraw();
  });
  column->pack_start(*mode, Gtk::PACK_SHRINK);

  number = Gtk::make_managed<TextField>(
      TextFieldSpec{.label = "Numero externo (destino)",
                    .hint = "ex: 11999998888",
                    .help = "Liga nesse numero; ao atender, o agente loga. Desligou -> cai o login.",
                    .leadingIcon = "phone-symbolic",
                    .kind = InputKind::Phone,
                    .name = "connect.external"});
  // The number field and the extension line exclude each other; redraw() shows one of them, so
  // show_all_children() must skip both.
  number->set_no_show_all(true);
  column->pack_start(*number, Gtk::PACK_SHRINK);
  ramalLine = makeText("Vai logar no ramal " + ramal() + " (SIP local).", {"q-dim"});
  ramalLine->set_name("connect.ramal_line");
  ramalLine->set_xalign(0);
  ramalLine->set_line_wrap(true);
  ramalLine->set_no_show_all(true);
  column->pack_start(*ramalLine, Gtk::PACK_SHRINK);

  waitingBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  waitingBox->set_name("connect.waiting");
  waitingBox->get_style_context()->add_class("q-banner-warning");
  waitingSpinner = makeSpinner(16);
  waitingSpinner->set_valign(Gtk::ALIGN_CENTER);
  waitingText = makeText("");
  waitingText->set_name("connect.waiting_text");
  waitingText->set_line_wrap(true);
  waitingText->set_xalign(0);
  waitingBox->pack_start(*waitingSpinner, Gtk::PACK_SHRINK);
  waitingBox->pack_start(*waitingText, Gtk::PACK_EXPAND_WIDGET);
  waitingBox->set_no_show_all(true);
  column->pack_start(*waitingBox, Gtk::PACK_SHRINK);

  errorLabel = makeText("", {"q-error-text"});
  errorLabel->set_name("connect.error");
  errorLabel->set_line_wrap(true);
  errorLabel->set_xalign(0);
  errorLabel->set_no_show_all(true);
  column->pack_start(*errorLabel, Gtk::PACK_SHRINK);

  submit = Gtk::make_managed<ActionButton>("", ButtonStyle::Filled, "go-next-symbolic", "connect.submit");
  submit->set_size_request(-1, 44);
  submit->signal_clicked().connect([this] {
    if (!busy) spawn(connect());
  });
  column->pack_start(*submit, Gtk::PACK_SHRINK);
  cancelButton = Gtk::make_managed<ActionButton>("Cancelar e tentar de novo", ButtonStyle::DangerOutlined,
                                                 "window-close-symbolic", "connect.cancel");
  cancelButton->set_no_show_all(true);
  cancelButton->signal_clicked().connect([this] {
    // cancel() does not test the flags itself; a second press would send the logout and the
    // hang-up again.
    if (waiting && !cancelled) spawn(cancel());
  });
  column->pack_start(*cancelButton, Gtk::PACK_SHRINK);

  show_all_children();
  redraw();
}

void ConnectScreen::redraw() {
  switchAgent->setEnabled(!busy);
  number->set_visible(external);
  ramalLine->set_visible(!external);

  waitingBox->set_visible(waiting);
  waitingSpinner->property_active() = waiting;
  // Uses the mode of the attempt under way, not the one now selected. If the user starts on the
  // extension and then switches to "Externo", the number field appears but this text still names
  // the extension being called.
  waitingText->set_text(
      attemptExternal ? "Ligando no numero externo... atenda e digite sua senha (PIN) para concluir."
                      : "Chamando o ramal " + ramal() + "... atenda e digite sua senha (PIN) para concluir.");
  errorLabel->set_text(error.value_or(""));
  errorLabel->set_visible(error.has_value());

  if (waiting)
    submit->setLabel("Aguardando voce atender...");
  else
    submit->setLabel(external ? "Entrar (externo)" : "Entrar no ramal " + ramal());
  // Stays busy through waiting and cancelling, so no new attempt can start from the button until
  // connect() or cancel() clears the flag.
  submit->setBusy(busy);
  cancelButton->set_visible(waiting);
  cancelButton->setEnabled(!cancelled);
}

Task<void> ConnectScreen::connect() {
  // With the counter at 2 this attempt becomes number 3. Should it later read 4, a newer attempt
  // owns the flags and this one must leave them alone.
  const int mine = ++attempt;
  // Copied because the mode can still be switched during the awaits below; the request and the
  // error text have to agree.
  const bool ext = external;
  attemptExternal = ext;
  busy = true;
  error.reset();
  waiting = false;
  cancelled = false;
  redraw();
  std::optional<std::string> failure;
  try {
    std::string target = trim(number->text());
    // Only external mode needs a number. An empty one sends no request and falls through to the
    // end, where busy is cleared and the message shown.
    if (ext && target.empty()) {
      failure = "Informe o numero externo (destino).";
    } else {
      if (ext)
        co_await api.agentLoginExternal(agentNumber(), target);
      else
        co_await api.agentLogin(ramal());
      // Set only after the login request has returned, and the cancel button is visible only while
      // waiting, so a cancel from it cannot overtake that request.
      waiting = true;
      redraw();
      bool loggedIn = co_await waitLoggedIn(mine);
      if (attempt != mine) co_return;
      if (loggedIn) {
        stack()->replace(std::make_unique<HomeScreen>(config, api, session));
        // The page has been replaced, so nothing of it may be used from here on.
        co_return;
      }
      // The wait also returns false after a cancel, but then cancel() writes the message; this one
      // is for the time limit.
      if (!cancelled)
        failure = "Login nao concluido. Atenda " +
                  (ext ? std::string("o numero externo") : "o ramal " + ramal()) +
                  " e digite sua senha (PIN) para entrar.";
    }
  } catch (const ApiException& e) {
    failure = e.message;
  } catch (const std::exception& e) {
    failure = std::string("Falha ao conectar: ") + e.what();
  }
  // A cancel finishes the attempt itself: the button comes back only once
  // both of its requests are done, or a retry's call could be hung up.
  if (attempt != mine || cancelled) co_return;
  if (failure) error = failure;
  busy = false;
  waiting = false;
  redraw();
}

Task<bool> ConnectScreen::waitLoggedIn(int forAttempt) {
  // Reads the live members on each call, so it has to be asked again after every co_await.
  auto stopped = [&] { return cancelled || attempt != forAttempt; };
  // A steady clock, so that a change of the system time neither cuts the wait short nor stretches
  // it.
  const auto deadline = std::chrono::steady_clock::now() + timings.limit;
  const std::string agent = agentNumber();
  // The limit is tested only before a round, so the last one may end after it. With 2 s steps, a
  // 75 s limit and instant answers, rounds start at 0, 2 and so on up to 74 s: 38 polls, the last
  // at about 76 s.
  while (std::chrono::steady_clock::now() < deadline) {
    co_await sleepFor(timings.poll);
    if (stopped()) co_return false;
    try {
      std::string status = co_await api.getAgentLiveStatus(agent);
      // A cancel pressed while the request ran wins over its answer.
      if (stopped()) co_return false;
      if (QuoltApi::isLoggedInStatus(status)) co_return true;
    } catch (const std::exception&) {
      // A failed status request is retried at the next step.
    }
  }
  co_return false;
}

Task<void> ConnectScreen::cancel() {
  // Takes the current number without raising it: a cancel belongs to the running attempt and is
  // not a new one.
  const int mine = attempt;
  // Set before the first request, so that waitLoggedIn() stops at its next check and connect()
  // leaves the ending to this method. busy stays true meanwhile, which keeps the submit button
  // blocked.
  cancelled = true;
  waiting = false;
  redraw();
  // Always the profile's extension, in external mode too; failures are ignored.
  try {
    co_await api.agentLogout(ramal());
  } catch (const std::exception&) {
  }
  // A separate try, so that a failed logout does not keep the hang-up from being sent.
  try {
    co_await api.hangupAgentCall(ramal());
  } catch (const std::exception&) {
  }
  if (attempt != mine) co_return;
  // Both requests are over, so a retry can no longer be hit by them; the next connect() resets
  // cancelled.
  busy = false;
  error = "Login cancelado. Toque em Entrar para tentar de novo.";
  redraw();
}

Task<void> ConnectScreen::trocarAgente() {
  try {
    // The stored session has to be gone before the page changes; on failure the user stays here
    // and sees the reason.
    co_await runToEnd(config.clearSession());
  } catch (const std::exception& e) {
    // Still remembered: going on would bring this user back at the next start.
    error = std::string("Falha ao trocar agente: ") + e.what();
    redraw();
    co_return;
  }
  stack()->replace(std::make_unique<LoginScreen>(config, api));
}

void ConnectScreen::onShown() {
  if (submit) submit->grab_focus();
}

}  // namespace quolt
