// Real launcher processes: a second one by the same user wakes the first and
// ends with 0 without ever showing a window; a bare connection to the user's
// socket does the same; another user gets a console of their own; one whose
// console library is missing says so and ends with 1; the first program on a
// display loads no GL driver.
#include "core/single_instance.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "core/async.h"

using namespace quolt;
using namespace std::chrono_literals;

namespace {

// Every helper command is bounded: a wait on the X server must not hang the suite.
std::string run(const std::string& cmd) {
  gchar* out = nullptr;
  std::string bounded = "timeout 10 " + cmd;
  g_spawn_command_line_sync(bounded.c_str(), &out, nullptr, nullptr, nullptr);
  std::string s = out ? out : "";
  g_free(out);
  return s;
}

// X window ids of viewable windows titled "QUOLT CALLCENTER".
std::vector<std::string> visibleConsoleWindows() {
  std::vector<std::string> ids;
  std::string out = run("xdotool search --onlyvisible --name '^QUOLT CALLCENTER$'");
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    if (nl > pos) ids.push_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return ids;
}

GSubprocess* startLauncher() {
  std::string exe = std::string(QUOLT_BUILD_DIR) + "/quolt_pabx_desktop";
  return g_subprocess_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE, nullptr, exe.c_str(), nullptr);
}

struct Exit {
  bool ended = false;
  int status = -1;
};

Exit waitExit(GSubprocess* p, std::chrono::milliseconds limit) {
  Exit e;
  bool done = false;
  g_subprocess_wait_async(
      p, nullptr, [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
  runUntil([&] { return done; }, limit);
  if (done && g_subprocess_get_if_exited(p)) {
    e.ended = true;
    e.status = g_subprocess_get_exit_status(p);
  }
  return e;
}

}  // namespace

std::string socketPath() { return instanceDir().value_or("/nonexistent") + "/quolt-callcenter.sock"; }

GSocketConnection* connectToSocket() {
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(socketPath().c_str());
  GSocketConnection* c = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  g_object_unref(address);
  g_object_unref(client);
  return c;
}

TEST(SingleInstance, SecondStartShowsTheFirstWindowAndEndsWithZero) {
  ASSERT_TRUE(instanceDir()) << "no private folder for the instance socket";
  if (GSocketConnection* c = connectToSocket()) {
    g_object_unref(c);
    FAIL() << "a console of this user already listens on " << socketPath();
  }
  GSubprocess* first = startLauncher();
  ASSERT_TRUE(runUntil([] { return visibleConsoleWindows().size() == 1; }, 15s))
      << "first window never showed";
  std::string id = visibleConsoleWindows().front();
  // Docks and switchers show the console's own picture.
  EXPECT_TRUE(runUntil(
      [&] {
        return run("xprop -len 8 -id " + id + " _NET_WM_ICON").find("Icon (256 x 256)") != std::string::npos;
      },
      5s))
      << "the window has no 256 px _NET_WM_ICON: " << run("xprop -len 8 -id " + id + " _NET_WM_ICON");

  // Hidden as if sent to the tray.
  run("xdotool windowunmap --sync " + id);
  ASSERT_TRUE(visibleConsoleWindows().empty());

  // --version and --help answer without a display and leave the console hidden.
  for (const char* option : {"--version", "--help"}) {
    SCOPED_TRACE(option);
    std::string exe = std::string(QUOLT_BUILD_DIR) + "/quolt_pabx_desktop";
    GSubprocessLauncher* l = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    g_subprocess_launcher_unsetenv(l, "DISPLAY");
    GSubprocess* info = g_subprocess_launcher_spawn(l, nullptr, exe.c_str(), option, nullptr);
    g_object_unref(l);
    ASSERT_NE(info, nullptr);
    gchar* out = nullptr;
    ASSERT_TRUE(g_subprocess_communicate_utf8(info, nullptr, nullptr, &out, nullptr, nullptr));
    EXPECT_TRUE(g_subprocess_get_if_exited(info));
    EXPECT_EQ(g_subprocess_get_exit_status(info), 0);
    EXPECT_EQ(std::string(out).rfind(option == std::string("--version") ? "quolt-callcenter " QUOLT_VERSION
                                                                          " (build "
                                                                        : "Usage: quolt-callcenter",
                                     0),
              0u)
        << out;
    g_free(out);
    g_object_unref(info);
    EXPECT_FALSE(runUntil([] { return !visibleConsoleWindows().empty(); }, 1s)) << "the console was woken";
  }

  GSubprocess* second = startLauncher();
  size_t most = 0;
  bool done = false;
  g_subprocess_wait_async(
      second, nullptr, [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
  runUntil(
      [&] {
        most = std::max(most, visibleConsoleWindows().size());
        return done;
      },
      15s);
  ASSERT_TRUE(done) << "second instance did not end";
  EXPECT_TRUE(g_subprocess_get_if_exited(second));
  EXPECT_EQ(g_subprocess_get_exit_status(second), 0);
  EXPECT_LE(most, 1u) << "the second instance must never show a window of its own";

  EXPECT_TRUE(runUntil([] { return visibleConsoleWindows().size() == 1; }, 5s))
      << "first window was not shown again";
  if (!visibleConsoleWindows().empty()) {
    EXPECT_EQ(visibleConsoleWindows().front(), id);
  }

  // Any connection by the same user counts as "show", even one that sends nothing.
  run("xdotool windowunmap --sync " + id);
  GSocketConnection* c = connectToSocket();
  ASSERT_NE(c, nullptr);
  g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
  g_object_unref(c);
  EXPECT_TRUE(runUntil([] { return visibleConsoleWindows().size() == 1; }, 5s));

  g_subprocess_send_signal(first, SIGTERM);
  waitExit(first, 5s);
  g_object_unref(second);
  g_object_unref(first);
}

namespace {

std::string windowPid(const std::string& id) {
  std::string out = run("xdotool getwindowpid " + id);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::set<std::string> visibleConsolePids() {
  std::set<std::string> pids;
  for (const auto& id : visibleConsoleWindows()) pids.insert(windowPid(id));
  return pids;
}

// A launcher run by another uid on the same display: its own HOME, no
// XDG_RUNTIME_DIR (so the fallback folder under its TMPDIR is used), a copy
// of the X cookie it may read, and no session bus (it starts without a store).
struct OtherUser {
  static constexpr uid_t kUid = 65534;
  std::string home;
  std::string tmp;

  OtherUser() {
    gchar* dir = g_dir_make_tmp("quolt-otheruser-XXXXXX", nullptr);
    home = dir;
    g_free(dir);
    tmp = home + "/tmp";
    g_mkdir(tmp.c_str(), 0700);
    if (const char* xauth = g_getenv("XAUTHORITY")) {
      gchar* data = nullptr;
      gsize size = 0;
      if (g_file_get_contents(xauth, &data, &size, nullptr)) {
        g_file_set_contents((home + "/Xauthority").c_str(), data, static_cast<gssize>(size), nullptr);
        g_free(data);
      }
    }
    run("chown -R " + std::to_string(kUid) + ":" + std::to_string(kUid) + " " + home);
  }
  ~OtherUser() { run("rm -rf " + home); }

  GSubprocess* start() const {
    GSubprocessLauncher* l = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    // The sanitizer build needs its options (suppressions) in the other user's run too.
    const char* keep[] = {"DISPLAY", "GDK_BACKEND",  "NO_AT_BRIDGE", "GDK_GL",       "PATH",
                          "LANG",    "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"};
    gchar* none[] = {nullptr};
    g_subprocess_launcher_set_environ(l, none);
    for (const char* k : keep)
      if (const char* v = g_getenv(k)) g_subprocess_launcher_setenv(l, k, v, TRUE);
    g_subprocess_launcher_setenv(l, "HOME", home.c_str(), TRUE);
    g_subprocess_launcher_setenv(l, "TMPDIR", tmp.c_str(), TRUE);
    g_subprocess_launcher_setenv(l, "XAUTHORITY", (home + "/Xauthority").c_str(), TRUE);
    std::string exe = std::string(QUOLT_BUILD_DIR) + "/quolt_pabx_desktop";
    std::string uid = std::to_string(kUid);
    GSubprocess* p =
        g_subprocess_launcher_spawn(l, nullptr, "setpriv", ("--reuid=" + uid).c_str(),
                                    ("--regid=" + uid).c_str(), "--clear-groups", exe.c_str(), nullptr);
    g_object_unref(l);
    return p;
  }
};

}  // namespace

// Two users on one host: each start by either gets that user's own window,
// and a second start by one wakes only that user's console.
TEST(SingleInstance, EachUserGetsTheirOwnConsole) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a second uid (setpriv)";
  gchar* setpriv = g_find_program_in_path("setpriv");
  if (!setpriv) GTEST_SKIP() << "setpriv is not installed";
  g_free(setpriv);
  std::string buildDir = QUOLT_BUILD_DIR;
  if (run("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'test -x " + buildDir +
          "/quolt_pabx_desktop && echo ok'") != "ok\n")
    GTEST_SKIP() << "uid 65534 cannot run the build tree's launcher";
  ASSERT_TRUE(visibleConsoleWindows().empty());

  OtherUser other;
  GSubprocess* mine = startLauncher();
  GSubprocess* theirs = other.start();
  ASSERT_NE(theirs, nullptr);
  std::set<std::string> both = {g_subprocess_get_identifier(mine), g_subprocess_get_identifier(theirs)};
  EXPECT_TRUE(runUntil([&] { return visibleConsolePids() == both; }, 20s))
      << "expected one window for each user, saw " << visibleConsoleWindows().size();

  // Both hidden; a second start by the other user brings back theirs alone
  // and ends with 0.
  std::string theirPid = g_subprocess_get_identifier(theirs);
  for (const auto& id : visibleConsoleWindows()) run("xdotool windowunmap --sync " + id);
  GSubprocess* again = other.start();
  Exit e = waitExit(again, 15s);
  EXPECT_TRUE(e.ended) << "the other user's second start did not end";
  EXPECT_EQ(e.status, 0);
  EXPECT_TRUE(runUntil([&] { return visibleConsolePids() == std::set<std::string>{theirPid}; }, 5s))
      << "the other user's second start must show their window and no one else's";

  for (GSubprocess* p : {mine, theirs}) {
    g_subprocess_send_signal(p, SIGTERM);
    if (!waitExit(p, 5s).ended) g_subprocess_force_exit(p);
    g_object_unref(p);
  }
  g_object_unref(again);
}

// An installation whose lib/ lost the console: the launcher says so and ends
// with 1 instead of crashing or waiting with no window.
TEST(SingleInstance, WithoutItsConsoleLibraryTheLauncherSaysSoAndEndsWithOne) {
  gchar* dir = g_dir_make_tmp("quolt-nolib-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  std::string copy = std::string(dir) + "/quolt_pabx_desktop";
  GFile* from = g_file_new_for_path((std::string(QUOLT_BUILD_DIR) + "/quolt_pabx_desktop").c_str());
  GFile* to = g_file_new_for_path(copy.c_str());
  ASSERT_TRUE(g_file_copy(from, to, G_FILE_COPY_NONE, nullptr, nullptr, nullptr, nullptr));
  g_chmod(copy.c_str(), 0700);

  GSubprocess* p = g_subprocess_new(G_SUBPROCESS_FLAGS_STDERR_PIPE, nullptr, copy.c_str(), nullptr);
  ASSERT_NE(p, nullptr);
  Exit e = waitExit(p, 15s);
  EXPECT_TRUE(e.ended) << "the launcher did not end";
  EXPECT_EQ(e.status, 1);
  std::string err;
  if (GInputStream* s = g_subprocess_get_stderr_pipe(p)) {
    char buf[4096];
    gssize n = g_input_stream_read(s, buf, sizeof buf, nullptr, nullptr);
    if (n > 0) err.assign(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(err.find("the console library could not be loaded"), std::string::npos) << err;
  EXPECT_TRUE(visibleConsoleWindows().empty());

  if (!e.ended) g_subprocess_force_exit(p);
  g_object_unref(p);
  g_file_delete(to, nullptr, nullptr);
  g_rmdir(dir);
  g_object_unref(to);
  g_object_unref(from);
  g_free(dir);
}

// The console draws nothing with GL. Started as the first GTK program on a
// display (GDK keeps the GL visuals it found in a root window property for
// the programs after it), with GDK_GL unset as on a desktop, it maps no GL
// driver: asking for GL visuals cost it 52 MiB resident.
TEST(SingleInstance, FirstOnItsDisplayTheConsoleLoadsNoGlDriver) {
  run("xprop -root -remove GDK_VISUALS");
  ASSERT_EQ(run("xprop -root GDK_VISUALS").find("INTEGER"), std::string::npos);
  std::string exe = std::string(QUOLT_BUILD_DIR) + "/quolt_pabx_desktop";
  GSubprocessLauncher* l = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE);
  g_subprocess_launcher_unsetenv(l, "GDK_GL");
  GSubprocess* p = g_subprocess_launcher_spawn(l, nullptr, exe.c_str(), nullptr);
  g_object_unref(l);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(runUntil([] { return visibleConsoleWindows().size() == 1; }, 15s)) << "the window never showed";

  std::string maps;
  gchar* text = nullptr;
  if (g_file_get_contents(("/proc/" + std::string(g_subprocess_get_identifier(p)) + "/maps").c_str(), &text,
                          nullptr, nullptr))
    maps = text;
  g_free(text);
  std::string visuals = run("xprop -root GDK_VISUALS");
  // Ended before the checks: a console left running would answer the next test's start.
  g_subprocess_send_signal(p, SIGTERM);
  Exit e = waitExit(p, 10s);
  if (!e.ended) g_subprocess_force_exit(p);
  g_object_unref(p);

  ASSERT_FALSE(maps.empty());
  for (const char* driver : {"libGLX", "libEGL", "_dri.so", "libLLVM"})
    EXPECT_EQ(maps.find(driver), std::string::npos) << "mapped " << driver;
  EXPECT_EQ(visuals.find("INTEGER"), std::string::npos) << "GL visuals were probed";
}
