/*
 * Puts the platform interfaces for displays, window, tray and links on GTK, GDK and GIO, with
 * factories that hand them out as shared pointers. The window manager finds its GtkWindow through
 * the view on each call, so its window operations do nothing once the view is gone, and it asks
 * the display geometry where to centre. The tray is a front that forwards to a module loaded by
 * the first setIcon(); until then it only remembers the click listener.
 */
#include "platform/gtk_services.h"

#include <gmodule.h>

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
    // A display may name no primary monitor; the first one then stands in, and nullopt is left for
    // a display without monitors.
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
    // These are root coordinates, the same space as the work areas, so center() can compare the
    // two directly.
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
    // GObject sets view_ to null when the view is finalised, which turns window() null and the
    // methods built on it into no-ops.
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  ~GtkWindowManager() override {
    if (window_) {
      // The handler's data is `this`, and the weak pointers write into this object's fields; both
      // must be undone while the view or window outlives it.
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
      // Runs even if no window was found; only a view already gone at the call drops `ready`.
      ready();
    });
  }

  void setSize(int width, int height) override {
    if (GtkWindow* w = window()) {
      // The default size counts for a window not yet shown, the resize for one that already is.
      gtk_window_set_default_size(w, width, height);
      gtk_window_resize(w, width, height);
    }
  }

  std::optional<Rect> frame() override {
    GtkWindow* w = window();
    if (!w) return std::nullopt;
    Rect r;
    gtk_window_get_position(w, &r.x, &r.y);
    gtk_window_get_size(w, &r.width, &r.height);
    return r;
  }

  void moveTo(int x, int y) override {
    if (GtkWindow* w = window()) gtk_window_move(w, x, y);
  }

  // Prefers the work area under the pointer, then the primary one; with neither, the window stays
  // where it is.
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
    // For an area at x 1920, 1920 wide, and a window 800 wide: 1920 + (1920 - 800) / 2 = 2480. A
    // window larger than the area starts before its edge.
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
    // The handler is connected once, by the first call that finds a window, and then reads the
    // flag at each close. A call made before there is a window only stores the flag; a later call
    // has to connect.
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
    // Returning TRUE keeps GTK from destroying the window, so what a close request does is left to
    // the listener; FALSE above lets the default go ahead.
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

// The tray lives in its own module: the indicator libraries it needs are
// many, and nothing of them is wanted before the first frame.
class LazyTray : public Tray {
 public:
  // The only call that loads the module. The others act on impl_ if it exists, so an icon has to
  // be set before a tooltip or menu can take.
  bool setIcon(const std::string& assetPath) override { return load() && impl_->setIcon(assetPath); }
  bool setToolTip(const std::string& text) override { return impl_ && impl_->setToolTip(text); }
  bool setMenu(const std::vector<TrayEntry>& entries) override { return impl_ && impl_->setMenu(entries); }
  void remove() override {
    if (impl_) impl_->remove();
  }
  void setListener(std::function<void(const std::string&)> onClick) override {
    // Kept here as well, because it may be set before the module is loaded; load() then passes it
    // on.
    listener_ = std::move(onClick);
    if (impl_) impl_->setListener(listener_);
  }
  GtkMenu* menu() { return impl_ && menuOf_ ? menuOf_(impl_.get()) : nullptr; }

 private:
  bool load() {
    if (impl_) return true;
    if (triedLoading_) return false;
    // Set before the attempt, so a failed load is not repeated: later setIcon() calls return false
    // at once.
    triedLoading_ = true;
    std::string path = executableDir() + "/lib/libquolt_tray.so";
    // On success the module is never closed, since the code of impl_, its destructor included,
    // lives in it.
    GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
    if (!module) return false;  // no tray: the console runs on without it
    gpointer make = nullptr, menu = nullptr;
    // Both symbols are required before anything is created, so impl_ never exists without menuOf_.
    if (!g_module_symbol(module, "quolt_tray_new", &make) || !g_module_symbol(module, "quolt_tray_menu", &menu)) {
      g_module_close(module);
      return false;
    }
    impl_.reset(reinterpret_cast<Tray* (*)()>(make)());
    // The casts must match the extern "C" signatures in the tray module; nothing checks them.
    menuOf_ = reinterpret_cast<GtkMenu* (*)(Tray*)>(menu);
    impl_->setListener(listener_);
    return true;
  }

  std::unique_ptr<Tray> impl_;
  GtkMenu* (*menuOf_)(Tray*) = nullptr;
  bool triedLoading_ = false;
  std::function<void(const std::string&)> listener_;
};

class GioUrlOpener : public UrlOpener {
 public:
  bool open(const std::string& url) override {
    GError* err = nullptr;
    // True means a handler for the link was launched, not that the page opened.
    bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
    if (err) g_error_free(err);
    return ok;
  }
};

}  // namespace

std::shared_ptr<DisplayGeometry> makeDisplayGeometry(QuoltView* view) {
  return std::make_shared<GtkDisplayGeometry>(view);
}
std::shared_ptr<WindowManager> makeWindowManager(QuoltView* view, std::shared_ptr<DisplayGeometry> displays) {
  return std::make_shared<GtkWindowManager>(view, std::move(displays));
}
std::shared_ptr<Tray> makeTray() { return std::make_shared<LazyTray>(); }
std::shared_ptr<UrlOpener> makeUrlOpener() { return std::make_shared<GioUrlOpener>(); }

GtkMenu* trayMenuForTests(Tray& tray) {
  // Null for another kind of Tray, and also for this one until its module is loaded and an icon
  // set.
  auto* t = dynamic_cast<LazyTray*>(&tray);
  return t ? t->menu() : nullptr;
}

}  // namespace quolt
