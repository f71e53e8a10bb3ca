#include "ui/preload.h"

#include <fontconfig/fontconfig.h>

#include <utility>

#include "ui/assets.h"

namespace quolt {

namespace {

GThread*& preloadThread() {
  static GThread* thread = nullptr;
  return thread;
}

gpointer preload(gpointer) {
  // The first text laid out waits for this otherwise: the configuration
  // files parsed and the font caches opened.
  FcInit();
  return gdk_pixbuf_new_from_file_at_scale(assetPath(kSplashLogo).c_str(), kSplashLogoWidth, -1, TRUE,
                                           nullptr);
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
  preloadThread() = g_thread_try_new("preload", preload, nullptr, nullptr);
}

Glib::RefPtr<Gdk::Pixbuf> takePreloadedLogo() {
  GThread* thread = std::exchange(preloadThread(), nullptr);
  if (!thread) return {};
  auto* pixbuf = static_cast<GdkPixbuf*>(g_thread_join(thread));
  return pixbuf ? Glib::wrap(pixbuf) : Glib::RefPtr<Gdk::Pixbuf>();
}

}  // namespace quolt
