#include "ui/preload.h"

#include <fontconfig/fontconfig.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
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
  // Free heap the main thread is about to use; see reserveHeap().
  char* heap = nullptr;
  size_t heapLength = 0;
};

// Start-up allocates a few MiB on the main thread, and the first touch of
// each new heap page is a trip through the kernel there (microseconds each
// on a virtual machine, thousands of pages). So the heap is grown by that
// much at once, left free for malloc, and the preload thread maps its pages
// in beforehand. One block above the reserve, kept for the life of the
// process, stops free() from trimming it straight back; the console's heap
// outgrows 4 MiB within its first screens anyway.
void reserveHeap(Preloaded& slot) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE) && !defined(__SANITIZE_ADDRESS__)
  constexpr size_t kBlock = 64u << 10;  // below malloc's mmap threshold: taken from the heap itself
  constexpr size_t kReserve = 4u << 20;
  // Called once, from startPreload(); the cap is kept here.
  static void* cap = nullptr;
  // The last block is the cap: as large as the others, so it too comes from
  // the heap's top rather than from a small free chunk lower down.
  std::array<void*, kReserve / kBlock + 1> blocks{};
  for (auto& block : blocks) block = std::malloc(kBlock);
  cap = blocks.back();
  // Each block above the one before it: the heap simply grew.
  bool grew = true;
  for (size_t i = 0; i < blocks.size(); i++)
    grew = grew && blocks[i] &&
           (i == 0 || reinterpret_cast<uintptr_t>(blocks[i]) > reinterpret_cast<uintptr_t>(blocks[i - 1]));
  const auto lo = reinterpret_cast<uintptr_t>(blocks.front());
  const auto hi = reinterpret_cast<uintptr_t>(cap);
  grew = grew && hi - lo < 2 * kReserve;
  for (size_t i = 0; i + 1 < blocks.size(); i++) std::free(blocks[i]);
  if (!grew) {
    std::free(cap);
    cap = nullptr;
    return;
  }
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (lo + page - 1) & ~(page - 1);
  const uintptr_t end = hi & ~(page - 1);
  if (end <= begin) return;
  slot.heap = reinterpret_cast<char*>(begin);
  slot.heapLength = end - begin;
#else
  (void)slot;
#endif
}

// Maps the reserve's pages in without touching their contents (the main
// thread may already be using some of them). Advice only: a kernel without it
// leaves the faults to the main thread, as before.
void prefaultHeap(const Preloaded& slot) {
#if defined(MADV_POPULATE_WRITE)
  if (slot.heapLength) madvise(slot.heap, slot.heapLength, MADV_POPULATE_WRITE);
#else
  (void)slot;
#endif
}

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
  prefaultHeap(*slot);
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
  reserveHeap(*slot);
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
