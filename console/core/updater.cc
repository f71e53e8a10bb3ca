#include "core/updater.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "core/http.h"
#include "core/http_wire.h"
#include "core/paths.h"

namespace quolt {

namespace {

constexpr int kMaxRedirects = 5;
constexpr gsize kChunk = 64 * 1024;

template <typename T>
struct Unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

std::string errorMessage(GError* err) {
  std::string m = err ? err->message : "Falha desconhecida";
  g_clear_error(&err);
  return m;
}

std::optional<std::string> env(const char* name) {
  const char* v = g_getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// Ends the transfer when the awaiting frame goes (its page closed).
class CancelOnExit {
 public:
  CancelOnExit() : c_(g_cancellable_new()) {}
  CancelOnExit(const CancelOnExit&) = delete;
  ~CancelOnExit() {
    g_cancellable_cancel(c_);
    g_object_unref(c_);
  }
  GCancellable* get() const { return c_; }

 private:
  GCancellable* c_;
};

// The private folder of one attempt: removed unless the script took it over.
class PrivateDir {
 public:
  PrivateDir() {
    std::string tmpl = std::string(g_get_tmp_dir()) + "/quolt-update-XXXXXX";
    if (!g_mkdtemp_full(tmpl.data(), 0700))
      throw UpdateError("Nao consegui criar a pasta temporaria: " + std::string(g_strerror(errno)));
    path_ = tmpl;
  }
  PrivateDir(const PrivateDir&) = delete;
  ~PrivateDir() {
    if (path_.empty()) return;
    for (const char* name : {Updater::kArchiveName, Updater::kScriptName})
      g_remove((path_ + "/" + name).c_str());
    g_rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

template <typename T>
struct Done {
  Deferred<T> d;
};

// One chunk; empty at the end of the body.
Task<std::string> readChunk(GInputStream* in, GCancellable* cancel) {
  Deferred<std::string> done;
  g_input_stream_read_bytes_async(
      in, kChunk, G_PRIORITY_DEFAULT, cancel,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Done<std::string>> d(static_cast<Done<std::string>*>(data));
        GError* err = nullptr;
        GBytes* b = g_input_stream_read_bytes_finish(G_INPUT_STREAM(src), res, &err);
        if (!b) return d->d.fail(TransportError(errorMessage(err)));
        gsize n = 0;
        auto* p = static_cast<const char*>(g_bytes_get_data(b, &n));
        d->d.resolve(std::string(p ? p : "", n));
        g_bytes_unref(b);
      },
      new Done<std::string>{done});
  co_return co_await done;
}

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

struct ProcessResult {
  bool ok = false;
  std::string out;
};

// Runs a program to its end without blocking the loop (C locale, no input).
Task<ProcessResult> run(std::vector<std::string> args, GCancellable* cancel) {
  std::vector<const char*> argv;
  for (auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
  g_subprocess_launcher_setenv(launcher.get(), "LC_ALL", "C", TRUE);
  GError* err = nullptr;
  GPtr<GSubprocess> proc(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &err));
  if (!proc) throw UpdateError(args[0] + ": " + errorMessage(err));
  Deferred<ProcessResult> done;
  g_subprocess_communicate_async(
      proc.get(), nullptr, cancel,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Done<ProcessResult>> d(static_cast<Done<ProcessResult>*>(p));
        GBytes* out = nullptr;
        GError* err = nullptr;
        if (!g_subprocess_communicate_finish(G_SUBPROCESS(src), res, &out, nullptr, &err))
          return d->d.fail(UpdateError(errorMessage(err)));
        ProcessResult r;
        r.ok = g_subprocess_get_if_exited(G_SUBPROCESS(src)) &&
               g_subprocess_get_exit_status(G_SUBPROCESS(src)) == 0;
        if (out) {
          gsize n = 0;
          auto* data = static_cast<const char*>(g_bytes_get_data(out, &n));
          r.out.assign(data ? data : "", n);
          g_bytes_unref(out);
        }
        d->d.resolve(std::move(r));
      },
      new Done<ProcessResult>{done});
  co_return co_await done;
}

// An entry (or a link's target) that would land outside the folder.
bool escapes(const std::string& path) {
  if (path.empty() || path[0] == '/') return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// The archive must unpack inside the installation folder, and only there.
Task<void> checkArchive(const std::string& archive, GCancellable* cancel) {
  const std::string bad = "pacote invalido (nao e um arquivo tar.gz legivel)";
  std::vector<std::string> list = {"tar", "-tzf", archive};
  ProcessResult names = co_await run(list, cancel);
  if (!names.ok) throw UpdateError(bad);
  std::vector<std::string> entries = lines(names.out);
  if (entries.empty()) throw UpdateError("pacote vazio");
  for (auto& e : entries)
    if (escapes(e)) throw UpdateError("pacote com caminho fora da pasta de instalacao: " + e);
  std::vector<std::string> verbose = {"tar", "-tvzf", archive};
  ProcessResult listing = co_await run(verbose, cancel);
  if (!listing.ok) throw UpdateError(bad);
  for (auto& l : lines(listing.out)) {
    std::size_t at = std::string::npos, len = 0;
    if (l[0] == 'l') at = l.rfind(" -> "), len = 4;
    if (l[0] == 'h') at = l.rfind(" link to "), len = 9;
    if (at != std::string::npos && escapes(l.substr(at + len)))
      throw UpdateError("pacote com link para fora da pasta de instalacao");
  }
}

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

bool isHttps(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  bool ok =
      g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 && g_uri_get_host(uri) && *g_uri_get_host(uri);
  g_uri_unref(uri);
  return ok;
}

std::string runningExecutable() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  std::string out = exe ? exe : "";
  g_free(exe);
  return out;
}

void becomeSessionLeader(gpointer) { setsid(); }

// Writable by this user, and not marked read-only for everyone (which root's
// access check alone would not see).
bool writable(const std::string& dir) {
  GStatBuf st;
  return g_access(dir.c_str(), W_OK) == 0 && g_stat(dir.c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
}

}  // namespace

UpdateInfo UpdateInfo::fromJson(const Json& j) {
  UpdateInfo u;
  u.version = json_read::text(j, "version");
  u.build = json_read::integer(j, "build", 0);
  u.notes = json_read::optText(j, "notes");
  u.linuxUrl = json_read::optText(j, "linux");
  u.sha256 = json_read::optText(j, "sha256");
  return u;
}

bool UpdateInfo::isNewer() const { return build > Updater::kBuild && linuxUrl && !linuxUrl->empty(); }

UpdateSettings UpdateSettings::fromEnvironment() {
  UpdateSettings s;
  s.host = env("QUOLT_UPDATE_HOST").value_or(QUOLT_UPDATE_HOST);
  if (s.host.find("://") == std::string::npos) s.host = "https://" + s.host;
  while (!s.host.empty() && s.host.back() == '/') s.host.pop_back();
  s.caFile = env("QUOLT_UPDATE_CA_FILE");
  return s;
}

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
  HttpResponse res = co_await http.send(std::move(req));
  if (res.status != 200) co_return std::nullopt;
  Json j = parseJson(res.text());
  if (j.is_discarded()) throw DataFormatError("Manifesto de atualizacao invalido (nao e JSON)");
  if (!j.is_object()) throw DataFormatError("Manifesto de atualizacao invalido (nao e um objeto JSON)");
  co_return UpdateInfo::fromJson(j);
}

std::string Updater::script(const std::string& exe, const std::string& dir, const std::string& archive,
                            const std::string& privateDir) {
  std::string runCpu = dir + "/run-cpu.sh";
  std::string start =
      g_file_test(runCpu.c_str(), G_FILE_TEST_EXISTS) ? "bash " + shellQuote(runCpu) : shellQuote(exe);
  std::string s;
  s += "#!/bin/bash\n";
  s += "for i in $(seq 1 20); do fuser " + shellQuote(exe) + " >/dev/null 2>&1 || break; sleep 0.5; done\n";
  s += "sleep 1\n";
  s += "tar xzf " + shellQuote(archive) + " -C " + shellQuote(dir) + "\n";
  s += "chmod +x " + shellQuote(exe) + " 2>/dev/null\n";
  s += "rm -f " + shellQuote(archive) + "\n";
  s += "setsid bash -c " + shellQuote(start) + " >/dev/null 2>&1 < /dev/null &\n";
  s += "rm -rf " + shellQuote(privateDir) + "\n";
  return s;
}

Task<void> Updater::downloadAndInstallLinux(std::string url, std::function<void(double)> onProgress,
                                            std::optional<std::string> sha256) {
  if (!isHttps(url)) throw UpdateError("o endereco do pacote precisa ser https: " + shownAddress(url));
  const std::string exe = o_.executable;
  gchar* d = g_path_get_dirname(exe.c_str());
  const std::string dir = d;
  g_free(d);
  if (g_file_test((dir + "/" + kPackagedMarker).c_str(), G_FILE_TEST_EXISTS) || !writable(dir))
    throw UpdateError("a pasta " + dir +
                      " nao pode ser alterada por este usuario; atualize pelo gerenciador de pacotes "
                      "(apt)");

  PrivateDir priv;
  const std::string archive = priv.path() + "/" + kArchiveName;
  CancelOnExit cancel;
  // The library's own connection limits, no I/O time-out: a package takes
  // as long as it takes.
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
    head = co_await opening;
    body.reset(head.body);
    int status = head.status;
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || head.location.empty()) {
      if (status != 200)
        throw UpdateError("o servidor respondeu " + std::to_string(status) + " ao baixar o pacote");
      break;
    }
    if (redirects == kMaxRedirects) throw UpdateError("redirecionamentos demais ao baixar o pacote");
    GUri* from = g_uri_parse(head.address.c_str(), kHttpUriFlags, nullptr);
    GUri* next =
        from ? g_uri_parse_relative(from, head.location.c_str(), G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (from) g_uri_unref(from);
    if (!next) throw UpdateError("redirecionamento invalido ao baixar o pacote");
    char* text = g_uri_to_string(next);
    url = text;
    g_free(text);
    g_uri_unref(next);
    if (!isHttps(url)) throw UpdateError("o endereco do pacote precisa ser https: " + shownAddress(url));
  }

  goffset expected = head.length;

  GPtr<GFile> file(g_file_new_for_path(archive.c_str()));
  GError* err = nullptr;
  GPtr<GFileOutputStream> out(
      g_file_replace(file.get(), nullptr, FALSE, G_FILE_CREATE_PRIVATE, nullptr, &err));
  if (!out) throw UpdateError("Nao consegui gravar o pacote: " + errorMessage(err));
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sumOwner(sum, &g_checksum_free);
  goffset received = 0;
  for (;;) {
    std::string chunk = co_await readChunk(body.get(), cancel.get());
    if (chunk.empty()) break;
    g_checksum_update(sum, reinterpret_cast<const guchar*>(chunk.data()), static_cast<gssize>(chunk.size()));
    co_await writeAll(G_OUTPUT_STREAM(out.get()), chunk, cancel.get());
    received += static_cast<goffset>(chunk.size());
    if (expected > 0 && onProgress) onProgress(std::min(1.0, double(received) / double(expected)));
  }
  if (!g_output_stream_close(G_OUTPUT_STREAM(out.get()), nullptr, &err))
    throw UpdateError("Nao consegui gravar o pacote: " + errorMessage(err));
  if (expected >= 0 && received != expected) throw UpdateError("download incompleto");
  if (sha256 && g_ascii_strcasecmp(trim(*sha256).c_str(), g_checksum_get_string(sum)) != 0)
    throw UpdateError("o pacote baixado nao confere com o sha256 publicado");

  co_await checkArchive(archive, cancel.get());

  const std::string scriptPath = priv.path() + "/" + kScriptName;
  std::string text = script(exe, dir, archive, priv.path());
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
  priv.release();
  o_.exit(0);
}

}  // namespace quolt
