// The real launcher and shell in one process under Xvfb: the window shows only
// after the first frame, with the console's size and title; arguments reach
// the entry point; Esc on the first page does nothing; closing hides; the
// tray's "Sair" ends the run with status 0.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "core/window_util.h"
extern "C" {
#include "launcher/my_application.h"
}
#include "main.h"
#include "platform/gtk_services.h"
#include "ui/page_stack.h"

using namespace quolt;
using namespace std::chrono_literals;

namespace {

// Polls `cond` every 10 ms and suspends in between, so the main loop keeps running and can bring
// about what is waited for. The condition is tested before the deadline, so one that already holds
// returns true without a pause, and the last sleep is still followed by a test. A timeout only
// returns false; callers that drop the result carry on.
Task<bool> waitFor(std::function<bool()> cond, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    co_await sleepFor(10ms);
  }
  co_return true;
}

// Null until there is a default application with a window. The list belongs to the application and
// must not be freed here.
GtkWindow* appWindow() {
  GApplication* app = g_application_get_default();
  GList* windows = app ? gtk_application_get_windows(GTK_APPLICATION(app)) : nullptr;
  return windows ? GTK_WINDOW(windows->data) : nullptr;
}

// Hands a made-up key press straight to GTK, so the test needs neither keyboard focus nor a window
// manager.
void sendEscape(GtkWindow* window) {
  GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
  // `gdk_event_free` drops a reference to the window, so the event must hold one of its own.
  ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  ev->key.keyval = GDK_KEY_Escape;
  ev->key.send_event = TRUE;
  ev->key.time = GDK_CURRENT_TIME;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  // GTK 3 expects a key event to carry its device and warns about one that does not.
  gdk_event_set_device(ev, gdk_seat_get_keyboard(seat));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

std::filesystem::path outputDir() {
  const char* env = g_getenv("QUOLT_TEST_OUTPUT");
  std::filesystem::path dir = env ? env : std::string(QUOLT_BUILD_DIR) + "/test-output";
  std::filesystem::create_directories(dir);
  return dir;
}

// Distinct colours in a screenshot: a blank or single-colour window has one.
size_t distinctColours(GdkPixbuf* pb) {
  std::set<uint32_t> seen;
  int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  // Every third pixel both ways is enough to tell a drawn page from a blank one: 430 x 700 gives
  // 144 x 234 samples.
  for (int y = 0; y < gdk_pixbuf_get_height(pb); y += 3)
    for (int x = 0; x < gdk_pixbuf_get_width(pb); x += 3) {
      // Rows are `stride` bytes apart, which can be more than width times channels because of
      // padding. A fourth channel, alpha, is skipped but not counted as colour.
      const guchar* p = px + y * stride + x * n;
      seen.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
  return seen.size();
}

// Filled in by `drive` while the application runs and checked after it has ended. The defaults
// fail the expectations, so a step that was never reached shows up as a failure.
struct Seen {
  bool hiddenBeforeFirstFrame = false;
  bool shown = false;
  int width = 0, height = 0;
  std::string title;
  std::vector<std::string> args;
  size_t depthAfterEsc = 0;
  bool hiddenAfterClose = false;
  bool shownFromTray = false;
  size_t colours = 0;
  bool done = false;
};

// Holds a reference across its suspensions, so `s` must outlive the application's run.
Task<void> drive(Seen& s) {
  // Before the console hands over its first frame, the window exists hidden.
  co_await waitFor([] { return appWindow() != nullptr; });
  s.hiddenBeforeFirstFrame = appWindow() && !gtk_widget_get_visible(GTK_WIDGET(appWindow()));
  s.shown = co_await waitFor([] { return appWindow() && gtk_widget_get_mapped(GTK_WIDGET(appWindow())); });
  if (!s.shown) co_return;
  GtkWindow* w = appWindow();
  // A resize takes effect asynchronously, so the size is polled. After a timeout the last size
  // read stays in `s` and appears in the failure message.
  co_await waitFor([&] {
    gtk_window_get_size(w, &s.width, &s.height);
    return s.width == 430 && s.height == 700;
  }, 3s);
  s.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
  s.args = lastEntryArguments();

  co_await sleepFor(200ms);  // let the first real frame paint before the shot
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  if (GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw))) {
    s.colours = distinctColours(pb);
    gdk_pixbuf_save(pb, (outputDir() / "first_page.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
  }

  sendEscape(w);
  // The right outcome is that nothing changes, so there is no condition to wait for; the pause
  // gives a wrong pop time to happen.
  co_await sleepFor(50ms);
  // The page stack is expected two levels down, as the child of the window's child. If something
  // else is there, 99 makes the depth check fail.
  auto* stack = dynamic_cast<PageStack*>(Glib::wrap(GTK_WIDGET(gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(w)))))));
  s.depthAfterEsc = stack ? stack->depth() : 99;

  // The close request is handled later by the main loop, hence the wait. `w` is used again below,
  // so closing must hide the window and not destroy it.
  gtk_window_close(w);  // the close button / window manager path
  s.hiddenAfterClose = co_await waitFor([&] { return !gtk_widget_get_visible(GTK_WIDGET(w)); }, 3s);

  auto clickTray = [](const char* label) {
    GtkMenu* menu = trayMenuForTests(*platformServices().tray);
    if (!menu) return false;
    bool clicked = false;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* i = items; i; i = i->next)
      if (GTK_IS_MENU_ITEM(i->data) && g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)), label) == 0) {
        gtk_menu_item_activate(GTK_MENU_ITEM(i->data));
        clicked = true;
      }
    // Frees only the list; the items still belong to the menu.
    g_list_free(items);
    return clicked;
  };
  clickTray("Mostrar");
  s.shownFromTray = co_await waitFor([&] { return gtk_widget_get_visible(GTK_WIDGET(w)); }, 3s);
  // Set before the last click, because "Sair" ends the main loop and nothing after it can be
  // relied on to run.
  s.done = true;
  clickTray("Sair");
}

}  // namespace

TEST(Launcher, WindowLifecycleFromStartToTrayExit) {
  Seen seen;
  char prog[] = "quolt_pabx_desktop", a1[] = "--alpha", a2[] = "beta gamma";
  char* argv[] = {prog, a1, a2, nullptr};
  g_autoptr(MyApplication) app = my_application_new();
  // Queued before the run starts, so `drive` begins inside the main loop its waits depend on.
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer p) -> gboolean {
    spawnDetached(drive(*static_cast<Seen*>(p)));
    return G_SOURCE_REMOVE;
  }, &seen, nullptr);
  // A watchdog so a stuck run fails instead of hanging the suite.
  guint watchdog = g_timeout_add_seconds(30, [](gpointer) -> gboolean {
    ADD_FAILURE() << "the launcher did not end within 30 s";
    g_application_quit(g_application_get_default());
    return G_SOURCE_REMOVE;
  }, nullptr);
  int status = g_application_run(G_APPLICATION(app), 3, argv);
  g_source_remove(watchdog);

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(seen.hiddenBeforeFirstFrame);
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.width, 430);
  EXPECT_EQ(seen.height, 700);
  EXPECT_EQ(seen.title, "QUOLT CALLCENTER");
  // The program name is not among the arguments, and the one with a space stays in one piece.
  EXPECT_EQ(seen.args, (std::vector<std::string>{"--alpha", "beta gamma"}));
  EXPECT_EQ(seen.depthAfterEsc, 1u) << "Esc never pops the first page";
  EXPECT_TRUE(seen.hiddenAfterClose);
  EXPECT_TRUE(seen.shownFromTray);
  EXPECT_GT(seen.colours, 20u) << "the first page looks blank";
  EXPECT_TRUE(seen.done);
}
