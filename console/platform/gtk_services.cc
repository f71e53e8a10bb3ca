#include "platform/gtk_services.h"

#include <libayatana-appindicator/app-indicator.h>

#include "core/paths.h"
#include "platform/gtk_view.h"

namespace quolt {

namespace {

class GtkDisplayGeometry : public DisplayGeometry {
 public:
  explicit GtkDisplayGeometry(QuoltView* view) : view_(view) {}

  std::vector<Rect> displays() override {
    std::vector<Rect> out;
    GdkDisplay* d = display();
    if (!d) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      GdkRectangle r;
      gdk_monitor_get_workarea(gdk_display_get_monitor(d, i), &r);
      out.push_back({r.x, r.y, r.width, r.height});
    }
    return out;
  }

  std::optional<Rect> primary() override {
    GdkDisplay* d = display();
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    return Rect{r.x, r.y, r.width, r.height};
  }

  std::optional<std::pair<int, int>> pointer() override {
    GdkDisplay* d = display();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* dev = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!dev) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(dev, nullptr, &x, &y);
    return std::make_pair(x, y);
  }

 private:
  GdkDisplay* display() { return gtk_widget_get_display(GTK_WIDGET(view_)); }
  QuoltView* view_;
};

class GtkWindowManager : public WindowManager {
 public:
  GtkWindowManager(QuoltView* view, std::shared_ptr<DisplayGeometry> displays)
      : view_(view), displays_(std::move(displays)) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  ~GtkWindowManager() override {
    if (window_) {
      if (deleteHandler_) g_signal_handler_disconnect(window_, deleteHandler_);
      g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
    if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }

  void waitUntilReadyToShow(std::function<void()> ready) override {
    if (!view_) return;
    whenFirstFrame(view_, [this, ready = std::move(ready)] {
      if (GtkWindow* w = window()) {
        // A window restored from an earlier state must come back plain.
        gtk_window_unfullscreen(w);
        gtk_window_unmaximize(w);
        gtk_window_deiconify(w);
      }
      ready();
    });
  }

  void setSize(int width, int height) override {
    if (GtkWindow* w = window()) {
      gtk_window_set_default_size(w, width, height);
      gtk_window_resize(w, width, height);
    }
  }

  void center() override {
    GtkWindow* w = window();
    if (!w || !displays_) return;
    std::optional<Rect> area;
    if (auto p = displays_->pointer())
      for (auto& r : displays_->displays())
        if (r.contains(p->first, p->second)) area = r;
    if (!area) area = displays_->primary();
    if (!area) return;
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_move(w, area->x + (area->width - width) / 2, area->y + (area->height - height) / 2);
  }

  void setTitle(const std::string& title) override {
    if (GtkWindow* w = window()) {
      gtk_window_set_title(w, title.c_str());
      // The launcher may have installed a header bar: keep its title in step.
      if (GtkWidget* bar = gtk_window_get_titlebar(w); bar && GTK_IS_HEADER_BAR(bar))
        gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
    }
  }

  void show() override {
    if (GtkWindow* w = window()) {
      gtk_widget_show(GTK_WIDGET(w));
      // present() also maps a window that was unmapped behind GTK's back.
      gtk_window_present(w);
    }
  }

  void hide() override {
    if (GtkWindow* w = window()) gtk_widget_hide(GTK_WIDGET(w));
  }

  void focus() override {
    if (GtkWindow* w = window()) gtk_window_present_with_time(w, GDK_CURRENT_TIME);
  }

  void destroy() override {
    if (GtkWindow* w = window()) gtk_widget_destroy(GTK_WIDGET(w));
  }

  bool isVisible() override {
    GtkWindow* w = window();
    return w && gtk_widget_get_visible(GTK_WIDGET(w));
  }

  void setPreventClose(bool on) override {
    preventClose_ = on;
    GtkWindow* w = window();
    if (w && !deleteHandler_) {
      window_ = w;
      g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
      deleteHandler_ = g_signal_connect(w, "delete-event", G_CALLBACK(&GtkWindowManager::onDelete), this);
    }
  }

  bool isPreventClose() override { return preventClose_; }

  void setCloseListener(std::function<void()> onClose) override { onClose_ = std::move(onClose); }

  void quit(int status) override {
    // The launcher's run returns 0 once the application quits; any other
    // status has to end the process directly.
    GApplication* app = g_application_get_default();
    if (app && status == 0) g_application_quit(app);
    else exit(status);
  }

 private:
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* wm = static_cast<GtkWindowManager*>(self);
    if (!wm->preventClose_) return FALSE;
    if (wm->onClose_) wm->onClose_();
    return TRUE;
  }
  GtkWindow* window() { return view_ ? viewWindow(view_) : nullptr; }

  QuoltView* view_;
  std::shared_ptr<DisplayGeometry> displays_;
  GtkWindow* window_ = nullptr;
  gulong deleteHandler_ = 0;
  bool preventClose_ = false;
  std::function<void()> onClose_;
};

class AyatanaTray : public Tray {
 public:
  ~AyatanaTray() override { remove(); }

  bool setIcon(const std::string& assetPath) override {
    std::string path = assetPath;
    if (!g_path_is_absolute(path.c_str())) path = executableDir() + "/" + path;
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return false;
    if (!indicator_) {
      indicator_ = app_indicator_new("quolt_pabx_desktop", path.c_str(),
                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      if (!indicator_) return false;
      // Without a menu an indicator is never shown; an empty one holds its place.
      menu_ = GTK_MENU(gtk_menu_new());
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
      cb(key);
    }
  }

  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::function<void(const std::string&)> onClick_;
};

class GioUrlOpener : public UrlOpener {
 public:
  explicit GioUrlOpener(QuoltView* view) : view_(view) {}
  bool open(const std::string& url) override {
    GError* err = nullptr;
    bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
    if (err) g_error_free(err);
    (void)view_;
    return ok;
  }

 private:
  QuoltView* view_;
};

}  // namespace

std::shared_ptr<DisplayGeometry> makeDisplayGeometry(QuoltView* view) {
  return std::make_shared<GtkDisplayGeometry>(view);
}
std::shared_ptr<WindowManager> makeWindowManager(QuoltView* view, std::shared_ptr<DisplayGeometry> displays) {
  return std::make_shared<GtkWindowManager>(view, std::move(displays));
}
std::shared_ptr<Tray> makeTray() { return std::make_shared<AyatanaTray>(); }
std::shared_ptr<UrlOpener> makeUrlOpener(QuoltView* view) { return std::make_shared<GioUrlOpener>(view); }

GtkMenu* trayMenuForTests(Tray& tray) {
  auto* t = dynamic_cast<AyatanaTray*>(&tray);
  return t ? t->menu() : nullptr;
}

}  // namespace quolt
