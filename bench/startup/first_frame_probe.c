/* Loaded with GTK_MODULES into the program under test: on the first frame
 * painted for a mapped top-level window it prints the wall-clock time (ns)
 * and the peak resident memory (KiB), then ends the process. */
#define _GNU_SOURCE
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static gboolean armed = FALSE;

static long peak_rss_kib(void) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) sscanf(line + 6, "%ld", &kib);
  if (f) fclose(f);
  return kib;
}

static void after_paint(GdkFrameClock* clock, gpointer data) {
  (void)clock;
  (void)data;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct rusage self, thread;
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_THREAD, &thread);
  printf("first_frame_ns=%lld peak_rss_kib=%ld", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec,
         peak_rss_kib());
  /* Where the wall clock went: the main thread's own CPU, all threads' CPU,
   * how often the main thread waited (voluntary) or was preempted, and its
   * page faults (each a trip through the kernel). */
  printf(" main_user_us=%ld main_sys_us=%ld proc_cpu_us=%ld main_vcsw=%ld main_ivcsw=%ld minflt=%ld main_minflt=%ld\n",
         thread.ru_utime.tv_sec * 1000000L + thread.ru_utime.tv_usec,
         thread.ru_stime.tv_sec * 1000000L + thread.ru_stime.tv_usec,
         self.ru_utime.tv_sec * 1000000L + self.ru_utime.tv_usec + self.ru_stime.tv_sec * 1000000L +
             self.ru_stime.tv_usec,
         thread.ru_nvcsw, thread.ru_nivcsw, self.ru_minflt, thread.ru_minflt);
  fflush(stdout);
  _exit(0);
}

/* GTK skips emitting "draw" when nobody listens, so watch "map" instead and
 * wait for the paint that follows it. */
static gboolean on_map(GSignalInvocationHint* hint, guint n, const GValue* values, gpointer data) {
  (void)hint;
  (void)n;
  (void)data;
  GtkWidget* w = GTK_WIDGET(g_value_get_object(&values[0]));
  if (armed || !GTK_IS_WINDOW(w) || !gtk_widget_get_frame_clock(w)) return TRUE;
  armed = TRUE;
  g_signal_connect(gtk_widget_get_frame_clock(w), "after-paint", G_CALLBACK(after_paint), NULL);
  return FALSE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
  (void)argc;
  (void)argv;
  g_type_class_ref(GTK_TYPE_WIDGET); /* signals exist once the class does */
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, NULL, NULL);
}
