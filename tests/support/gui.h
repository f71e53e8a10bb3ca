// Helpers for tests that drive real GTK widgets under Xvfb (run them inside
// scripts/with-test-session). Clicks and keys go through the X server and
// GTK's own event handling, as a user's would; waits are bounded.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "ui/after_frame.h"

// From gdk/gdkx.h, without Xlib's macros (which clash with gtkmm).
extern "C" {
typedef struct _XDisplay Display;
Display* gdk_x11_display_get_xdisplay(GdkDisplay* display);
}

namespace quolt::test {

namespace detail {

// Input events that GTK has finished handling, by key code and by button.
// GDK holds input back while a frame is being drawn (between the frame
// clock's flush-events and resume-events phases, a frame apart at most), so
// an idle main loop does not mean that our keys and clicks were handled;
// these counts do.
struct HandledInput {
  std::map<unsigned, unsigned long> keyReleases;     // by hardware key code
  std::map<unsigned, unsigned long> buttonReleases;  // by button
};

inline HandledInput& handledInput() {
  static HandledInput counts;
  return counts;
}

// Counts each input event after GTK's own handling of it.
inline void tapInput() {
  static const bool done = [] {
    gdk_event_handler_set(
        [](GdkEvent* event, gpointer) {
          gtk_main_do_event(event);
          if (event->type == GDK_KEY_RELEASE)
            ++handledInput().keyReleases[event->key.hardware_keycode];
          else if (event->type == GDK_BUTTON_RELEASE)
            ++handledInput().buttonReleases[event->button.button];
        },
        nullptr, nullptr);
    return true;
  }();
  (void)done;
}

}  // namespace detail

// GTK and gtkmm, once per test binary.
inline void initGtk() {
  static const bool done = [] {
    if (!gtk_init_check(nullptr, nullptr)) {
      ADD_FAILURE() << "no display: run GUI tests inside scripts/with-test-session";
      return false;
    }
    Gtk::Main::init_gtkmm_internals();
    detail::tapInput();
    return true;
  }();
  (void)done;
}

// Waits (driving the main loop) until `cond` holds or `limit` passes.
inline bool waitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  return runUntil(cond, limit);
}

// Waits until `widget`'s window has drawn a frame after this call.
inline bool waitForFrame(Gtk::Widget& widget, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto drawn = std::make_shared<bool>(false);
  afterNextFrame(widget, [drawn] { *drawn = true; });
  return runUntil([drawn] { return *drawn; }, limit);
}

// Lets pending idle work (deferred destruction, resumed coroutines) run.
inline void drainLoop() {
  for (int i = 0; i < 50 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// Every descendant of `root` (internal children included), depth first.
inline void forEachWidget(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& fn) {
  fn(root);
  if (auto* c = dynamic_cast<Gtk::Container*>(&root)) {
    std::vector<Gtk::Widget*> children;
    gtk_container_forall(
        c->gobj(),
        [](GtkWidget* w, gpointer data) {
          static_cast<std::vector<Gtk::Widget*>*>(data)->push_back(Glib::wrap(w));
        },
        &children);
    for (auto* child : children) forEachWidget(*child, fn);
  }
}

// The first widget named `name` (set_name); with `mappedOnly`, only one that
// is on screen.
inline Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name, bool mappedOnly = true) {
  Gtk::Widget* found = nullptr;
  forEachWidget(root, [&](Gtk::Widget& w) {
    if (!found && w.get_name() == name && (!mappedOnly || w.get_mapped())) found = &w;
  });
  return found;
}

template <class T>
T* find(Gtk::Widget& root, const std::string& name, bool mappedOnly = true) {
  return dynamic_cast<T*>(findByName(root, name, mappedOnly));
}

// Texts of the labels on screen under `root`, in tree order.
inline std::vector<std::string> visibleTexts(Gtk::Widget& root) {
  std::vector<std::string> out;
  forEachWidget(root, [&](Gtk::Widget& w) {
    if (auto* l = dynamic_cast<Gtk::Label*>(&w); l && l->get_mapped() && !l->get_text().empty())
      out.push_back(l->get_text());
  });
  return out;
}

// The on-screen button that reads `text` (its label, or its tooltip for an
// icon-only button).
inline Gtk::Button* findButton(Gtk::Widget& root, const std::string& text) {
  Gtk::Button* found = nullptr;
  forEachWidget(root, [&](Gtk::Widget& w) {
    auto* b = dynamic_cast<Gtk::Button*>(&w);
    if (found || !b || !b->get_mapped()) return;
    if (b->get_tooltip_text() == text) found = b;
    forEachWidget(*b, [&](Gtk::Widget& inner) {
      if (auto* l = dynamic_cast<Gtk::Label*>(&inner); l && l->get_mapped() && l->get_text() == text)
        found = b;
    });
  });
  return found;
}

// Centre of `widget` in its toplevel's coordinates.
inline std::optional<std::pair<int, int>> centreInWindow(Gtk::Widget& widget) {
  Gtk::Widget* top = widget.get_toplevel();
  int x = 0, y = 0;
  if (!top || !widget.get_mapped() ||
      !widget.translate_coordinates(*top, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2,
                                    x, y))
    return std::nullopt;
  return std::make_pair(x, y);
}

namespace detail {

// The X server's XTEST extension: input that takes the same road as a real
// mouse and keyboard (XInput2 included). Loaded at run time so that the test
// binaries need no extra link flags.
struct XTest {
  using Motion = int (*)(Display*, int, int, int, unsigned long);
  using Button = int (*)(Display*, unsigned int, int, unsigned long);
  using Key = int (*)(Display*, unsigned int, int, unsigned long);
  Motion motion = nullptr;
  Button button = nullptr;
  Key key = nullptr;

  static const XTest& get() {
    static const XTest x = [] {
      XTest t;
      if (void* lib = dlopen("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL)) {
        t.motion = reinterpret_cast<Motion>(dlsym(lib, "XTestFakeMotionEvent"));
        t.button = reinterpret_cast<Button>(dlsym(lib, "XTestFakeButtonEvent"));
        t.key = reinterpret_cast<Key>(dlsym(lib, "XTestFakeKeyEvent"));
      }
      return t;
    }();
    return x;
  }
  bool ok() const { return motion && button && key; }
};

inline Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Test processes of one session share the display, its pointer and its
// keyboard (ctest runs cases in parallel): one input sequence at a time.
class InputLock {
 public:
  InputLock() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    std::string display = gdk_display_get_name(gdk_display_get_default());
    for (char& c : display)
      if (c == '/' || c == ':') c = '_';
    std::string path =
        std::string(dir && *dir ? dir : g_get_tmp_dir()) + "/quolt-gui-input" + display + ".lock";
    fd_ = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~InputLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  InputLock(const InputLock&) = delete;
  InputLock& operator=(const InputLock&) = delete;

 private:
  int fd_ = -1;
};

// Sends our queued requests to the X server and waits until GTK has handled
// the releases in `sent` (key code or button -> how many) on top of the
// `before` counts. Releases come last in a sequence, so everything sent
// before them has been handled too.
using Releases = std::map<unsigned, unsigned long>;
inline bool waitHandled(const Releases& counts, const Releases& before, const Releases& sent,
                        const std::string& what) {
  gdk_display_flush(gdk_display_get_default());
  auto at = [](const Releases& m, unsigned code) {
    auto it = m.find(code);
    return it == m.end() ? 0ul : it->second;
  };
  bool handled = runUntil(
      [&] {
        for (auto& [code, n] : sent)
          if (at(counts, code) < at(before, code) + n) return false;
        return true;
      },
      std::chrono::seconds(10));
  if (!handled)
    ADD_FAILURE() << what << " was not handled by this process within 10 s (did another window take the "
                  << "keyboard or the pointer?)";
  return handled;
}

// Puts `window` above the other test windows and gives it the keyboard. The
// server handles requests in order, so input sent after this goes to it.
inline void bringToFront(Gtk::Window& window) {
  if (auto w = window.get_window()) {
    w->raise();
    w->focus(GDK_CURRENT_TIME);
  }
}

inline bool movePointer(Gtk::Window& window, int x, int y) {
  auto& xt = XTest::get();
  int ox = 0, oy = 0;
  if (!xt.ok() || !window.get_window()) return false;
  window.get_window()->get_origin(ox, oy);
  xt.motion(xdisplay(), -1, ox + x, oy + y, 0);
  return true;
}

inline void button(bool press) { XTest::get().button(xdisplay(), 1, press, 0); }

// A release of the primary button, once GTK has handled it (and so the
// press and the pointer moves before it).
inline bool releaseButton(const std::string& what) {
  auto before = handledInput().buttonReleases;
  button(false);
  return waitHandled(handledInput().buttonReleases, before, {{1u, 1ul}}, what);
}

}  // namespace detail

// A press and release of the primary button at (x, y) of `window`, through
// the X server; returns once GTK has handled them.
inline bool clickAt(Gtk::Window& window, int x, int y) {
  detail::tapInput();
  detail::InputLock lock;
  detail::bringToFront(window);
  if (!detail::movePointer(window, x, y)) {
    ADD_FAILURE() << "no XTEST: run GUI tests inside scripts/with-test-session";
    return false;
  }
  detail::button(true);
  return detail::releaseButton("click at " + std::to_string(x) + "," + std::to_string(y));
}

// Clicks the centre of `widget`, as the user would, once it has been laid
// out and drawn.
inline bool click(Gtk::Widget& widget) {
  auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
  if (window) waitForFrame(*window);
  auto at = centreInWindow(widget);
  if (!window || !at) {
    ADD_FAILURE() << "click: widget '" << widget.get_name() << "' is not on screen";
    return false;
  }
  return clickAt(*window, at->first, at->second);
}

// Press at `from`, move in steps, release at `to` (window coordinates).
inline bool dragIn(Gtk::Window& window, std::pair<int, int> from, std::pair<int, int> to, int steps = 8) {
  detail::tapInput();
  detail::InputLock lock;
  detail::bringToFront(window);
  if (!detail::movePointer(window, from.first, from.second)) return false;
  detail::button(true);
  for (int i = 1; i <= steps; ++i)
    detail::movePointer(window, from.first + (to.first - from.first) * i / steps,
                        from.second + (to.second - from.second) * i / steps);
  return detail::releaseButton("drag");
}

// A key press and release (e.g. GDK_KEY_Escape) with `modifiers` (Shift,
// Control) through the X server, to `window` (GTK hands it to its focus).
inline bool pressKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers = GdkModifierType(0)) {
  detail::tapInput();
  detail::InputLock lock;
  detail::bringToFront(window);
  auto& xt = detail::XTest::get();
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  auto keycodeOf = [&](guint kv, int* level) -> unsigned {
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    unsigned code = 0;
    if (gdk_keymap_get_entries_for_keyval(keymap, kv, &keys, &n) && n > 0) {
      code = keys[0].keycode;
      if (level) *level = keys[0].level;
    }
    g_free(keys);
    return code;
  };
  int level = 0;
  unsigned code = keycodeOf(keyval, &level);
  if (!xt.ok() || !code) return false;
  std::vector<unsigned> mods;
  if ((modifiers & GDK_SHIFT_MASK) || level == 1) mods.push_back(keycodeOf(GDK_KEY_Shift_L, nullptr));
  if (modifiers & GDK_CONTROL_MASK) mods.push_back(keycodeOf(GDK_KEY_Control_L, nullptr));
  auto before = detail::handledInput().keyReleases;
  detail::Releases sent;
  for (unsigned m : mods) xt.key(detail::xdisplay(), m, true, 0);
  xt.key(detail::xdisplay(), code, true, 0);
  xt.key(detail::xdisplay(), code, false, 0);
  ++sent[code];
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) {
    xt.key(detail::xdisplay(), *it, false, 0);
    ++sent[*it];
  }
  const char* name = gdk_keyval_name(keyval);
  return detail::waitHandled(detail::handledInput().keyReleases, before, sent,
                             std::string("key ") + (name ? name : "?"));
}

// Focuses `input` and types `text` (ASCII) key by key. Moving the focus
// directly is safe: the keys sent before have all been handled.
inline bool type(Gtk::Widget& input, const std::string& text) {
  auto* window = dynamic_cast<Gtk::Window*>(input.get_toplevel());
  if (!window) return false;
  input.grab_focus();
  for (char c : text)
    if (!pressKey(*window, gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(c)))))
      return false;
  return true;
}

// Where screenshots go: $QUOLT_TEST_OUTPUT, else <build>/test-output.
inline std::string testOutputDir() {
  std::string dir;
  if (const char* env = std::getenv("QUOLT_TEST_OUTPUT"); env && *env)
    dir = env;
  else
#ifdef QUOLT_BUILD_DIR
    dir = std::string(QUOLT_BUILD_DIR) + "/test-output";
#else
    dir = "test-output";
#endif
  g_mkdir_with_parents(dir.c_str(), 0755);
  return dir;
}

// What the window shows, drawn by GTK into an image (other test windows on
// the same display cannot cover it).
inline Glib::RefPtr<Gdk::Pixbuf> capture(Gtk::Window& window) {
  int w = window.get_allocated_width(), h = window.get_allocated_height();
  if (!window.get_realized() || w <= 1 || h <= 1) return {};
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  surface->flush();
  return Gdk::Pixbuf::create(surface, 0, 0, w, h);
}

// Saves the window as <output>/<name>.png after its next frame; returns the
// image (empty on failure).
inline Glib::RefPtr<Gdk::Pixbuf> screenshot(Gtk::Window& window, const std::string& name) {
  waitForFrame(window);
  auto image = capture(window);
  if (image) image->save(testOutputDir() + "/" + name + ".png", "png");
  return image;
}

// Share of pixels that differ from the image's most common colour, and the
// number of distinct colours: a blank window has ~0 and 1.
struct ImageStats {
  double nonBackground = 0;
  size_t colours = 0;
};

inline ImageStats imageStats(const Glib::RefPtr<Gdk::Pixbuf>& image) {
  ImageStats st;
  if (!image) return st;
  std::map<uint32_t, size_t> counts;
  const int n = image->get_n_channels(), stride = image->get_rowstride();
  const guint8* px = image->get_pixels();
  for (int y = 0; y < image->get_height(); ++y)
    for (int x = 0; x < image->get_width(); ++x) {
      const guint8* p = px + y * stride + x * n;
      ++counts[(uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]];
    }
  size_t total = size_t(image->get_width()) * image->get_height(), most = 0;
  for (auto& [c, k] : counts) most = std::max(most, k);
  st.colours = counts.size();
  st.nonBackground = total ? double(total - most) / double(total) : 0;
  return st;
}

// A top-level window of the console's size holding `root`, shown and drawn.
class TestWindow {
 public:
  explicit TestWindow(Gtk::Widget& root, int width = 430, int height = 700) {
    initGtk();
    window_.set_default_size(width, height);
    window_.add(root);
    root.show();
    {
      // A new window maps on top: not in the middle of another process's click.
      detail::InputLock lock;
      window_.show();
      window_.present();
      gdk_display_sync(gdk_display_get_default());  // mapped by the server before the lock goes
    }
    waitFor([&] { return window_.get_mapped() && root.get_allocated_height() > 1; });
    waitForFrame(window_);
  }
  ~TestWindow() {
    window_.hide();
    drainLoop();
  }
  Gtk::Window& operator*() { return window_; }
  Gtk::Window* operator->() { return &window_; }

 private:
  Gtk::Window window_;
};

}  // namespace quolt::test
