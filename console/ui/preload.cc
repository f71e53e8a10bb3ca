#include "ui/preload.h"

#include <fontconfig/fontconfig.h>
#include <sched.h>

#include <atomic>
#include <utility>

#include "ui/assets.h"

namespace quolt {

namespace {

// What the thread hands over. Nobody waits for it: the splash takes the logo
// if it is ready and loads its own otherwise, and the thread then drops its
// copy.
struct Preloaded {
  enum State { kRunning, kReady, kAbandoned };
  std::atomic<int> state{kRunning};
  GdkPixbuf* logo = nullptr;
};

Preloaded*& preloaded() {
  static Preloaded* p = nullptr;
  return p;
}

gpointer preload(gpointer data) {
  auto* slot = static_cast<Preloaded*>(data);
#ifdef SCHED_IDLE
  // Only on a core nobody else wants: on two cores the toolkit's start-up
  // and the display server otherwise wait for this thread.
  sched_param param{};
  sched_setscheduler(0, SCHED_IDLE, &param);
#endif
  // The first text laid out waits for this otherwise: the configuration
  // files parsed and the font caches opened.
  FcInit();
  slot->logo =
      gdk_pixbuf_new_from_file_at_scale(assetPath(kSplashLogo).c_str(), kSplashLogoWidth, -1, TRUE, nullptr);
  int running = Preloaded::kRunning;
  if (!slot->state.compare_exchange_strong(running, Preloaded::kReady)) {
    if (slot->logo) g_object_unref(slot->logo);
    delete slot;
  }
  return nullptr;
}

}  // namespace

void startPreload() {
  static bool started = false;
  if (started) return;
  started = true;
  // Made here, before the thread starts, as the store's warm-up does for its
  // types: GLib's type locks deadlock on a class first made in two threads.
  g_type_class_unref(g_type_class_ref(GDK_TYPE_PIXBUF));
  g_type_class_unref(g_type_class_ref(GDK_TYPE_PIXBUF_LOADER));
  auto* slot = new Preloaded();
  GThread* thread = g_thread_try_new("preload", preload, slot, nullptr);
  if (!thread) {
    delete slot;
    return;
  }
  g_thread_unref(thread);
  preloaded() = slot;
}

Glib::RefPtr<Gdk::Pixbuf> takePreloadedLogo() {
  Preloaded* slot = std::exchange(preloaded(), nullptr);
  if (!slot) return {};
  int running = Preloaded::kRunning;
  if (slot->state.compare_exchange_strong(running, Preloaded::kAbandoned)) return {};  // the thread frees it
  GdkPixbuf* logo = slot->logo;
  delete slot;
  return logo ? Glib::wrap(logo) : Glib::RefPtr<Gdk::Pixbuf>();
}

}  // namespace quolt
