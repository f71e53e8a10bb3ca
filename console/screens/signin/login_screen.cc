/*
 * Signs a user in, accepts only a profile with an extension and an active agent, stores the
 * session and moves on to the agent connection. The settings page can be opened while the request
 * runs, so a sign-in may finish under it. goConnect() then parks the result in pendingConnect, and
 * openConfig(), which is suspended until the settings page closes, picks it up and continues. busy
 * and error are set first and shown by redraw().
 */
#include "screens/signin/login_screen.h"

#include "screens/signin/config_screen.h"
#include "screens/signin/connect_screen.h"
#include "ui/page_stack.h"

namespace quolt {

LoginScreen::LoginScreen(AppConfig& cfg, QuoltApi& a) : config(cfg), api(a) {
  set_name("login");
  auto* bar = Gtk::make_managed<TitleBar>("Entrar");
  auto* gear = Gtk::make_managed<IconButton>("emblem-system-symbolic", "Configuracao", "login.config");
  // Works during a sign-in too; pendingConnect exists for that case.
  gear->signal_clicked().connect([this] { spawn(openConfig()); });
  bar->addAction(*gear);
  pack_start(*bar, Gtk::PACK_SHRINK);

  auto* column = addScrollingColumn(*this, 12, 28, 16, 24);
  column->set_valign(Gtk::ALIGN_CENTER);

  auto* logo = makeAssetImage("quolt_logo.png", 60, "audio-headset-symbolic", 56);
  logo->set_name("login.logo");
  column->pack_start(*logo, Gtk::PACK_SHRINK);
  auto* brand = makeText("QUOLT CALLCENTER", {"q-title"});
  brand->set_xalign(0.5);
  column->pack_start(*brand, Gtk::PACK_SHRINK);
  auto* subtitle = makeText("Console do Agente", {"q-caption"});
  subtitle->set_xalign(0.5);
  subtitle->set_margin_bottom(12);
  column->pack_start(*subtitle, Gtk::PACK_SHRINK);

  // The submit handler reads the password pointer only when Enter is pressed, so it may be written
  // before that field is created.
  user = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Usuario",
                                                    .leadingIcon = "avatar-default-symbolic",
                                                    .onSubmit = [this] { password->focus(); },
                                                    .name = "login.user"});
  column->pack_start(*user, Gtk::PACK_SHRINK);
  password = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Senha",
                                                        .leadingIcon = "dialog-password-symbolic",
                                                        .hidden = true,
                                                        .onSubmit =
                                                            [this] {
                                                              // Enter takes the same guard as the button, since
                                                              // login() does not test busy itself.
                                                              if (!busy) spawn(login());
                                                            },
                                                        .name = "login.password"});
  column->pack_start(*password, Gtk::PACK_SHRINK);

  errorLabel = makeText("", {"q-error-text"});
  errorLabel->set_name("login.error");
  errorLabel->set_line_wrap(true);
  errorLabel->set_justify(Gtk::JUSTIFY_CENTER);
  errorLabel->set_xalign(0.5);
  errorLabel->set_no_show_all(true);
  column->pack_start(*errorLabel, Gtk::PACK_SHRINK);

  submit = Gtk::make_managed<ActionButton>("Entrar", ButtonStyle::Filled, "", "login.submit");
  submit->set_size_request(-1, 44);
  submit->set_margin_top(4);
  submit->signal_clicked().connect([this] {
    if (!busy) spawn(login());
  });
  column->pack_start(*submit, Gtk::PACK_SHRINK);

  show_all_children();
  redraw();
}

void LoginScreen::onShown() { user->focus(); }

void LoginScreen::redraw() {
  submit->setBusy(busy);
  errorLabel->set_text(error.value_or(""));
  errorLabel->set_visible(error.has_value());
}

Task<void> LoginScreen::login() {
  busy = true;
  error.reset();
  redraw();
  std::optional<std::string> failure;
  try {
    // Blanks around the user name are dropped; the password goes out exactly as typed.
    AuthResult result = co_await api.authLogin(trim(user->text()), password->text());
    // Tested first, because the branches below rely on an extension being present.
    if (!result.ramal) {
      failure = "Seu usuario nao tem ramal associado no perfil (Perfil PBX).";
    } else if (!(result.agentExists && result.agentActive)) {
      // The server's reason wins when it has text. Otherwise one is built: extension 201 with
      // expected agent 1201 gives "Nao ha agente ativo para o ramal 201 (esperado 1201)."
      if (result.reason && !result.reason->empty())
        failure = *result.reason;
      else
        failure = "Nao ha agente ativo para o ramal " + *result.ramal + " (esperado " +
                  result.agentNumber.value_or("") + ").";
    } else {
      // Stored before the page changes: if the write fails, the handlers below show the error and
      // the user stays here.
      co_await runToEnd(config.saveSession(result));
      // True means this page was replaced, so its members are off limits. False means it is
      // covered; the code below then clears busy, ready for when it shows again.
      if (goConnect(std::move(result))) co_return;
    }
  } catch (const ApiException& e) {
    failure = e.message;
  } catch (const std::exception& e) {
    failure = std::string("Falha no login: ") + e.what();
  }
  error = failure;
  busy = false;
  redraw();
}

bool LoginScreen::goConnect(AuthResult result) {
  // replace() may run only while this page is on top; otherwise the settings page the user is
  // working in would be hit.
  if (stack() && stack()->top() == this) {
    stack()->replace(std::make_unique<ConnectScreen>(config, api, std::move(result)));
    return true;
  }
  pendingConnect = std::move(result);  // openConfig goes on once its page closes
  return false;
}

Task<void> LoginScreen::openConfig() {
  if (!stack()) co_return;
  // Resumes when the settings page has closed, so the stack shows this page again.
  co_await stack()->push(std::make_unique<ConfigScreen>(config, api, false));
  // The usual case: no sign-in finished while the settings were open, and the user simply returns
  // to the form.
  if (!pendingConnect) co_return;
  // The slot is emptied before the call, because goConnect() may replace this page or, if it is
  // covered again, refill the slot.
  goConnect(*std::exchange(pendingConnect, std::nullopt));
}

}  // namespace quolt
