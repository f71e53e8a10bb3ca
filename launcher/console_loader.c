#define _GNU_SOURCE
#include "console_loader.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#define QUOLT_CONSOLE_LIBRARY "libquolt_console.so"

typedef struct {
  GThread* thread;
  gboolean done; /* load() has finished: `ok` and `error` are final */
  QuoltConsole api;
  gboolean ok;
  char* error;
  /* Held for the life of the process: the shared connection lasts only as
   * long as somebody holds it. */
  GDBusConnection* bus;
  /* Free heap the main thread is about to use; see reserve_heap(). */
  char* heap;
  size_t heap_length;
} Loader;

static Loader loader;

/* Start-up allocates a few MiB on the main thread, and the first touch of
 * each new heap page is a trip through the kernel there (microseconds each
 * on a virtual machine, thousands of pages). So the heap is grown by that
 * much at once and left free for malloc, and the loading thread maps its
 * pages in beforehand. One block above the reserve, kept for the life of the
 * process, stops free() from trimming it straight back; the console's heap
 * outgrows 4 MiB within its first screens anyway. */
static void reserve_heap(void) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE) && !defined(__SANITIZE_ADDRESS__)
  enum {
    kBlock = 64 << 10, /* below malloc's mmap threshold: taken from the heap itself */
    kBlocks = 64,      /* 4 MiB */
    kCount = kBlocks + 1
  };
  /* The last block is the cap: as large as the others, so it too comes from
   * the heap's top rather than from a small free chunk lower down. */
  void* blocks[kCount];
  for (int i = 0; i < kCount; i++) blocks[i] = malloc(kBlock);
  void* cap = blocks[kCount - 1];
  /* Each block above the one before it: the heap simply grew. */
  gboolean grew = TRUE;
  for (int i = 0; i < kCount; i++)
    grew = grew && blocks[i] && (i == 0 || (uintptr_t)blocks[i] > (uintptr_t)blocks[i - 1]);
  const uintptr_t lo = (uintptr_t)blocks[0];
  const uintptr_t hi = (uintptr_t)cap;
  grew = grew && hi - lo < 2u * kBlock * kBlocks;
  for (int i = 0; i + 1 < kCount; i++) free(blocks[i]);
  if (!grew) {
    free(cap);
    return;
  }
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t begin = (lo + page - 1) & ~(page - 1);
  const uintptr_t end = hi & ~(page - 1);
  if (end <= begin) return;
  loader.heap = (char*)begin;
  loader.heap_length = end - begin;
#endif
}

static gboolean resolve(void* handle) {
  struct {
    void** slot;
    const char* name;
  } symbols[] = {
      {(void**)&loader.api.project_new, "quolt_project_new"},
      {(void**)&loader.api.project_unref, "quolt_project_unref"},
      {(void**)&loader.api.project_set_entrypoint_arguments, "quolt_project_set_entrypoint_arguments"},
      {(void**)&loader.api.view_new, "quolt_view_new"},
      {(void**)&loader.api.view_set_background_color, "quolt_view_set_background_color"},
      {(void**)&loader.api.view_get_registrar_for_plugin, "quolt_view_get_registrar_for_plugin"},
      {(void**)&loader.api.plugin_registrar_unref, "quolt_plugin_registrar_unref"},
      {(void**)&loader.api.register_secure_store, "quolt_secure_store_plugin_register_with_registrar"},
      {(void**)&loader.api.register_media, "quolt_media_plugin_register_with_registrar"},
      {(void**)&loader.api.register_display_geometry,
       "quolt_display_geometry_plugin_register_with_registrar"},
      {(void**)&loader.api.register_tray, "quolt_tray_plugin_register_with_registrar"},
      {(void**)&loader.api.register_url_opener, "quolt_url_opener_plugin_register_with_registrar"},
      {(void**)&loader.api.register_window_manager, "quolt_window_manager_plugin_register_with_registrar"},
  };
  for (size_t i = 0; i < G_N_ELEMENTS(symbols); i++) {
    *symbols[i].slot = dlsym(handle, symbols[i].name);
    if (!*symbols[i].slot) {
      loader.error = g_strdup_printf("%s has no %s", QUOLT_CONSOLE_LIBRARY, symbols[i].name);
      return FALSE;
    }
  }
  return TRUE;
}

/* Loads the library and resolves the entry points; with `warm`, also starts
 * the console's warm-ups. */
static void load(gboolean warm) {
  /* From lib/ beside the program, as its run path says; named in full, as
   * a sanitizer's dlopen would otherwise search its own run path. Bound
   * now, on this thread: the main thread then resolves nothing. Global, as
   * the modules the console loads later expect to find its symbols. */
  char* exe = g_file_read_link("/proc/self/exe", NULL);
  char* dir = exe ? g_path_get_dirname(exe) : NULL;
  char* path =
      dir ? g_build_filename(dir, "lib", QUOLT_CONSOLE_LIBRARY, NULL) : g_strdup(QUOLT_CONSOLE_LIBRARY);
  void* handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  g_free(path);
  g_free(dir);
  g_free(exe);
  if (!handle)
    loader.error = g_strdup(dlerror());
  else
    loader.ok = resolve(handle);
  if (loader.ok && warm) {
    void (*prewarm)(void) = (void (*)(void))dlsym(handle, "quolt_console_prewarm");
    if (prewarm) prewarm();
  }
  loader.done = TRUE;
}

static gpointer load_thread(gpointer data) {
  (void)data;
#if defined(MADV_POPULATE_WRITE)
  /* Maps the reserve in without touching its contents (the main thread may
   * already be using some of it). Advice only: an older kernel leaves the
   * faults to the main thread. */
  if (loader.heap_length) madvise(loader.heap, loader.heap_length, MADV_POPULATE_WRITE);
#endif
  load(TRUE);
  return NULL;
}

void quolt_console_load_start(void) {
  if (loader.thread || loader.done) return;
  reserve_heap();
  /* The toolkit's own modules are loaded now, before the thread holds the
   * dynamic linker's lock for the console's libraries; the display is
   * opened later, at the application's start-up, as before. */
  gtk_parse_args(NULL, NULL);
  /* Everything the loading thread and the console's warm-up threads use is
   * made here, on the main thread: GLib's type locks can deadlock when one
   * class is first made in two threads at once, and the toolkit makes its
   * own classes meanwhile. The session bus, which the application's
   * registration shares, is opened here for the same reason and kept. */
  g_type_class_unref(g_type_class_ref(GDK_TYPE_PIXBUF));
  g_type_class_unref(g_type_class_ref(GDK_TYPE_PIXBUF_LOADER));
  g_type_class_unref(g_type_class_ref(SECRET_TYPE_SERVICE));
  g_type_class_unref(g_type_class_ref(G_TYPE_CANCELLABLE));
  g_type_ensure(G_TYPE_TASK);
  loader.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  loader.thread = g_thread_try_new("console-load", load_thread, NULL, NULL);
  if (!loader.thread) load(TRUE);
}

const QuoltConsole* quolt_console_get(void) {
  if (loader.thread)
    g_thread_join(g_steal_pointer(&loader.thread));
  else if (!loader.done)
    load(FALSE);
  static gboolean reported = FALSE;
  if (!loader.ok && !reported) {
    g_printerr("quolt_pabx_desktop: the console library could not be loaded: %s\n",
               loader.error ? loader.error : "unknown error");
    reported = TRUE;
  }
  return loader.ok ? &loader.api : NULL;
}
