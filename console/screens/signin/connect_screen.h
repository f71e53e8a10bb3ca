// Logs the signed-in user's agent into the queue, on the profile's extension
// or on an external number, and waits until the phone side confirms it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/app_config.h"
#include "core/models.h"
#include "core/quolt_api.h"
#include "ui/controls.h"
#include "ui/page.h"

namespace quolt {

// The product polls every 2 s for at most 75 s; tests shorten both.
struct ConnectTimings {
  std::chrono::milliseconds poll{2000};
  std::chrono::milliseconds limit{75000};
};

class ConnectScreen : public Page {
 public:
  inline static ConnectTimings timings{};

  ConnectScreen(AppConfig& config, QuoltApi& api, AuthResult session);
  bool canPop() const override { return false; }
  // Enter on arrival logs in; it must not land on "Trocar agente" in the header.
  void onShown() override;

  Task<void> connect();
  Task<void> cancel();
  Task<void> trocarAgente();

 private:
  // True once the agent counts as logged in; false on the time limit, a
  // cancel, or a newer attempt (`forAttempt` is the caller's).
  Task<bool> waitLoggedIn(int forAttempt);
  void redraw();
  std::string ramal() const { return session.ramal.value_or(""); }
  std::string agentNumber() const { return session.agentNumber.value_or(""); }

  AppConfig& config;
  QuoltApi& api;
  AuthResult session;

  bool external = false;
  bool busy = false;
  bool waiting = false;
  bool cancelled = false;
  std::optional<std::string> error;
  // Counts connect attempts, so that a superseded one leaves the state alone.
  int attempt = 0;
  bool attemptExternal = false;

  TitleBar* bar = nullptr;
  ActionButton* switchAgent = nullptr;
  SegmentedChoice* mode = nullptr;
  TextField* number = nullptr;
  Gtk::Label* ramalLine = nullptr;
  Gtk::Box* waitingBox = nullptr;
  Gtk::Label* waitingText = nullptr;
  Gtk::Spinner* waitingSpinner = nullptr;
  Gtk::Label* errorLabel = nullptr;
  ActionButton* submit = nullptr;
  ActionButton* cancelButton = nullptr;
};

}  // namespace quolt
