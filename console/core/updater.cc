/*
 * Fetches the published manifest and, on request, carries one package from download to a replaced
 * installation, running on the main loop through coroutines while unpacking and tree removal go to
 * worker threads. The install path is strictly ordered: address and permission checks, download
 * with length and digest checks, staging beside the installation, swap, restart script, process
 * exit. Until the swap, a failure leaves the installation as it was; after it, a failure goes
 * through swapBack. One internal cancellable stops the asynchronous steps, while the user's own is
 * kept apart so that a stop can be told from an error. The restart script finishes what this
 * process cannot do while it is still running.
 */
#include "core/updater.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/gref.h"
#include "core/http.h"
#include "core/http_wire.h"
#include "core/paths.h"

namespace quolt {

namespace {

constexpr int kMaxRedirects = 5;
// Upper bound of one read, 64 KiB; a read may bring less, and progress and the idle limit advance
// once per chunk.
constexpr gsize kChunk = 64 * 1024;

template <typename T>
struct Unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
// Owns one GObject reference: it adopts the pointer it is given without adding a reference, and
// gives that one back on destruction or reset.
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// Takes ownership of `err` and frees it. The parameter is a copy, so the caller's own pointer is
// not reset and must not be used afterwards. A null error gives the generic text.
std::string errorMessage(GError* err) {
  std::string m = err ? err->message : "Falha desconhecida";
  g_clear_error(&err);
  return m;
}

// A variable set to the empty string counts as unset, so exporting an empty value falls back to
// the default.
std::optional<std::string> env(const char* name) {
  const char* v = g_getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// The private folder of one attempt: removed unless the script took it over.
class PrivateDir {
 public:
  PrivateDir() {
    // g_mkdtemp_full writes the random suffix into this buffer, so `tmpl` holds the real folder
    // name once the call succeeds. Mode 0700 keeps other users out of the archive and the script.
    std::string tmpl = std::string(g_get_tmp_dir()) + "/quolt-update-XXXXXX";
    if (!g_mkdtemp_full(tmpl.data(), 0700))
      throw UpdateError("Nao consegui criar a pasta temporaria: " + std::string(g_strerror(errno)));
    path_ = tmpl;
  }
  // A copy would remove the same folder a second time, possibly while the other owner still uses
  // it.
  PrivateDir(const PrivateDir&) = delete;
  ~PrivateDir() {
    if (path_.empty()) return;
    // Only the two names the updater creates are deleted; g_rmdir then succeeds only on an empty
    // folder, so another file put in here would keep the folder on disk.
    for (const char* name : {Updater::kArchiveName, Updater::kScriptName})
      g_remove((path_ + "/" + name).c_str());
    g_rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // An empty path is what tells the destructor to leave the folder alone.
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// Carries a Deferred through a C callback's single data pointer. The heap copy and the awaiting
// coroutine's copy refer to the same pending result; the callback deletes its copy.
template <typename T>
struct Done {
  Deferred<T> d;
};

// One chunk; empty at the end of the body.
Task<std::string> readChunk(GInputStream* in, GCancellable* cancel) {
  Deferred<std::string> done;
  // The callback runs once, also on cancellation, and so is the one place that frees the Done
  // object.
  g_input_stream_read_bytes_async(
      in, kChunk, G_PRIORITY_DEFAULT, cancel,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Done<std::string>> d(static_cast<Done<std::string>*>(data));
        GError* err = nullptr;
        GBytes* b = g_input_stream_read_bytes_finish(G_INPUT_STREAM(src), res, &err);
        // Null means an error or a cancellation. The end of the body is no error: it arrives as a
        // GBytes of length zero.
        if (!b) return d->d.fail(TransportError(errorMessage(err)));
        gsize n = 0;
        auto* p = static_cast<const char*>(g_bytes_get_data(b, &n));
        // GLib may return a null data pointer for an empty GBytes, and std::string must not be
        // built from null.
        d->d.resolve(std::string(p ? p : "", n));
        g_bytes_unref(b);
      },
      new Done<std::string>{done});
  co_return co_await done;
}

// GIO writes straight from the buffer of `data` without copying it, so the string has to stay
// alive and unchanged until the write has finished. The write-all call continues after short
// writes, so success means the whole chunk went out.
Task<void> writeAll(GOutputStream* out, const std::string& data, GCancellable* cancel) {
  Deferred<void> done;
  g_output_stream_write_all_async(
      out, data.data(), data.size(), G_PRIORITY_DEFAULT, cancel,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Done<void>> d(static_cast<Done<void>*>(p));
        GError* err = nullptr;
        if (g_output_stream_write_all_finish(G_OUTPUT_STREAM(src), res, nullptr, &err))
          d->d.resolve();
        else
          d->d.fail(UpdateError("Nao consegui gravar o pacote: " + errorMessage(err)));
      },
      new Done<void>{done});
  co_await done;
}

// Rebuilds the address for error messages from scheme, host, port and path, leaving out user
// information, query and fragment. An address that does not parse is returned unchanged.
std::string shownAddress(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return url;
  char* text = g_uri_join(G_URI_FLAGS_NONE, g_uri_get_scheme(uri), nullptr, g_uri_get_host(uri),
                          g_uri_get_port(uri), g_uri_get_path(uri), nullptr, nullptr);
  std::string s = text ? text : url;
  g_free(text);
  g_uri_unref(uri);
  return s;
}

// The scheme is compared without regard to case, and a missing or empty host is refused. It is
// applied to the update host, to the package address and again to each redirect target.
bool isHttps(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  bool ok =
      g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 && g_uri_get_host(uri) && *g_uri_get_host(uri);
  g_uri_unref(uri);
  return ok;
}

// Resolves the link of the running process, so the result does not depend on argv[0] or the
// working directory; it is empty when the link cannot be read.
std::string runningExecutable() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  std::string out = exe ? exe : "";
  g_free(exe);
  return out;
}

// Runs in the child between fork and exec, where only async-signal-safe calls are allowed; setsid
// is one.
void becomeSessionLeader(gpointer) { setsid(); }

// Writable by this user, and not marked read-only for everyone (which root's
// access check alone would not see).
bool writable(const std::string& dir) {
  GStatBuf st;
  return g_access(dir.c_str(), W_OK) == 0 && g_stat(dir.c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
}


// GLib returns a newly allocated string, copied and freed here. A path without a folder part gives
// ".".
std::string dirname(const std::string& path) {
  gchar* d = g_path_get_dirname(path.c_str());
  std::string out = d;
  g_free(d);
  return out;
}

std::string basename(const std::string& path) {
  gchar* b = g_path_get_basename(path.c_str());
  std::string out = b;
  g_free(b);
  return out;
}

// The unpacking module (libarchive stays out of start-up).
using StageFn = char* (*)(const char* archive, const char* dir, const char* staging, GCancellable* cancel);
using RemoveFn = void (*)(const char* path);

struct Unpacker {
  StageFn stage = nullptr;
  RemoveFn remove = nullptr;
};

// Loads the module at first use and remembers both functions. The cache is filled only when both
// symbols were found, so a failed lookup is tried again at the next call. `why` receives the
// reason shown in the error.
Unpacker unpacker() {
  static Unpacker u;
  if (u.stage) return u;
  std::string why;
  auto stage = moduleSymbol("libquolt_unpack.so", "quolt_stage_update", why);
  auto remove = stage ? moduleSymbol("libquolt_unpack.so", "quolt_remove_tree", why) : nullptr;
  if (!remove) throw UpdateError("desempacotador indisponivel: " + why);
  u = {reinterpret_cast<StageFn>(stage), reinterpret_cast<RemoveFn>(remove)};
  return u;
}

// Removes a folder tree on a worker thread, so that the window never waits.
void removeInBackground(const std::string& path) {
  struct Removal {
    RemoveFn remove;
    std::string path;
  };
  // The function is looked up on the calling thread, so a missing module throws to the caller and
  // not inside the worker.
  auto* job = new Removal{unpacker().remove, path};
  GThread* t = g_thread_try_new(
      "quolt-remove",
      [](gpointer data) -> gpointer {
        std::unique_ptr<Removal> r(static_cast<Removal*>(data));
        r->remove(r->path.c_str());
        return nullptr;
      },
      job, nullptr);
  // Unreferencing gives up only the handle; the thread runs on and frees the job. When no thread
  // could be started, the tree is removed right here, at the cost of blocking.
  if (t) {
    g_thread_unref(t);
  } else {
    std::unique_ptr<Removal> r(job);
    r->remove(r->path.c_str());
  }
}

// Everything the worker needs, held by value or by its own reference, so the thread does not
// depend on the coroutine frame that started it. `error` is written by the worker and read only
// after the task has returned; empty means success.
struct StageJob {
  StageFn stage;
  std::string archive, dir, staging;
  GRef<GCancellable> cancel;
  std::optional<std::string> error;
};

// Builds the new installation in `staging` on a worker thread. A staging
// that is finished after its awaiting frame was cancelled is removed.
Task<void> stageOnThread(const std::string& archive, const std::string& dir, const std::string& staging,
                         GCancellable* cancel) {
  auto* job = new StageJob{unpacker().stage, archive, dir, staging, GRef<GCancellable>::share(cancel), {}};
  auto* done = new Deferred<void>();
  // The callback deletes `done`, so the coroutine awaits this copy, which shares its result.
  Deferred<void> waited = *done;
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Deferred<void>> d(static_cast<Deferred<void>*>(data));
        auto* job = static_cast<StageJob*>(g_task_get_task_data(G_TASK(res)));
        // The task itself always returns TRUE; a failed staging is known only from this field.
        if (job->error) return d->fail(UpdateError(*job->error));
        // Staging can finish although a cancel came in meanwhile. The finished tree then has no
        // one left to use it, so it is removed before the wait is failed.
        if (g_cancellable_is_cancelled(job->cancel.get())) {
          removeInBackground(job->staging);
          return d->fail(UpdateError("cancelado"));
        }
        d->resolve();
      },
      done);
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<StageJob*>(p); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<StageJob*>(data);
    if (char* err = job->stage(job->archive.c_str(), job->dir.c_str(), job->staging.c_str(), job->cancel.get())) {
      job->error = err;
      g_free(err);
    }
    g_task_return_boolean(t, TRUE);
  });
  // The running task keeps its own reference, so this one can go at once; the job is freed with
  // the task.
  g_object_unref(task);
  co_await waited;
}

// Puts `staging` in the place of `dir` in one step; the old installation
// then stands where the staging was (or, where the filesystem cannot swap
// two folders at once, beside it). Returns where the old one is now.
std::string swapIn(const std::string& dir, const std::string& staging) {
  // The exchange is atomic: at each moment `dir` names a complete installation, old or new. Both
  // paths must be on one filesystem, which holds because staging lies in the parent of `dir`.
  if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) return staging;
  int err = errno;
  // These three codes are taken to mean that the kernel or the filesystem has no exchange, and
  // lead to the two-step way below. Another code, such as EACCES, ends the attempt with nothing
  // moved.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
    throw UpdateError("nao consegui trocar a instalacao: " + std::string(g_strerror(err)));
  // The name still begins with the staging prefix, so removeLeftovers can recognise this folder in
  // a later attempt.
  std::string old = staging + ".antiga";
  if (rename(dir.c_str(), old.c_str()) != 0)
    throw UpdateError("nao consegui trocar a instalacao: " + std::string(g_strerror(errno)));
  if (rename(staging.c_str(), dir.c_str()) != 0) {
    // Saved first, because the rename that puts the old installation back may overwrite errno.
    err = errno;
    rename(old.c_str(), dir.c_str());
    throw UpdateError("nao consegui trocar a instalacao: " + std::string(g_strerror(err)));
  }
  return old;
}

// Undoes swapIn: the old installation goes back, the new one to `staging`.
void swapBack(const std::string& dir, const std::string& staging, const std::string& old) {
  // The path returned by swapIn tells which way was taken: equal to `staging` after an exchange,
  // different after two renames. In the second case the new tree must leave `dir` before the old
  // one can return.
  if (old == staging) {
    renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE);
    return;
  }
  if (rename(dir.c_str(), staging.c_str()) == 0) rename(old.c_str(), dir.c_str());
}

// Asks for the renamed entries in this folder to reach the disk, so the swap is not held only in
// memory if the power fails. It is best effort: a folder that cannot be opened is skipped.
void syncFolder(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Field 22 of /proc/<pid>/stat: tells the process apart from a later one
// that gets the same number.
std::string startTime(int pid) {
  gchar* text = nullptr;
  if (!g_file_get_contents(("/proc/" + std::to_string(pid) + "/stat").c_str(), &text, nullptr, nullptr))
    return "";
  std::string stat = text;
  g_free(text);
  // The process name stands in parentheses and may itself hold spaces or parentheses, so the
  // search runs from the end. In "12 (a) b) S 1 ..." the last ") " is the one before S.
  std::size_t close = stat.rfind(") ");
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  // The text after the name starts at field 3, the state, so twenty words are read and `f` ends on
  // field 22.
  for (int i = 3; i <= 22 && fields >> f; ++i) {
  }
  return f;
}

// Leftovers of an attempt that was cut off (a power cut): same prefix, older
// than any attempt still running could be.
void removeLeftovers(const std::string& parent, const std::string& prefix) {
  // A candidate must carry the prefix, be a real folder (lstat does not follow links) and have
  // been modified more than 3600 seconds ago. With an installation folder named "quolt" the prefix
  // is ".quolt.atualizacao-".
  GDir* d = g_dir_open(parent.c_str(), 0, nullptr);
  if (!d) return;
  const gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  while (const char* n = g_dir_read_name(d)) {
    if (std::string(n).rfind(prefix, 0) != 0) continue;
    std::string path = parent + "/" + n;
    GStatBuf st;
    if (g_lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && now - st.st_mtime > 3600)
      removeInBackground(path);
  }
  g_dir_close(d);
}

}  // namespace

UpdateInfo UpdateInfo::fromJson(const Json& j) {
  UpdateInfo u;
  u.version = json_read::text(j, "version");
  // Zero when the manifest gives no build, which isNewer never takes for an update.
  u.build = json_read::integer(j, "build", 0);
  u.notes = json_read::optText(j, "notes");
  u.linuxUrl = json_read::optText(j, "linux");
  u.sha256 = json_read::optText(j, "sha256");
  return u;
}

// Build numbers decide, not the version text: with kBuild at 57, build 57 is not newer and 58 is,
// provided the manifest also names a Linux package.
bool UpdateInfo::isNewer() const { return build > Updater::kBuild && linuxUrl && !linuxUrl->empty(); }

UpdateSettings UpdateSettings::fromEnvironment() {
  UpdateSettings s;
  s.host = env("QUOLT_UPDATE_HOST").value_or(QUOLT_UPDATE_HOST);
  if (s.host.find("://") == std::string::npos) s.host = "https://" + s.host;
  while (!s.host.empty() && s.host.back() == '/') s.host.pop_back();
  s.caFile = env("QUOLT_UPDATE_CA_FILE");
  return s;
}

// Inside single quotes the shell interprets nothing, so only the quote itself needs care: it
// closes the word, adds an escaped quote and opens the word again. The text it's becomes
// 'it'\''s', and an empty text becomes ''.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

Updater::Updater(Options options) : o_(std::move(options)) {
  // Resolved once, when the Updater is made, so the later steps work on the same path. A path
  // given in the options takes precedence.
  if (o_.executable.empty()) o_.executable = runningExecutable();
  if (!o_.exit) o_.exit = [](int status) { std::exit(status); };
}

Task<std::optional<UpdateInfo>> Updater::check() {
  if (!isHttps(o_.settings.host)) throw UpdateError("endereco de atualizacao precisa ser https");
  HttpClient http;
  if (o_.settings.caFile) http.setTlsCaFile(*o_.settings.caFile);
  HttpRequest req;
  req.method = "GET";
  req.url = o_.settings.host + kManifestPath;
  req.timeLimit = o_.checkLimit;
  // The check above covers only the first address; this asks the client to hold to https for what
  // follows.
  req.httpsOnly = true;
  HttpResponse res = co_await http.send(std::move(req));
  // Not an error for the caller: a server without a manifest reads as "no update", whereas a body
  // that is not a JSON object throws.
  if (res.status != 200) co_return std::nullopt;
  Json j = parseJson(res.text());
  if (j.is_discarded()) throw DataFormatError("Manifesto de atualizacao invalido (nao e JSON)");
  if (!j.is_object()) throw DataFormatError("Manifesto de atualizacao invalido (nao e um objeto JSON)");
  co_return UpdateInfo::fromJson(j);
}

std::optional<std::string> Updater::installBlocker() const {
  const std::string dir = dirname(o_.executable);
  const std::string parent = dirname(dir);
  const std::string apt = "atualize pelo gerenciador de pacotes (apt): sudo apt update && sudo apt upgrade";
  // Tested first, so a packaged installation is refused even when the user, root for example,
  // could write to it.
  if (g_file_test((dir + "/" + kPackagedMarker).c_str(), G_FILE_TEST_EXISTS))
    return "esta instalacao foi feita pelo gerenciador de pacotes; " + apt;
  if (!writable(dir))
    return "a pasta " + dir + " nao pode ser alterada por este usuario; " + apt +
           ", ou peca ao administrador para atualizar";
  // The new installation is laid out beside the current one, then swapped in.
  if (!writable(parent))
    return "a pasta " + parent + ", onde a nova versao e preparada, nao pode ser alterada por este usuario; " +
           "peca ao administrador para atualizar, ou " + apt;
  return std::nullopt;
}

// The result is a shell command, already quoted, not a path. script() quotes it once more as the
// single argument of "bash -c".
std::string Updater::restartCommand(const std::string& exe) {
  std::string runCpu = dirname(exe) + "/run-cpu.sh";
  return g_file_test(runCpu.c_str(), G_FILE_TEST_EXISTS) ? "bash " + shellQuote(runCpu) : shellQuote(exe);
}

std::string Updater::script(const std::string& exe, const std::string& start, int pid,
                            const std::string& startTime, std::chrono::milliseconds exitWait,
                            const std::string& oldTree, const std::string& privateDir) {
  // Each round sleeps half a second: the default 10000 ms gives 20 rounds, and 300 ms, which
  // divides to 0, is raised to one.
  const std::string rounds = std::to_string(std::max<long long>(1, exitWait.count() / 500));
  std::string s;
  s += "#!/bin/bash\n";
  s += "# The new version is in place. Wait for the old process, end it if it is stuck, start the new one.\n";
  s += "pid=" + std::to_string(pid) + "\n";
  s += "started=" + shellQuote(startTime) + "\n";
  // Cuts the stat line after its last ") ", so $1 is the state and ${20} is field 22, the start
  // time. A zombie counts as ended, and so does a process with the same number but another start
  // time, which keeps the kills below from hitting a stranger. With no known start time, only the
  // state is compared.
  s += "alive() { local s; s=$(cat /proc/$pid/stat 2>/dev/null) || return 1; s=${s##*) }; set -- $s; "
       "[ \"$1\" != Z ] && { [ -z \"$started\" ] || [ \"${20}\" = \"$started\" ]; }; }\n";
  s += "for i in $(seq 1 " + rounds + "); do alive || break; sleep 0.5; done\n";
  s += "if alive; then\n";
  // TERM gets up to 3 seconds (6 times 0.5) to work, then KILL up to 2 seconds (20 times 0.1).
  s += "  kill -TERM $pid 2>/dev/null\n";
  s += "  for i in $(seq 1 6); do alive || break; sleep 0.5; done\n";
  s += "  alive && kill -KILL $pid 2>/dev/null\n";
  s += "  for i in $(seq 1 20); do alive || break; sleep 0.1; done\n";
  s += "fi\n";
  // Comes after the wait, because the old process may still load files from its own installation.
  s += "rm -rf " + shellQuote(oldTree) + "\n";
  s += "chmod +x " + shellQuote(exe) + " 2>/dev/null\n";
  // A new session with its streams on /dev/null, run in the background, so the program does not
  // depend on this script, which ends right after.
  s += "setsid bash -c " + shellQuote(start) + " >/dev/null 2>&1 < /dev/null &\n";
  // Last, since this folder holds the running script itself.
  s += "rm -rf " + shellQuote(privateDir) + "\n";
  return s;
}

Task<void> Updater::downloadAndInstallLinux(std::string url, std::function<void(double)> onProgress,
                                            std::optional<std::string> sha256, GCancellable* userCancel) {
  if (!isHttps(url)) throw UpdateError("o endereco do pacote precisa ser https: " + shownAddress(url));
  // Asked before anything is fetched, so a user who cannot install does not sit through a
  // download.
  if (auto why = installBlocker()) throw UpdateError(*why);
  const std::string exe = o_.executable;
  const std::string dir = dirname(exe);
  const std::string parent = dirname(dir);
  const std::string prefix = "." + basename(dir) + ".atualizacao-";

  // Unless released, it removes the archive and the script on each way out of this function,
  // exceptions included.
  PrivateDir priv;
  const std::string archive = priv.path() + "/" + kArchiveName;
  // The asynchronous steps listen to this one; the user's cancel is linked into it. Without a
  // cancellable from the caller, `user` is a fresh one that nobody cancels, so the later tests
  // need no null check.
  GRef<GCancellable> cancel(g_cancellable_new());
  CancelOnExit endWithFrame(cancel.get());
  GRef<GCancellable> user(userCancel ? GRef<GCancellable>::share(userCancel) : GRef<GCancellable>(g_cancellable_new()));
  CancelLink byUser(user.get(), cancel.get());
  // Stops a transfer that goes quiet; restarted by every byte that arrives.
  Deadline idle(o_.idleLimit, cancel.get());
  // Says why the work stopped: the user, the idle limit, or the error itself.
  auto fail = [&](const std::exception& e) {
    // The user comes first: a cancel surfaces as an ordinary I/O error, and would otherwise be
    // reported as a failed download. This function always throws, so the code after a call to it
    // is not reached.
    if (g_cancellable_is_cancelled(user.get())) throw UpdateCancelled();
    if (idle.fired())
      throw UpdateError("o download parou: nada chegou do servidor em " + describeLimit(idle.limit()));
    throw UpdateError(e.what());
  };
  // The library's own connection limits, no overall time-out: a package takes
  // as long as it takes while it keeps arriving.
  std::unique_ptr<HttpWire> wire = makeHttpWire(2, 10);
  if (o_.settings.caFile) wire->setTlsCaFile(*o_.settings.caFile);

  // A plain GET, redirects followed by hand: at most five, never off https.
  WireStream head;
  GPtr<GInputStream> body;
  for (int redirects = 0;; ++redirects) {
    Deferred<WireStream> opening;
    try {
      opening = wire->openGet(url, cancel.get());
    } catch (const TransportError&) {
      throw UpdateError("endereco do pacote invalido: " + shownAddress(url));
    }
    try {
      head = co_await opening;
    } catch (const std::exception& e) {
      fail(e);
    }
    // Takes over the new stream and releases that of the previous redirect.
    body.reset(head.body);
    int status = head.status;
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A redirect status without a target cannot be followed, so it falls through to the status
    // test and is reported like any other failure.
    if (!redirect || head.location.empty()) {
      if (status != 200)
        throw UpdateError("o servidor respondeu " + std::to_string(status) + " ao baixar o pacote");
      break;
    }
    // The count is 0 at the first response, so five redirects are followed and a sixth one throws.
    if (redirects == kMaxRedirects) throw UpdateError("redirecionamentos demais ao baixar o pacote");
    GUri* from = g_uri_parse(head.address.c_str(), kHttpUriFlags, nullptr);
    // A relative target is resolved against the address that answered: "b.tar.gz" from a page
    // under "/x/a" becomes "/x/b.tar.gz".
    GUri* next =
        from ? g_uri_parse_relative(from, head.location.c_str(), G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (from) g_uri_unref(from);
    if (!next) throw UpdateError("redirecionamento invalido ao baixar o pacote");
    char* text = g_uri_to_string(next);
    url = text;
    g_free(text);
    g_uri_unref(next);
    // Repeated on each hop, before the next connection is opened.
    if (!isHttps(url)) throw UpdateError("o endereco do pacote precisa ser https: " + shownAddress(url));
  }

  // Negative when the length is not known; the completeness test is then skipped, and progress is
  // reported only for a length above zero.
  goffset expected = head.length;

  GPtr<GFile> file(g_file_new_for_path(archive.c_str()));
  GError* err = nullptr;
  GPtr<GFileOutputStream> out(
      g_file_replace(file.get(), nullptr, FALSE, G_FILE_CREATE_PRIVATE, nullptr, &err));
  if (!out) throw UpdateError("Nao consegui gravar o pacote: " + errorMessage(err));
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  // Frees the checksum on the throwing paths as well.
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sumOwner(sum, &g_checksum_free);
  goffset received = 0;
  for (;;) {
    // Set anew before each read, so the limit covers one chunk's arrival and its write, not the
    // whole download.
    idle.restart();
    std::string chunk;
    try {
      chunk = co_await readChunk(body.get(), cancel.get());
      if (chunk.empty()) break;
      co_await writeAll(G_OUTPUT_STREAM(out.get()), chunk, cancel.get());
    } catch (const std::exception& e) {
      fail(e);
    }
    g_checksum_update(sum, reinterpret_cast<const guchar*>(chunk.data()), static_cast<gssize>(chunk.size()));
    received += static_cast<goffset>(chunk.size());
    // Receiving 50 of 200 bytes reports 0.25. The cap keeps the value within 1.0 if more arrives
    // than was announced; the length test after the loop then refuses the package.
    if (expected > 0 && onProgress) onProgress(std::min(1.0, double(received) / double(expected)));
  }
  // Closed before the archive is unpacked; an error that shows up only on closing is caught here.
  if (!g_output_stream_close(G_OUTPUT_STREAM(out.get()), nullptr, &err))
    throw UpdateError("Nao consegui gravar o pacote: " + errorMessage(err));
  if (expected >= 0 && received != expected) throw UpdateError("download incompleto");
  // Upper and lower case hex digits are equal here, and surrounding blanks are trimmed. Reading
  // the digest finishes the checksum, so no update may follow.
  if (sha256 && g_ascii_strcasecmp(trim(*sha256).c_str(), g_checksum_get_string(sum)) != 0)
    throw UpdateError("o pacote baixado nao confere com o sha256 publicado");
  idle.stop();  // unpacking is no transfer

  // Laid out beside the installation, on its filesystem, so it can be
  // swapped in at once; the installation itself is not touched until then.
  removeLeftovers(parent, prefix);
  // Reuses the random name of the private folder, so that each attempt gets its own staging.
  std::string staging = parent + "/" + prefix + basename(priv.path());
  try {
    co_await stageOnThread(archive, dir, staging, cancel.get());
  } catch (const std::exception& e) {
    fail(e);
  }
  // Last point at which the user can stop: a cancel may still arrive between the end of staging
  // and this line.
  if (g_cancellable_is_cancelled(user.get())) {
    removeInBackground(staging);
    throw UpdateCancelled();
  }

  // From here on everything is quick and on this thread: no cancel, no page
  // closing, comes between the swap and the end of the process.
  const int pid = o_.oldProcess ? o_.oldProcess : static_cast<int>(getpid());
  const std::string scriptPath = priv.path() + "/" + kScriptName;
  // Stays empty until swapIn has succeeded; the handler below relies on this to know whether there
  // is a swap to undo.
  std::string old;
  try {
    // Chosen before the swap: the installation as it was when the user
    // chose to update decides how the program is started.
    const std::string start = restartCommand(exe);
    old = swapIn(dir, staging);
    syncFolder(parent);
    // Written after the swap because only swapIn knows where the old tree ended up, which the
    // script has to delete.
    std::string text = script(exe, start, pid, startTime(pid), o_.exitWait, old, priv.path());
    if (!g_file_set_contents_full(scriptPath.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0700, &err))
      throw UpdateError("Nao consegui gravar o script de atualizacao: " + errorMessage(err));
    // Started in its own session, so it outlives this process and its terminal.
    const char* argv[] = {"bash", scriptPath.c_str(), nullptr};
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       becomeSessionLeader, nullptr, nullptr, &err))
      throw UpdateError("Nao consegui iniciar a atualizacao: " + errorMessage(err));
  } catch (const UpdateError&) {
    // A failure to write or start the script comes after the swap, so the old installation is put
    // back before the error goes on to the caller.
    if (!old.empty()) {
      swapBack(dir, staging, old);
      syncFolder(parent);
    }
    removeInBackground(staging);
    throw;
  }
  // The script now runs from this folder and deletes it itself. Releasing comes before the exit
  // call, because an exit function supplied through the options may return, and the destructor
  // would then remove the script.
  priv.release();
  o_.exit(0);
}

}  // namespace quolt
