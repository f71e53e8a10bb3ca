// The tray icon and its menu over Ayatana AppIndicator (StatusNotifier).
// Built as its own module, loaded after the first frame (see gtk_services.cc).
#include <gmodule.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/services.h"

namespace quolt {
namespace {

// Indicator and menu are made together by the first setIcon() that finds its file, and dropped
// together by remove(). Outside that span setToolTip() and setMenu() return false. A setIcon()
// after remove() starts again with an empty menu, so the entries must be set anew; onClick_
// survives.
class AyatanaTray : public Tray {
 public:
  ~AyatanaTray() override { remove(); }

  bool setIcon(const std::string& assetPath) override {
    const std::string& path = assetPath;  // absolute, from the caller
    // Tested first, so a missing file leaves an icon already on show untouched.
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return false;
    if (!indicator_) {
      indicator_ = app_indicator_new("quolt_pabx_desktop", path.c_str(),
                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      if (!indicator_) return false;
      // Without a menu an indicator is never shown; an empty one holds its place.
      menu_ = GTK_MENU(gtk_menu_new());
      // A new menu's reference is floating; sinking it makes this class an owner, which the unref
      // in remove() relies on.
      g_object_ref_sink(menu_);
      app_indicator_set_menu(indicator_, menu_);
    } else {
      app_indicator_set_icon_full(indicator_, path.c_str(), "QUOLT CALLCENTER");
    }
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  bool setToolTip(const std::string& text) override {
    if (!indicator_) return false;
    // StatusNotifier hosts show the title as the tooltip.
    app_indicator_set_title(indicator_, text.c_str());
    return true;
  }

  bool setMenu(const std::vector<TrayEntry>& entries) override {
    if (!indicator_ || !menu_) return false;
    gtk_container_foreach(GTK_CONTAINER(menu_), [](GtkWidget* w, gpointer) { gtk_widget_destroy(w); }, nullptr);
    for (auto& e : entries) {
      GtkWidget* item;
      if (e.kind == "separator") {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_label(e.label.c_str());
        // The item carries its own copy of the key, since `entries` need not outlive this call;
        // g_free runs when the item is destroyed.
        g_object_set_data_full(G_OBJECT(item), "quolt-key", g_strdup(e.key.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&AyatanaTray::onActivate), this);
      }
      gtk_widget_set_sensitive(item, !e.disabled);
      gtk_widget_show(item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    app_indicator_set_menu(indicator_, menu_);
    return true;
  }

  void remove() override {
    if (indicator_) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    }
    if (menu_) {
      // Destroying the menu takes its items along, and with them the handlers that hold a bare
      // `this`. The reference from setIcon() keeps menu_ valid until the unref.
      gtk_widget_destroy(GTK_WIDGET(menu_));
      g_object_unref(menu_);
      menu_ = nullptr;
    }
  }

  void setListener(std::function<void(const std::string&)> onClick) override { onClick_ = std::move(onClick); }

  GtkMenu* menu() { return menu_; }

 private:
  static void onActivate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<AyatanaTray*>(self);
    const char* key = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quolt-key"));
    if (tray->onClick_ && key) {
      auto cb = tray->onClick_;  // the click may remove the tray
      // The key becomes a std::string before the listener runs, so a listener that rebuilds the
      // menu, freeing the item's copy, still has its argument.
      cb(key);
    }
  }

  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::function<void(const std::string&)> onClick_;
};

}  // namespace
}  // namespace quolt

extern "C" G_MODULE_EXPORT quolt::Tray* quolt_tray_new() { return new quolt::AyatanaTray(); }
// The cast is unchecked: `tray` must come from quolt_tray_new().
extern "C" G_MODULE_EXPORT GtkMenu* quolt_tray_menu(quolt::Tray* tray) {
  return static_cast<quolt::AyatanaTray*>(tray)->menu();
}
