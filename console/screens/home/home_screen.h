// HomeScreen: the agent console, the screen on which a logged-in agent waits
// for calls, works them and records their disposition. It follows the agent
// over the ECCP channel (or polls the server when the channel cannot be
// opened), shows the call and its customer data, and the disposition form.
//
// Sources: home_screen.cc (state, loop, layout), home_screen_form.cc (the
// disposition form), home_screen_actions.cc (pause, transfer, hang-up,
// script, menu and sign-out).
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/app_config.h"
#include "core/async.h"
#include "core/console_state.h"
#include "core/eccp_client.h"
#include "core/models.h"
#include "core/quolt_api.h"
#include "platform/services.h"
#include "ui/controls.h"
#include "ui/page.h"
#include "ui/shortcuts.h"
#include "widgets/stat_tile.h"

namespace quolt {

class HomeScreen : public Page, protected ConsoleState {
 public:
  // The product keeps the defaults; tests shorten them.
  struct Options {
    std::chrono::milliseconds pollInterval{2000};
    std::chrono::milliseconds perfInterval{45000};
    EccpOptions eccp{};  // port 20005 on the server's host
    // What the running durations are measured with; tests drive their own.
    std::function<std::chrono::steady_clock::time_point()> clock = [] {
      return std::chrono::steady_clock::now();
    };
  };

  HomeScreen(AppConfig& config, QuoltApi& api, AuthResult session);
  HomeScreen(AppConfig& config, QuoltApi& api, AuthResult session, Options options);
  ~HomeScreen() override;
  bool canPop() const override { return false; }
  void onShown() override;

  // For tests and tools: the state as drawn, and whether the loop runs.
  const ConsoleState& state() const { return *this; }
  bool channelKept() const { return eccp != nullptr; }
  bool pollingRuns() const { return pollTimer.running(); }
  bool perfTimerRuns() const { return perfTimer.running(); }
  bool clockRuns() const { return clock_.running(); }
  // The keys of the console, as its shortcuts window lists them.
  std::vector<Shortcut> shortcuts();

  // Offered to the console's actions.
  void toast(const std::string& text);
  Task<void> refreshCall();
  Task<void> checkPending(bool feedback = false);
  Task<void> loadPerf();
  Task<void> loadFormFor(CurrentCall call);
  Task<void> saveTabulacao();
  void copy(const std::string& label, const std::string& value);
  // The campaign the agent works in (see home_screen_actions.cc).
  Task<std::optional<Json>> resolveCampaign();

 private:
  // --- State and loop (home_screen.cc) ---------------------------------------
  Task<void> loadDefaults();
  Task<void> startRealtime();
  void onEccpStatus(const EccpAgentStatus& status);
  void onChannelHealth(bool live);
  void handleLoggedOut();
  // Cancels the subscription, disposes the channel, stops both timers.
  void stopLoop();

  // --- Time on screen (home_screen.cc) ------------------------------------------
  // Starts or stops the one-second clock: it runs while a duration is shown
  // and the console is on screen.
  void updateClock();
  void tickClock();
  bool onKey(GdkEventKey* event);

  // --- Layout (home_screen.cc) ---------------------------------------------------
  void buildTitleBar();
  void buildStatusBar(Gtk::Box& column);
  void buildPerfStrip(Gtk::Box& column);
  void buildActionBar(Gtk::Box& column);
  void redraw();
  void drawCallPanel();
  // A caller row, or nothing for an absent or empty value.
  Gtk::Widget* info(const std::string& label, const std::optional<std::string>& value);

  // --- Disposition form (home_screen_form.cc) ----------------------------------
  void drawFormSection();
  Gtk::Widget* formSection();
  Gtk::Widget* buildFormField(const FormField& field);
  Gtk::Widget* formText(const FormField& field, const std::string& hint = "", int lines = 1);
  void markMissing(const std::string& label);

  // --- Actions of the title bar, call panel and action bar (home_screen_actions.cc)
  Task<void> pauseDialog();
  Task<std::optional<BreakType>> showBreakPicker(std::vector<BreakType> breaks);
  Task<void> unpause();
  Task<void> desligar();
  Task<void> transferDialog();
  Task<void> toggleScript();
  Task<void> loadScript(long long id);
  Task<std::optional<IdName>> pickCampaign();
  Task<void> closeScript();
  void drawScriptPanel();
  Task<void> encerrar();
  Task<void> trocarAgente();
  void openMenu();
  // Side screens. Each group lives in its own source: call history
  // (home_nav_history.cc), campaigns and dialling lists (home_nav_campaigns.cc),
  // the caller's customer data (home_nav_customer.cc).
  void openHistory();
  void openReport();
  void openCallInfo();
  void openDnc();
  void openRamalDid();
  void openCampaigns();
  void openSchedule();
  void openAddContact();
  Task<void> openWhatsapp();
  Task<void> openCustomerRegister();
  Task<void> openCustomerDetails(CurrentCall call);

  AppConfig& config;
  QuoltApi& api;
  AuthResult session;
  const std::string agent;  // the session's agent number as text
  Options options_;

  std::unique_ptr<EccpClient> eccp;
  std::optional<int> statusSubscription;
  std::optional<int> healthSubscription;
  RepeatingTimer pollTimer;
  RepeatingTimer perfTimer;
  bool started_ = false;

  // A form load's answer counts only while formSeq_ is the one it started
  // with: another load, or a save that cleared the form, moves it on.
  unsigned formSeq_ = 0;
  // Changes whenever the form's fields must be built again (not on typing).
  unsigned formShape_ = 0;

  // Widgets. The skeleton lives as long as the screen; the call panel and the
  // form section are built again when what they show changes.
  TitleBar titleBar_{""};
  IconButton* infoButton_ = nullptr;
  IconButton* scriptButton_ = nullptr;
  IconButton* scheduleButton_ = nullptr;
  IconButton* newCallButton_ = nullptr;
  IconButton* menuButton_ = nullptr;
  Gtk::Box body_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box scriptSlot_{Gtk::ORIENTATION_VERTICAL, 0};  // the script panel, when open
  Gtk::Box statusBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box statusDot_;
  Gtk::Label statusText_;
  Gtk::Image channelIcon_;
  Gtk::Box perfStrip_{Gtk::ORIENTATION_HORIZONTAL, 0};
  std::unique_ptr<StatTile> hmsTile_, answeredTile_, totalTile_;
  Gtk::Label pauseBanner_;
  Gtk::Label waiting_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box callSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box formSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box actionBar_{Gtk::ORIENTATION_HORIZONTAL, 12};
  ActionButton pauseButton_{"Pausar", ButtonStyle::Filled, "media-playback-pause-symbolic", "home.pause"};
  ActionButton encerrarButton_{"Encerrar", ButtonStyle::DangerOutlined, "system-log-out-symbolic",
                               "home.encerrar"};

  // What the call panel and the form section were last built from.
  std::optional<CurrentCall> drawnCall_;
  double drawnScale_ = 0;
  bool callDrawn_ = false;
  unsigned drawnFormShape_ = ~0u;
  ActionButton* hangupButton_ = nullptr;
  ActionButton* transferButton_ = nullptr;
  ActionButton* saveButton_ = nullptr;

  // What the script panel was last built from.
  struct ScriptView {
    bool open = false, loading = false;
    std::optional<std::string> script, campaign;
    bool operator==(const ScriptView&) const = default;
  };
  std::optional<ScriptView> drawnScript_;
  unsigned scriptSeq_ = 0;  // the script load whose answer is awaited
  unsigned callSeq_ = 0;    // the call read whose answer counts (polls and statuses overlap)
  unsigned pendingSeq_ = 0;
  unsigned perfSeq_ = 0;
  // Where the window was before the script panel widened it.
  std::optional<Rect> frameBeforeScript_;

  // Running durations: since when the call and the pause are shown, and the
  // server's "Logado hoje" with the moment it came.
  using TimePoint = std::chrono::steady_clock::time_point;
  RepeatingTimer clock_;
  ClockLabel elapsed_;
  std::optional<TimePoint> callSince_, pauseSince_, hmsAt_;
  std::optional<long long> clockCall_;
  long long hmsSeconds_ = 0;
  std::string hmsFrom_;
  sigc::connection keys_;
};

}  // namespace quolt
