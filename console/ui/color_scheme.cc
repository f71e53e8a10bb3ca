/*
 * Decides between dark and light from the settings portal and GTK's settings, and reports changes
 * to one callback. followColorScheme() takes a first answer from GTK alone, then asks for the
 * session bus; onBus() subscribes to portal changes and requests the current value. Replies and
 * signals store their part in the shared Watch and call update(), which combines everything again
 * and calls back only when the answer differs.
 */
#include "ui/color_scheme.h"

#include <gtkmm.h>

#include <cstdlib>

namespace quolt {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct Watch {
  std::function<void(bool)> changed;
  // Empty until the portal answers, and again if it sends something that is not an unsigned
  // number.
  std::optional<unsigned> portal;
  // Kept apart from the live GTK property, which update() overwrites to match the portal.
  bool gtkDark = false;  // the desktop's own setting, before we touch it
  bool writing = false;  // our own write of the setting is not the desktop's
  bool dark = false;
  GDBusConnection* bus = nullptr;
};

Watch& watch() {
  static Watch w;
  return w;
}

std::string envTheme() {
  const char* v = std::getenv("GTK_THEME");
  return v ? v : "";
}

std::string settingsThemeName() {
  auto settings = Gtk::Settings::get_default();
  return settings ? std::string(settings->property_gtk_theme_name().get_value()) : "";
}

// Run after any input changes. The result is stored before the callback runs, so
// desktopPrefersDark() already gives the new answer inside it.
void update() {
  auto& w = watch();
  bool dark = schemeIsDark(w.portal, w.gtkDark, settingsThemeName(), envTheme());
  // A stated desktop scheme also turns the theme's own widgets (scroll bars,
  // tooltips, menus) to the matching variant.
  if (w.portal && *w.portal != 0)
    if (auto settings = Gtk::Settings::get_default();
        settings && settings->property_gtk_application_prefer_dark_theme().get_value() != dark) {
      // The property's change handler runs during the assignment; the flag stops it from recording
      // our value in gtkDark and calling update() again.
      w.writing = true;
      settings->property_gtk_application_prefer_dark_theme() = dark;
      w.writing = false;
    }
  if (dark == w.dark) return;
  w.dark = dark;
  if (w.changed) w.changed(dark);
}

// The scheme inside a Read/ReadOne reply or a SettingChanged value: a "u",
// possibly wrapped in variants.
std::optional<unsigned> schemeOf(GVariant* v) {
  // Takes over the caller's reference. Each round gets a reference to the inner value before
  // releasing the outer one, so a number wrapped twice is reached in two rounds.
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<unsigned> out;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  if (v) g_variant_unref(v);
  return out;
}

void onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                      gpointer) {
  const char *ns = nullptr, *key = nullptr;
  GVariant* value = nullptr;
  // The "&s" strings are borrowed from params and must not be freed; "v" gives a new reference,
  // which schemeOf() or the other branch releases.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::string(ns) == kAppearance && std::string(key) == "color-scheme") {
    watch().portal = schemeOf(value);
    update();
  } else if (value) {
    g_variant_unref(value);
  }
}

void onRead(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    g_clear_error(&error);  // no portal: GTK's settings decide
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  watch().portal = schemeOf(value);
  update();
}

void onBus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;
  watch().bus = bus;  // kept for the life of the process, as the subscription is
  // Subscribed before the first read is sent, so a change made while the reply is under way is not
  // missed.
  g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance,
                                     G_DBUS_SIGNAL_FLAGS_NONE, onSettingChanged, nullptr, nullptr);
  // A desktop without a running portal answers at once with an error rather
  // than starting one.
  g_dbus_connection_call(bus, kPortal, kPortalPath, kSettings, "Read",
                         g_variant_new("(ss)", kAppearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, onRead, nullptr);
}

}  // namespace

bool schemeIsDark(std::optional<unsigned> portalScheme, bool gtkPrefersDark, const std::string& gtkThemeName,
                  const std::string& gtkThemeEnv) {
  // Only 1 and 2 outrank GTK. With 0 or no answer, any one dark sign is enough: a theme name
  // ending in "-dark" gives true even when gtkPrefersDark is false.
  if (portalScheme && *portalScheme == 1) return true;
  if (portalScheme && *portalScheme == 2) return false;
  return gtkPrefersDark || endsWith(gtkThemeName, ":dark") || endsWith(gtkThemeName, "-dark") ||
         endsWith(gtkThemeEnv, ":dark");
}

void followColorScheme(std::function<void(bool dark)> changed) {
  auto& w = watch();
  // An empty callback marks the first call; later calls only replace the callback, so handlers and
  // the bus request are not set up twice.
  bool first = !w.changed;
  w.changed = std::move(changed);
  if (!first) return;
  if (auto settings = Gtk::Settings::get_default()) {
    w.gtkDark = settings->property_gtk_application_prefer_dark_theme().get_value();
    settings->property_gtk_application_prefer_dark_theme().signal_changed().connect([] {
      auto& w = watch();
      if (w.writing) return;
      w.gtkDark = Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme().get_value();
      update();
    });
    settings->property_gtk_theme_name().signal_changed().connect([] { update(); });
  }
  // Set without running the callback: the caller reads the starting answer from
  // desktopPrefersDark(), and only later differences are reported.
  w.dark = schemeIsDark(std::nullopt, w.gtkDark, settingsThemeName(), envTheme());
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, nullptr);
}

bool desktopPrefersDark() { return watch().dark; }

}  // namespace quolt
