/*
 * Shows the brand, then picks the first page to work with. The constructor builds only what the
 * first frame needs and starts go() after that frame; go() waits, completes the theme, creates the
 * shared API client and replaces this page. That order matters, since the next page takes a
 * reference to the client and needs the full styles.
 */
#include "screens/signin/splash_screen.h"

#include "screens/signin/config_screen.h"
#include "screens/signin/connect_screen.h"
#include "screens/signin/login_screen.h"
#include "ui/after_frame.h"
#include "ui/assets.h"
#include "ui/page_stack.h"
#include "ui/preload.h"
#include "ui/theme_css.h"

namespace quolt {

namespace {

// Never destroyed: screens and late completions may refer to it until the
// process ends.
QuoltApi*& apiSlot() {
  // Handed out by reference, so that createSharedApi() can set the same pointer that sharedApi()
  // reads.
  static QuoltApi* api = nullptr;
  return api;
}

QuoltApi& createSharedApi(AppConfig& config) {
  // Only a test starts a second splash; the previous client goes with it.
  delete apiSlot();
  apiSlot() = new QuoltApi(config);
  return *apiSlot();
}

}  // namespace

QuoltApi* sharedApi() { return apiSlot(); }

SplashScreen::SplashScreen(AppConfig& cfg, std::optional<AuthResult> s) : config(cfg), session(std::move(s)) {
  set_name("splash");
  get_style_context()->add_class("q-splash");

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_vexpand(true);

  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  card->get_style_context()->add_class("q-splash-card");
  card->set_halign(Gtk::ALIGN_CENTER);
  card->set_margin_bottom(10);
  Gtk::Widget* logo = nullptr;
  try {
    auto pixbuf = takePreloadedLogo();
    // Without a preloaded image the file is read here. A height of -1 with the aspect ratio kept
    // lets the width alone set the scale.
    if (!pixbuf) pixbuf = Gdk::Pixbuf::create_from_file(assetPath(kSplashLogo), kSplashLogoWidth, -1, true);
    logo = Gtk::make_managed<StillImage>(trimSides(pixbuf));
  } catch (const Glib::Error&) {
    // A logo that cannot be loaded must not stop the start, so a themed icon takes its place under
    // the same widget name.
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("audio-headset-symbolic", Gtk::ICON_SIZE_DIALOG);
    icon->set_pixel_size(90);
    icon->get_style_context()->add_class("q-primary-icon");
    logo = icon;
  }
  logo->set_name("splash.logo");
  card->pack_start(*logo, Gtk::PACK_SHRINK);
  column->pack_start(*card, Gtk::PACK_SHRINK);

  auto* title = Gtk::make_managed<Gtk::Label>("QUOLT CALLCENTER");
  title->get_style_context()->add_class("q-splash-title");
  auto* subtitle = Gtk::make_managed<Gtk::Label>("Console do Agente");
  subtitle->get_style_context()->add_class("q-splash-subtitle");
  // Drawn, not an icon: the first frame must not wait for the SVG loader.
  auto* spinner = Gtk::make_managed<ProgressRing>(24);
  spinner->set_name("splash.progress");
  spinner->get_style_context()->add_class("q-splash-progress");
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_margin_top(18);
  column->pack_start(*title, Gtk::PACK_SHRINK);
  column->pack_start(*subtitle, Gtk::PACK_SHRINK);
  column->pack_start(*spinner, Gtk::PACK_SHRINK);
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();

  // The delay in go() thus begins once the brand has been drawn, not while the window is still
  // being prepared.
  afterNextFrame(*this, [this] { spawn(go()); });
}

Task<void> SplashScreen::go() {
  co_await sleepFor(delay);
  completeTheme();  // the next page needs all of it
  QuoltApi& api = createSharedApi(config);
  std::unique_ptr<Page> next;
  // Configuration comes before the session: without it a remembered user cannot connect anywhere.
  // In that case the session is not passed on, and the settings page leads to login.
  if (!config.isConfigured())
    next = std::make_unique<ConfigScreen>(config, api, true);
  else if (!session)
    next = std::make_unique<LoginScreen>(config, api);
  else
    next = std::make_unique<ConnectScreen>(config, api, *session);
  stack()->replace(std::move(next));  // this page is gone from here on
}

}  // namespace quolt
