// Real launcher processes: a second one wakes the first and ends with 0
// without ever showing a window; a bare connection to the port does the same;
// one whose console library is missing says so and ends with 1.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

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
  g_subprocess_wait_async(p, nullptr, [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
  runUntil([&] { return done; }, limit);
  if (done && g_subprocess_get_if_exited(p)) {
    e.ended = true;
    e.status = g_subprocess_get_exit_status(p);
  }
  return e;
}

}  // namespace

bool portIsFree() {
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* c = g_socket_client_connect_to_host(client, "127.0.0.1", 47615, nullptr, nullptr);
  bool free = c == nullptr;
  if (c) g_object_unref(c);
  g_object_unref(client);
  return free;
}

TEST(SingleInstance, SecondStartShowsTheFirstWindowAndEndsWithZero) {
  ASSERT_TRUE(portIsFree()) << "another program already holds 127.0.0.1:47615 (a console running on this machine?)";
  GSubprocess* first = startLauncher();
  ASSERT_TRUE(runUntil([] { return visibleConsoleWindows().size() == 1; }, 15s)) << "first window never showed";
  std::string id = visibleConsoleWindows().front();

  // Hidden as if sent to the tray.
  run("xdotool windowunmap --sync " + id);
  ASSERT_TRUE(visibleConsoleWindows().empty());

  GSubprocess* second = startLauncher();
  size_t most = 0;
  bool done = false;
  g_subprocess_wait_async(second, nullptr, [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
  runUntil([&] {
    most = std::max(most, visibleConsoleWindows().size());
    return done;
  }, 15s);
  ASSERT_TRUE(done) << "second instance did not end";
  EXPECT_TRUE(g_subprocess_get_if_exited(second));
  EXPECT_EQ(g_subprocess_get_exit_status(second), 0);
  EXPECT_LE(most, 1u) << "the second instance must never show a window of its own";

  EXPECT_TRUE(runUntil([] { return visibleConsoleWindows().size() == 1; }, 5s)) << "first window was not shown again";
  if (!visibleConsoleWindows().empty()) {
    EXPECT_EQ(visibleConsoleWindows().front(), id);
  }

  // Any connection counts as "show", even one that sends nothing.
  run("xdotool windowunmap --sync " + id);
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* c = g_socket_client_connect_to_host(client, "127.0.0.1", 47615, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
  g_object_unref(c);
  g_object_unref(client);
  EXPECT_TRUE(runUntil([] { return visibleConsoleWindows().size() == 1; }, 5s));

  g_subprocess_send_signal(first, SIGTERM);
  waitExit(first, 5s);
  g_object_unref(second);
  g_object_unref(first);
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
