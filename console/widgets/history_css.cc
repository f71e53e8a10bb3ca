/*
 * Adds the style rules for the player button, the call strip and the report to the default screen,
 * once per process. The fixed rules are joined by a generated set for each tone, and their colours
 * are named ones that the theme's own style sheet has to define.
 */
#include "widgets/history_css.h"

#include <gtkmm.h>

namespace quolt {

namespace {

// The report's six figure colours: tile tint, border, icon and value.
constexpr const char* kCss = R"CSS(
button.player-play { background-image: none; background-color: @q_primary; color: @q_on_primary;
  border-radius: 999px; min-width: 56px; min-height: 56px; padding: 0; box-shadow: none; border: none; }
button.player-play image { color: @q_on_primary; }
button.player-play:focus { outline-color: alpha(@q_on_primary, 0.7); }
.callinfo-strip { background-color: alpha(@q_primary, 0.08); padding: 8px 16px; }
.history-field-key { color: @q_on_surface_variant; }
.report-name { font-size: 1.4em; font-weight: bold; }
.report-tile { border-radius: 14px; padding: 10px 12px; border: 1px solid transparent; }
.report-tile-value { font-size: 1.3em; font-weight: bold; }
.report-bar { min-height: 4px; border-radius: 2px; }
.report-bar-track { background-color: alpha(@q_outline_variant, 0.5); min-height: 4px; border-radius: 2px; }
)CSS";

// The figure tones, as the theme defines them for the palette in use.
constexpr const char* kTones[] = {"blue", "green", "teal", "indigo", "orange", "purple"};

}  // namespace

void installHistoryCss() {
  static Glib::RefPtr<Gtk::CssProvider> provider;
  // Later calls end here. Without a screen the provider stays null, so a call made once a display
  // exists still installs the rules.
  if (provider) return;
  auto screen = Gdk::Screen::get_default();
  if (!screen) return;
  std::string css = kCss;
  for (const char* tone : kTones) {
    // For "blue", the class is tone-blue and the colour @q_tone_blue, so a new tone needs both an
    // entry in kTones and a colour in the theme.
    std::string n = tone, c = "@q_tone_" + n;
    css += ".report-tile.tone-" + n + " { background-color: alpha(" + c + ", 0.08); border-color: alpha(" +
           c + ", 0.25); }\n";
    css += ".tone-" + n + " image, .tone-" + n + " .report-tile-value { color: " + c + "; }\n";
    css += ".report-bar.tone-" + n + " { background-color: " + c + "; }\n";
    css += ".report-bar-area.tone-" + n + " { color: " + c + "; }\n";  // the share bars draw in it
    // Covers an icon that carries the tone class itself; the earlier rule reaches only icons
    // inside such a widget.
    css += "image.tone-" + n + " { color: " + c + "; }\n";
  }
  provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(css);
  } catch (const Glib::Error& e) {
    // A parse error is only logged: the provider is still added below, and as it is now set, no
    // later call tries again.
    g_warning("history CSS rejected: %s", e.what().c_str());
  }
  // One step above the theme's application priority, so these rules win where both set the same
  // property.
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace quolt
