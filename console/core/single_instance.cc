#include "core/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quolt {

namespace {

constexpr const char* kSocketName = "quolt-callcenter.sock";
constexpr const char* kLockName = "quolt-callcenter.lock";

// Not a link, a folder, the user's, and nobody else may add or swap entries.
bool privateFolder(const std::string& path, mode_t forbidden, std::string* why) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (why) *why = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & forbidden) != 0) {
    if (why) *why = path + " is not a private folder of this user";
    return false;
  }
  return true;
}

// The listener lives as long as the process.
struct Listener {
  std::function<void()> onShow;
} listener;
GSocketService* listenerService = nullptr;

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  // Only a start by this same user counts; the folder already keeps others
  // out, the credentials check holds even if it did not.
  GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
  bool same = peer && g_credentials_get_unix_user(peer, nullptr) == getuid();
  if (peer) g_object_unref(peer);
  // Whatever the peer sent (or not) means "show".
  if (same) static_cast<Listener*>(data)->onShow();
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  return TRUE;
}

bool listenAt(const std::string& path, std::function<void()> onShow) {
  unlink(path.c_str());  // left by a console that ended without tidying; the lock says it is gone
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GError* error = nullptr;
  bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!ok) {
    std::fprintf(stderr, "quolt-callcenter: cannot listen on %s: %s\n", path.c_str(), error->message);
    g_error_free(error);
    g_object_unref(service);
    return false;
  }
  listener.onShow = std::move(onShow);
  g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), &listener);
  g_socket_service_start(service);
  listenerService = service;
  return true;
}

// Best effort: every failure is swallowed.
Task<void> wake(std::string path) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 2);
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  Deferred<GSocketConnection*> connected;
  g_socket_client_connect_async(
      client, G_SOCKET_CONNECTABLE(address), nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Deferred<GSocketConnection*>> d(static_cast<Deferred<GSocketConnection*>*>(p));
        d->resolve(g_socket_client_connect_finish(G_SOCKET_CLIENT(src), res, nullptr));
      },
      new Deferred<GSocketConnection*>(connected));
  g_object_unref(address);
  GSocketConnection* connection = co_await connected;
  g_object_unref(client);
  if (!connection) co_return;

  Deferred<void> written;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  static const char kShow[] = {'s', 'h', 'o', 'w'};
  g_output_stream_write_all_async(
      out, kShow, sizeof kShow, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Deferred<void>> d(static_cast<Deferred<void>*>(p));
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(src), res, nullptr, nullptr);
        d->resolve();
      },
      new Deferred<void>(written));
  co_await written;
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
}

}  // namespace

std::optional<std::string> instanceDir(std::string* why) {
  // Read the variable each time: GLib caches g_get_user_runtime_dir() and
  // falls back to the cache folder, which may be readable by others.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime && g_path_is_absolute(runtime) && privateFolder(runtime, S_IWGRP | S_IWOTH, nullptr))
    return std::string(runtime);
  std::string own = std::string(g_get_tmp_dir()) + "/quolt-callcenter-" + std::to_string(getuid());
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = own + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!privateFolder(own, S_IRWXG | S_IRWXO, why)) return std::nullopt;
  return own;
}

Task<bool> claimSingleInstance(std::function<void()> onShow) {
  std::string why;
  auto dir = instanceDir(&why);
  if (!dir) {
    std::fprintf(stderr, "quolt-callcenter: %s; starting without the one-console-per-user check\n",
                 why.c_str());
    co_return true;
  }
  std::string lock = *dir + "/" + kLockName;
  std::string socket = *dir + "/" + kSocketName;
  // The lock, held until the process ends, says who is first: a socket file
  // left by a crash cannot make a start think a console runs.
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "quolt-callcenter: %s: %s; starting without the one-console-per-user check\n",
                 lock.c_str(), std::strerror(errno));
    co_return true;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    listenAt(socket, std::move(onShow));
    co_return true;  // fd stays open: the lock is released when the process ends
  }
  close(fd);
  try {
    co_await wake(socket);
  } catch (...) {
  }
  co_return false;
}

}  // namespace quolt
