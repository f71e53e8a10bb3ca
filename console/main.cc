// The console's entry point and outermost frame: start-up order, single
// instance, window set-up, the root application with its theme, Esc and tray.
#include "main.h"

#include "core/admin_presets.h"
#include "core/app_config.h"
#include "core/single_instance.h"
#include "core/theme.h"
#include "core/window_util.h"
#include "platform/gtk_view.h"
#include "platform/secret_store.h"
#include "screens/signin/splash_screen.h"
#include "ui/after_frame.h"
#include "ui/assets.h"
#include "ui/page_stack.h"
#include "ui/theme_css.h"

namespace quolt {

QuoltApp::QuoltApp(QuoltView* view, AppConfig& config, std::optional<AuthResult> session)
    : view_(view), config_(config) {
  // Follows appThemeColor from here on; the splash completes it once its
  // first frame is on screen.
  installThemeForFirstPage();
  stack_ = Gtk::manage(new PageStack());
  stack_->set_name("app.root");

  stack_->replace(std::make_unique<SplashScreen>(config_, std::move(session)));
  stack_->show_all();
  gtk_container_add(GTK_CONTAINER(view_), GTK_WIDGET(stack_->gobj()));

  // Esc reaches the stack wherever the focus is; repeats count too.
  if (GtkWindow* window = viewWindow(view_))
    keyHandler_ = g_signal_connect(window, "key-press-event", G_CALLBACK(&QuoltApp::onKey), this);

  mount();
}

QuoltApp::~QuoltApp() {
  auto& s = platformServices();
  if (s.windowManager) s.windowManager->setCloseListener(nullptr);
  if (s.tray) s.tray->setListener(nullptr);
  if (GtkWindow* window = viewWindow(view_); window && keyHandler_)
    g_signal_handler_disconnect(window, keyHandler_);
}

void QuoltApp::mount() {
  auto& s = platformServices();
  if (s.windowManager)
    s.windowManager->setCloseListener([] {
      auto wm = platformServices().windowManager;
      // The process and its tray icon stay; only "Sair" ends it.
      if (wm && wm->isPreventClose()) wm->hide();
    });
  if (s.tray) s.tray->setListener([](const std::string& key) { onTrayClick(key); });
  // After the first frame is on screen, not merely ready: the tray's
  // libraries load in their own time.
  whenFirstFrame(view_, [this] {
    afterNextFrame(*stack_, [this] {
      setWindowIcon();
      initTray();
    });
  });
}

void QuoltApp::setWindowIcon() {
  // After the first frame: decoding the picture is not on the way to it.
  // Docks and window switchers read it as _NET_WM_ICON; an installation
  // without the picture keeps the theme's icon.
  if (GtkWindow* window = viewWindow(view_))
    gtk_window_set_icon_from_file(window, assetPath("app_icon.png").c_str(), nullptr);
}

void QuoltApp::initTray() {
  auto tray = platformServices().tray;
  if (!tray) return;
  try {
    if (!tray->setIcon(assetPath("app_icon.png"))) return;
    if (!tray->setToolTip("QUOLT CALLCENTER")) return;
    tray->setMenu({{"show", "normal", "Mostrar", false},
                   {"", "separator", "", false},
                   {"exit", "normal", "Sair", false}});
  } catch (...) {
    // Without a tray the console still runs; closing still hides.
  }
}

void QuoltApp::onTrayClick(const std::string& key) {
  auto& s = platformServices();
  if (key == "show") {
    if (s.windowManager) {
      s.windowManager->show();
      s.windowManager->focus();
    }
  } else if (key == "exit") {
    if (s.tray) s.tray->remove();
    if (s.windowManager) {
      s.windowManager->setPreventClose(false);
      s.windowManager->destroy();
      s.windowManager->quit(0);
    }
  }
}

gboolean QuoltApp::onKey(GtkWidget*, GdkEventKey* event, gpointer self) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != 0) return FALSE;
  auto* app = static_cast<QuoltApp*>(self);
  if (app->stack_) app->stack_->maybePop();
  return TRUE;
}

// ---------------------------------------------------------------------------

namespace {

struct ShellState {
  std::unique_ptr<AppConfig> config;
  std::unique_ptr<QuoltApp> app;
};

ShellState& shell() {
  static ShellState s;
  return s;
}

void applyWindowOptions() {
  auto wm = platformServices().windowManager;
  if (!wm) return;
  wm->setSize(430, 700);
  wm->center();
  wm->setTitle("QUOLT CALLCENTER");
  // Ready: from here a close request goes to the close handler.
  wm->setTitle("QUOLT CALLCENTER");
  wm->setPreventClose(true);
  wm->show();
  wm->focus();
}

Task<void> runMain(QuoltView* view) {
  // The launcher is a plain GTK program: bring up the C++ binding first.
  Gtk::Main::init_gtkmm_internals();
  auto& services = platformServices();
  services = viewHost(view).services;

  if (!co_await claimSingleInstance(popWindowToFront)) {
    if (services.windowManager) services.windowManager->quit(0);
    co_return;
  }

  if (services.windowManager) services.windowManager->waitUntilReadyToShow(applyWindowOptions);

  auto store = services.secureStore ? services.secureStore : std::make_shared<MemoryStore>();
  shell().config = std::make_unique<AppConfig>(store);
  AppConfig& config = *shell().config;
  co_await config.load();
  co_await applyAdminPresets(config);
  appThemeColor().set(colorForKey(config.themeColorName));

  std::optional<AuthResult> session;
  if (config.isConfigured()) session = co_await config.loadSession();

  shell().app = std::make_unique<QuoltApp>(view, config, std::move(session));
  // The root application lives as long as the view it draws into.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { shell().app.reset(); }), nullptr);
  // The first page is built: the launcher may show the window.
  Glib::signal_idle().connect_once([view] { emitFirstFrame(view); });
}

}  // namespace

void consoleMain(QuoltView* view, std::vector<std::string> args) {
  // The console takes no arguments; they are kept only so tests can see them arrive.
  lastEntryArguments() = std::move(args);
  spawnDetached(runMain(view));
}

std::vector<std::string>& lastEntryArguments() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace quolt
