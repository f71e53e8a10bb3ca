// The self-update against the simulator's update host over HTTPS, on a real
// installed bundle in a folder whose path has a space, a quote and a "$".
// The flow's exit is recorded instead of ending the test; the "old process"
// the installer waits for is a stand-in child that the recorded exit ends (or,
// to play a stuck exit, that ignores SIGTERM). The installed program is a
// stand-in that never starts a console.
#include <archive.h>
#include <archive_entry.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "screens/update/update_flow.h"
#include "screens/signin/config_screen.h"
#include "sim_fixture.h"
#include "support/gui.h"
#include "ui/page_stack.h"
#include "ui/theme_css.h"

namespace quolt::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so callers that must tell missing from
// empty check fs::exists as well.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the text is flushed and the file closed before the mode is set.
// Setting it explicitly also keeps the umask out of the result, which matters because the
// snapshots compare modes.
void writeFile(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

// Runs a command line (test set-up only) and fails the test when it fails.
void sh(const std::string& command) {
  int status = 0;
  GError* err = nullptr;
  const char* argv[] = {"bash", "-c", command.c_str(), nullptr};
  // A command that starts but exits non-zero still makes g_spawn_sync return true, so the wait
  // status is checked separately. The fatal assertion returns from this function only; the caller
  // carries on.
  bool ok = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                         nullptr, nullptr, &status, &err);
  ASSERT_TRUE(ok && g_spawn_check_wait_status(status, nullptr)) << command << (err ? err->message : "");
  g_clear_error(&err);
}

// Every file of a tree with its bytes and mode: "unchanged" means equal.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    // symlink_status gives the link's own mode, while is_regular_file below follows the link, so a
    // link to a file is recorded with its target's bytes.
    auto mode = std::to_string(static_cast<int>(e.symlink_status().permissions()));
    out[e.path().lexically_relative(root).string()] = mode + ":" + (e.is_regular_file() ? readFile(e.path()) : "");
  }
  return out;
}

// The private folders of update attempts in the temporary directory.
std::set<std::string> privateDirs() {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(g_get_tmp_dir()))
    if (e.path().filename().string().rfind("quolt-update-", 0) == 0) out.insert(e.path().string());
  return out;
}

// A starter that records its own path and arguments beside itself.
std::string recorder(const std::string& file) {
  // The script writes one line for its own path and one for each argument. A result of just the
  // path and a newline therefore also proves that it was started without arguments. Using dirname
  // of $0 puts the record in whichever folder the script was run from.
  return "#!/bin/bash\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/" + file + "\"\n";
}

// One entry of an archive built for a test.
struct Entry {
  std::string path;
  std::string content{};
  int mode = 0644;
  unsigned type = AE_IFREG;
  std::string link{};      // a symbolic link's target
  std::string hardlink{};  // a hard link's target
  // Used for the group id too. A value such as 4242 lets a test see whether the unpacker took the
  // owner from the archive.
  long long uid = 0;
};

// A tar.gz of `entries`, exactly as given (tar itself would refuse some).
std::string tarGz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);  // no zero padding after the stream
  // The write callback appends to `out` and returns the number of bytes taken, which libarchive
  // reads as success. `out` is reached by address, so it must stay in place until the archive is
  // closed.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (auto& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.path.c_str());
    archive_entry_set_filetype(ae, e.type);
    archive_entry_set_perm(ae, static_cast<mode_t>(e.mode));
    archive_entry_set_uid(ae, e.uid);
    archive_entry_set_gid(ae, e.uid);
    // Device entries need a device number; the tests only check that such entries are refused, so
    // which device it names does not matter.
    if (e.type == AE_IFCHR || e.type == AE_IFBLK) archive_entry_set_rdev(ae, makedev(8, 0));
    if (!e.link.empty()) archive_entry_set_symlink(ae, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(ae, e.hardlink.c_str());
    // The size has to be set before the header is written, because libarchive accepts only that
    // many data bytes afterwards. A hard link carries no data of its own, so it gets no size.
    if (e.type == AE_IFREG && e.hardlink.empty()) archive_entry_set_size(ae, static_cast<la_int64_t>(e.content.size()));
    archive_write_header(a, ae);
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(ae);
  }
  // Closing flushes the last compressed block and the gzip trailer into `out`, so it must come
  // before the string is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A stand-in for the console the installer waits for.
struct OldProcess {
  // Zero means that there is no child, or that it has been reaped. The destructor relies on this
  // so as not to signal a process id the system may have given to another process.
  GPid pid = 0;
  explicit OldProcess(bool stuck) {
    // An empty trap makes bash ignore SIGTERM, so the stuck variant can only be ended by a signal
    // such as SIGKILL. The short sleeps keep both variants alive without using the processor.
    std::string body = stuck ? "trap '' TERM; while :; do sleep 0.2; done" : "while :; do sleep 0.2; done";
    const char* argv[] = {"bash", "-c", body.c_str(), nullptr};
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for waitpid in endedBy(); without it GLib
    // would collect the child and the ending signal would be lost.
    g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                  &pid, nullptr);
  }
  // How it ended: the signal that ended it, 0 for none yet.
  int endedBy(std::chrono::milliseconds limit) {
    int status = 0;
    bool done = waitFor(
        [&] { return pid > 0 && waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!done) return 0;
    pid = 0;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  // SIGKILL rather than SIGTERM, because the stuck variant ignores the latter and the blocking
  // waitpid would then hang the suite.
  ~OldProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Drives the real update screens against a simulated update host. A test calls start() first, lays
// out an installation with installOld(), publishes a manifest and an archive through the control
// requests, then presses the buttons and looks at the notice, the recorded exits and the files.
// Several tests run many cases on one fixture, so state such as `old`, `exits` and the published
// manifest has to be renewed between cases where it matters.
class Update : public ::testing::Test {
 public:
  // `address`: one of this file's loopback addresses, one per test.
  void start(const std::string& address) {
    initGtk();
    installTheme();
    char* d = g_dir_make_tmp("quolt-upd-test-XXXXXX", nullptr);
    ASSERT_TRUE(d);
    root = d;
    g_free(d);
    install = root / "Meu app 'teste' $HOME";
    cert = (root / "cert.pem").string();
    key = (root / "key.pem").string();
    // The client connects by IP address, so the certificate must carry that address as a
    // subjectAltName. The same certificate file then serves as the CA for both the updater and the
    // control requests.
    sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
       address + " -addext subjectAltName=IP:" + address + " -keyout '" + key + "' -out '" + cert +
       "' 2>/dev/null");
    sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--update-cert", cert, "--update-key", key, "--update-port", "8443"},
        address, 0);
    origin = "https://" + address + ":8443";
    http.setTlsCaFile(cert);
    // The lambda reads `install`, `idleLimit` and `old` when it is called, not when it is
    // assigned. A test may therefore change them between two updates, but `old` must point to a
    // process whenever an update starts.
    UpdateFlow::options() = [this] {
      Updater::Options o;
      o.settings.host = origin;
      o.settings.caFile = cert;
      o.executable = (install / "quolt_pabx_desktop").string();
      o.checkLimit = 2s;
      o.idleLimit = idleLimit;
      // Kept short so that the stuck-process test does not wait long before the installer turns to
      // force.
      o.exitWait = 1s;
      o.oldProcess = old->pid;
      o.exit = [this](int status) {
        // Recording the status instead of ending the process lets the test go on and examine what
        // the installer does afterwards.
        exits.push_back(status);
        // The script must be running (or done) by now.
        scriptStarted = privateDirs().size() > dirsBefore.size() || fs::exists(install / "restarted");
        // Plays the console's own exit. With `stuckExit` nothing is sent, so ending the process is
        // left to the installer.
        if (!stuckExit) kill(old->pid, SIGTERM);
      };
      return o;
    };
    old = std::make_unique<OldProcess>(false);
    // The baseline for later comparisons; it has to be taken before the first update creates a
    // private folder.
    dirsBefore = privateDirs();
    // The stack is managed, so the window that holds it owns it. `stack` is dangling once `window`
    // is reset, and both must be made anew together.
    stack = Gtk::make_managed<PageStack>();
    window = std::make_unique<TestWindow>(*stack);
  }

  void TearDown() override {
    old.reset();
    // The window goes before the loop is drained, so that work queued by closing the screens runs
    // while the simulator and the other members still exist.
    window.reset();
    drainLoop();
    // The stored lambda captures this fixture, so it must not outlive it.
    UpdateFlow::options() = nullptr;
    sim.reset();
    if (!root.empty()) {
      // A test may have left the folder read-only, and entries cannot be removed from a folder its
      // owner cannot write to. The parent folder is not repaired here; the test that locks it
      // unlocks it itself.
      if (fs::exists(install)) fs::permissions(install, fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(root);
    }
  }

  // The installation the user has: no start script, so the program itself restarts.
  void installOld(bool withRunCpu) {
    // Starting from nothing removes the markers, links and extra files of the previous case, which
    // would otherwise pass for results of the next one.
    fs::remove_all(install);
    writeFile(install / "quolt_pabx_desktop", recorder("started-exe"), fs::perms(0755));
    writeFile(install / "VERSION", "0.1.0 build 57\n");
    // The explicit length of 17 keeps the zero byte and what follows: 11 characters, the zero and
    // 5 more. Without it the string would stop at "old library" and the comparison would not cover
    // binary content.
    writeFile(install / "lib" / "libquolt_console.so", std::string("old library\0bytes", 17));
    writeFile(install / "assets" / "app_icon.png", "old icon");
    if (withRunCpu) writeFile(install / "run-cpu.sh", recorder("old-run-cpu"), fs::perms(0755));
  }

  // The new bundle as published: its entries relative to the installation,
  // and `extra` ones after them.
  std::string newArchive(const std::vector<Entry>& extra = {}) {
    // The program and the start script leave different markers, "started-new-exe" and "restarted",
    // so a test can tell which of the two the installer ran.
    std::vector<Entry> entries = {{"./quolt_pabx_desktop", recorder("started-new-exe"), 0755},
                                  {"./VERSION", "0.2.0 build 58\n"},
                                  {"./NEW-MARKER", "from the archive\n"},
                                  {"./run-cpu.sh", recorder("restarted"), 0755}};
    // The extra entries come last, so a refused one is met only after four good entries. That
    // makes the test show that a late refusal leaves the installation untouched too.
    entries.insert(entries.end(), extra.begin(), extra.end());
    return tarGz(entries);
  }

  // A writable installation of the old version, and build 58 published.
  void publishOverFreshInstall() {
    // An earlier case may have made either folder read-only, which would stop installOld() from
    // replacing the tree. The parent comes first, then the installation if it exists.
    for (auto& d : {install.parent_path(), install})
      if (fs::exists(d)) fs::permissions(d, fs::perms::owner_all, fs::perm_options::add);
    installOld(true);
    // No mode is given, so an empty one is posted; the cases rely on this to drop the status or
    // corruption set by the case before.
    publishArchive(newArchive());
    publish({{"body", newer()}});
  }

  // "Atualizar", yes to the offer, and the process's end (recorded).
  void acceptAndWaitForTheEnd() {
    pressUpdate();
    ASSERT_TRUE(press("update.offer.yes"));
    ASSERT_TRUE(waitFor([&] { return !exits.empty(); }, 20s)) << notice();
  }

  // What stands beside the installation: nothing of an update may stay.
  std::set<std::string> besideInstall() {
    // The installation's own name is in the set as well, so comparing it before and after shows a
    // leftover staging folder, a set-aside old version or a missing installation.
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(install.parent_path())) out.insert(e.path().filename().string());
    return out;
  }

  ControlReply control(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& type = "application/json") {
    HttpRequest req;
    req.method = method;
    req.url = origin + "/sim/update/" + path;
    req.headers = {{"X-API-Key", SimProcess::kKey}, {"Content-Type", type}};
    req.body = body;
    HttpResponse res = await(http.send(req));
    // Parsing without exceptions turns a body that is not JSON into a discarded value, so a failed
    // control request shows up as a wrong status and not as a thrown error.
    return ControlReply{res.status, Json::parse(res.body, nullptr, false)};
  }
  void publish(const Json& manifestControl) {
    ASSERT_EQ(control("POST", "manifest", manifestControl.dump()).status, 200);
  }
  // The bytes and the delivery mode travel in two requests, both sent on every call, so a mode
  // cannot linger unnoticed beside a new archive.
  void publishArchive(const std::string& bytes, const Json& mode = Json::object()) {
    ASSERT_EQ(control("PUT", "archive", bytes, "application/gzip").status, 200);
    ASSERT_EQ(control("POST", "archive-mode", mode.dump()).status, 200);
  }
  std::string archiveUrl() const { return origin + "/downloads/QUOLT_CALLCENTER-Linux.tar.gz"; }
  Json newer(const std::string& notes = "") {
    return {{"version", "0.2.0"}, {"build", 58}, {"notes", notes}, {"linux", archiveUrl()}};
  }
  // The log grows over the whole test and holds what the updater asked for, not these control
  // requests; the first test depends on that when it expects the manifest path alone.
  std::vector<Json> hostLog() {
    Json d = control("GET", "log", "").body["data"]["requests"];
    return std::vector<Json>(d.begin(), d.end());
  }
  // Counts whatever was asked for besides the manifest. The count covers the whole test, so a test
  // with several downloads compares it before and after.
  int archiveRequests() {
    int n = 0;
    for (auto& r : hostLog()) n += r["path"] != "/apk/quolt_callcenter_update.json";
    return n;
  }

  // A fresh configuration screen, and its "Atualizar" pressed.
  void pressUpdate() {
    // A fresh screen for each press keeps the dialogs of one case from being found in the next.
    stack->replace(std::make_unique<ConfigScreen>(sim->config, sim->api, true));
    ASSERT_TRUE(waitFor([&] { return findByName(*stack, "config.update") != nullptr; }));
    // A widget that has just been added has no size until GTK lays it out, so a frame is awaited
    // before the click.
    waitForFrame(**window);
    ASSERT_TRUE(click(*findByName(*stack, "config.update")));
  }
  // Returns false when the widget does not appear within 15 s, without failing the test itself;
  // callers have to assert the result.
  bool press(const std::string& name) {
    if (!waitFor([&] { return findByName(*stack, name) != nullptr; }, 15s)) return false;
    waitForFrame(**window);
    return click(*findByName(*stack, name));
  }
  std::string text(const std::string& name) {
    auto* l = find<Gtk::Label>(*stack, name);
    return l ? std::string(l->get_text()) : "<none>";
  }
  std::string notice() { return stack->noticeShown() ? std::string(stack->noticeLabel().get_text()) : ""; }
  // Any non-empty notice ends the wait. A caller that cares which one it is must compare the text
  // afterwards.
  bool waitNotice(std::chrono::milliseconds limit = 20s) {
    return waitFor([&] { return !notice().empty(); }, limit);
  }

  fs::path root, install;
  std::string cert, key, origin;
  std::unique_ptr<SimProcess> sim;
  HttpClient http;
  std::vector<int> exits;
  bool scriptStarted = false;
  bool stuckExit = false;
  // Generous by default so that a slow machine does not end a healthy download; the stall test
  // sets its own value.
  std::chrono::milliseconds idleLimit = 30s;
  std::unique_ptr<OldProcess> old;
  std::set<std::string> dirsBefore;
  PageStack* stack = nullptr;
  std::unique_ptr<TestWindow> window;
};

TEST_F(Update, CheckTellsWhatItFoundWithoutTouchingAnything) {
  start("127.0.104.1");
  installOld(false);
  auto before = snapshot(install);
  const std::string upToDate = "Voce ja esta na versao mais recente (build 57).";
  struct Case {
    const char* what;
    Json manifest;
    std::string notice;
  };
  // Builds 58.5 and "58.0" are refused although both exceed 57, because only whole numbers count.
  // The text "58" does count, so in the second case it is the missing Linux address that leads to
  // "up to date". The unanswered manifest reports 2 s, the checkLimit set in start().
  std::vector<Case> cases = {
      {"as published by default (build 57)", Json::object(), upToDate},
      {"newer build as text, no Linux archive",
       {{"body", {{"version", "0.2.0"}, {"build", "58"}, {"notes", "x"}}}},
       upToDate},
      {"newer build with an empty Linux address", {{"body", {{"build", 99}, {"linux", ""}}}}, upToDate},
      {"build that is not a whole number", {{"body", {{"build", 58.5}, {"linux", archiveUrl()}}}}, upToDate},
      {"build as decimal text with a fraction",
       {{"body", {{"build", "58.0"}, {"linux", archiveUrl()}}}},
       upToDate},
      {"manifest answered 500", {{"status", 500}, {"text", "{}"}}, "Nao consegui verificar atualizacoes."},
      {"manifest that is a list",
       {{"body", {1, 2}}},
       "Falha ao verificar: Manifesto de atualizacao invalido (nao e um objeto JSON)"},
      {"manifest that is not JSON",
       {{"text", "<html>"}},
       "Falha ao verificar: Manifesto de atualizacao invalido (nao e JSON)"},
      {"manifest never answered",
       {{"hold", true}},
       "Falha ao verificar: Tempo esgotado: o servidor nao respondeu em 2 s"},
      {"manifest redirected to http",
       {{"redirect", "http://127.0.104.1:8765/manifest.json"}},
       "Falha ao verificar: O servidor redirecionou para http://127.0.104.1:8765/manifest.json: corrija o "
       "endereco configurado"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.manifest);
    pressUpdate();
    ASSERT_TRUE(waitNotice()) << "no notice";
    EXPECT_EQ(notice(), c.notice);
    EXPECT_EQ(findByName(*stack, "update.offer"), nullptr);
  }
  // A build given as decimal text counts.
  publish({{"body", {{"version", "0.2.0"}, {"build", " 58 "}, {"linux", archiveUrl()}}}});
  pressUpdate();
  ASSERT_TRUE(waitFor([&] { return findByName(*stack, "update.offer") != nullptr; }, 15s));
  EXPECT_EQ(text("update.offer.version"), "Vers\u00E3o 0.2.0 \u00B7 build 58");
  ASSERT_TRUE(press("update.offer.no"));

  EXPECT_EQ(snapshot(install), before);
  EXPECT_TRUE(exits.empty());
  // The log covers every case above, so this also proves that none of them started a download.
  for (auto& r : hostLog()) {
    EXPECT_EQ(r["path"], "/apk/quolt_callcenter_update.json");
    EXPECT_EQ(r["apiKey"], false) << "the API key went to the update host";
  }
}

TEST_F(Update, OfferShowsNotesOnlyWhenThereAreAnyAndDecliningDownloadsNothing) {
  start("127.0.104.2");
  installOld(false);
  auto before = snapshot(install);
  publishArchive(newArchive());
  std::string longNotes;
  for (int i = 1; i <= 40; ++i) longNotes += "- Correcao numero " + std::to_string(i) + "\n";
  struct Case {
    std::string notes;
    bool shown;
  };
  // Notes of white space alone count as none, and "  Novo painel\n" is shown as "Novo painel". The
  // forty-line text is there to push the notes box to its height limit.
  std::vector<Case> cases = {{"", false}, {"  \n\t ", false}, {"  Novo painel\n", true}, {longNotes, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.notes);
    publish({{"body", newer(c.notes)}});
    pressUpdate();
    ASSERT_TRUE(waitFor([&] { return findByName(*stack, "update.offer") != nullptr; }, 15s));
    waitForFrame(**window);
    EXPECT_EQ(text("update.offer.question"),
              "Baixar e instalar agora? O app vai fechar durante a instala\u00E7\u00E3o.");
    EXPECT_EQ(findByName(*stack, "update.offer.notesHeading") != nullptr, c.shown);
    // The keyboard starts on the buttons, never inside the notes.
    Gtk::Widget* focus = (*window)->get_focus();
    // Focus on the declining button means that a stray Enter does not start an installation.
    EXPECT_EQ(focus ? std::string(focus->get_name()) : "<nothing>", "update.offer.no");
    if (c.shown) {
      EXPECT_EQ(text("update.offer.notes"), trim(c.notes));
      auto* box = findByName(*stack, "update.offer.notesBox");
      ASSERT_TRUE(box);
      // 220 px for the notes plus 16 px above and below makes at most 252.
      EXPECT_LE(box->get_allocated_height(), 220 + 2 * 16) << "the notes box grows past its limit";
    }
    ASSERT_TRUE(press("update.offer.no"));
    ASSERT_TRUE(waitFor([&] { return findByName(*stack, "update.offer") == nullptr; }));
  }
  // Esc closes the offer as a "no" as well.
  publish({{"body", newer()}});
  pressUpdate();
  ASSERT_TRUE(waitFor([&] { return findByName(*stack, "update.offer") != nullptr; }, 15s));
  stack->maybePop();
  ASSERT_TRUE(waitFor([&] { return findByName(*stack, "update.offer") == nullptr; }));
  // Lets anything the closing dialog queued run first, so a download started by mistake would be
  // in the log before it is counted.
  drainLoop();

  EXPECT_EQ(archiveRequests(), 0);
  EXPECT_EQ(snapshot(install), before);
  EXPECT_TRUE(exits.empty());
}

TEST_F(Update, AcceptedReplacesTheInstallationAndRestartsThroughItsStartScript) {
  start("127.0.104.3");
  struct Case {
    bool runCpu;    // the installation has a start script
    bool noLength;  // the archive comes without a content length
    const char* figure;
    const char* restartedBy;  // the file the restart wrote
  };
  // In the second case the installation has no start script but the new archive brings one. The
  // expected marker is still the program's own, so the choice follows what was installed before
  // the update, not what was unpacked.
  std::vector<Case> cases = {{true, false, "100%", "restarted"}, {false, true, "...", "started-new-exe"}};
  // What the archive says of owners and special bits is not kept; links and
  // hard links inside the folder are.
  std::vector<Entry> extra = {{"./bin/tool", "tool\n", 06755, AE_IFREG, "", "", 4242},
                              {"./share", "", 01777, AE_IFDIR},
                              {"./lib/libx.so.1", "lib\n"},
                              {"./lib/libx.so", "", 0777, AE_IFLNK, "libx.so.1"},
                              {"./lib/up", "", 0777, AE_IFLNK, "../VERSION"},
                              {"./lib/libx-hard", "", 0644, AE_IFREG, "", "./lib/libx.so.1"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.restartedBy);
    exits.clear();
    scriptStarted = false;
    old = std::make_unique<OldProcess>(false);
    installOld(c.runCpu);
    auto beside = besideInstall();
    publishArchive(newArchive(extra), {{"noLength", c.noLength}});
    publish({{"body", newer("Novidades da 0.2.0")}});
    pressUpdate();
    ASSERT_TRUE(press("update.offer.yes"));
    ASSERT_TRUE(waitFor([&] { return !exits.empty(); }, 20s)) << notice();
    // Exactly one exit, with status 0; a second call would make the vector longer and fail here.
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(scriptStarted) << "the process ended before the installer started";
    EXPECT_TRUE(findByName(*stack, "update.progress"));
    EXPECT_EQ(text("update.progress.label"), "Baixando e aplicando...");
    EXPECT_EQ(text("update.progress.figure"), c.figure);
    auto* bar = find<Gtk::ProgressBar>(*stack, "update.progress.bar");
    ASSERT_TRUE(bar);
    if (!c.noLength) {
      EXPECT_DOUBLE_EQ(bar->get_fraction(), 1.0);
    }
    // The non-dismissable dialog stays put.
    stack->maybePop();
    EXPECT_TRUE(findByName(*stack, "update.progress"));

    // The shell creates the marker before printf fills it, so existence is not enough. The newline
    // shows that the path has been written.
    fs::path marker = install / c.restartedBy;
    ASSERT_TRUE(
        waitFor([&] { return fs::exists(marker) && readFile(marker).find('\n') != std::string::npos; }, 30s))
        << "the program was not started again";
    EXPECT_EQ(readFile(install / "VERSION"), "0.2.0 build 58\n");
    EXPECT_EQ(readFile(install / "NEW-MARKER"), "from the archive\n");
    // Unpacked over the installation: what the archive lacks stays.
    EXPECT_EQ(readFile(install / "assets" / "app_icon.png"), "old icon");
    // The path with a quote, a space and "$" came through the shell intact.
    std::string script = c.runCpu ? "run-cpu.sh" : "quolt_pabx_desktop";
    EXPECT_EQ(readFile(marker), (install / script).string() + "\n");
    EXPECT_FALSE(fs::exists(install / "old-run-cpu"));
    // The installer cleans up in its own process while the new program is already starting, so
    // both folder checks wait instead of looking once.
    EXPECT_TRUE(waitFor([&] { return privateDirs() == dirsBefore; }, 10s))
        << "the private folder was left behind";
    EXPECT_TRUE(waitFor([&] { return besideInstall() == beside; }, 10s)) << "the replaced installation stayed";
    // SIGTERM comes from the recorded exit. SIGKILL here would mean that the installer had used
    // force on a process that was leaving by itself.
    EXPECT_EQ(old->endedBy(5s), SIGTERM);

    struct stat st{};
    ASSERT_EQ(lstat((install / "bin" / "tool").c_str(), &st), 0);
    // The archive asks for 06755, and the mask 07777 keeps the set-id and sticky bits in the
    // comparison, so only a plain 0755 passes.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-id bits kept";
    EXPECT_EQ(st.st_uid, getuid()) << "the archive's owner was used";
    ASSERT_EQ(lstat((install / "share").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u) << "sticky bit kept";
    EXPECT_EQ(readFile(install / "lib" / "libx.so"), "lib\n");
    EXPECT_EQ(readFile(install / "lib" / "up"), "0.2.0 build 58\n");
    ASSERT_EQ(lstat((install / "lib" / "libx-hard").c_str(), &st), 0);
    // Two names for one file give a link count of 2; a copy of the contents would show 1.
    EXPECT_EQ(st.st_nlink, 2u);
    for (auto& r : hostLog()) EXPECT_EQ(r["apiKey"], false) << r.dump();
    window.reset();  // the progress dialog belongs to the "ended" process
    stack = Gtk::make_managed<PageStack>();
    window = std::make_unique<TestWindow>(*stack);
  }
}

TEST_F(Update, FailuresLeaveTheInstallationByteForByteUnchanged) {
  start("127.0.104.4");
  struct Case {
    const char* what;
    // Runs after a good archive and manifest have been published, so a case overrides only the
    // part it wants to break.
    std::function<void(Update&)> arrange;
    std::string error;  // part of the notice after "Falha ao atualizar: "
    bool downloads;     // the archive was asked for
  };
  std::vector<Case> cases = {
      {"archive over http",
       [](Update& t) {
         Json m = t.newer();
         m["linux"] = "http://127.0.104.4:8443/downloads/QUOLT_CALLCENTER-Linux.tar.gz";
         t.publish({{"body", m}});
       },
       "o endereco do pacote precisa ser https: "
       "http://127.0.104.4:8443/downloads/QUOLT_CALLCENTER-Linux.tar.gz",
       false},
      {"archive not found",
       [](Update& t) {
         t.publishArchive(t.newArchive(), {{"status", 404}});
       },
       "o servidor respondeu 404 ao baixar o pacote", true},
      {"corrupt archive",
       [](Update& t) {
         t.publishArchive(t.newArchive(), {{"corrupt", true}});
       },
       "pacote invalido (nao e um arquivo tar.gz legivel)", true},
      {"wrong sha256",
       [](Update& t) {
         Json m = t.newer();
         m["sha256"] = std::string(64, '0');
         t.publish({{"body", m}});
       },
       "o pacote baixado nao confere com o sha256 publicado", true},
  };
  // Archives that carry more than files, or reach outside the folder.
  struct Hostile {
    const char* what;
    Entry entry;
    std::string error;
  };
  // A symbolic link is judged from the folder it sits in. "../../etc" in lib goes up to the
  // installation and then out of it, while the "../VERSION" link of the successful update stops at
  // the installation and is accepted. In "lib/../../etc" the first step down is undone by the
  // first "..", and the second one leaves the folder.
  std::vector<Hostile> hostile = {
      {"a .. entry", {"../escape", "outside\n"}, "pacote com caminho fora da pasta de instalacao: ../escape"},
      {"an absolute entry", {"/tmp/escape", "outside\n"}, "pacote com caminho fora da pasta de instalacao"},
      {"a block device", {"./sda", "", 0666, AE_IFBLK}, "pacote com dispositivo: sda"},
      {"a FIFO", {"./fifo", "", 0666, AE_IFIFO}, "pacote com FIFO: fifo"},
      {"a link to an absolute path", {"./link-out", "", 0777, AE_IFLNK, "/etc"},
       "pacote com link para fora da pasta de instalacao: link-out"},
      {"a link that climbs out", {"./lib/out", "", 0777, AE_IFLNK, "../../etc"},
       "pacote com link para fora da pasta de instalacao: lib/out"},
      {"a link whose target holds \" -> \"", {"./doc", "", 0777, AE_IFLNK, "../../../etc -> x"},
       "pacote com link para fora da pasta de instalacao: doc"},
      {"a link that climbs after a name", {"./a", "", 0777, AE_IFLNK, "lib/../../etc"},
       "pacote com link para fora da pasta de instalacao: a"},
      {"a hard link out of the tree", {"./passwd", "", 0644, AE_IFREG, "", "/etc/passwd"},
       "pacote com link para fora da pasta de instalacao: passwd"},
      {"a hard link that climbs out", {"./pw", "", 0644, AE_IFREG, "", "../../etc/passwd"},
       "pacote com link para fora da pasta de instalacao: pw"},
  };
  // The entry is captured by value, so the stored function owns its data. These cases expect a
  // download because the archive's contents can be judged only once it has arrived.
  for (auto& h : hostile)
    cases.push_back({h.what, [e = h.entry](Update& t) { t.publishArchive(t.newArchive({e})); }, h.error, true});
  // A link that stays inside, then a file written through it.
  cases.push_back({"a file written through a link",
                   [](Update& t) {
                     // "here" points to the installation itself, so the link alone is harmless;
                     // what is refused is the next entry, which would be written through it.
                     t.publishArchive(t.newArchive({{"./here", "", 0777, AE_IFLNK, "."}, {"./here/x", "x"}}));
                   },
                   "pacote grava atraves de um link ou arquivo: here/x", true});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    publishOverFreshInstall();
    c.arrange(*this);
    // Taken after arrange(), so that changes made by the case itself are not blamed on the update.
    auto before = snapshot(install);
    auto beside = besideInstall();
    int requestsBefore = archiveRequests();
    pressUpdate();
    ASSERT_TRUE(press("update.offer.yes"));
    ASSERT_TRUE(waitNotice(30s));
    EXPECT_EQ(notice().rfind("Falha ao atualizar: ", 0), 0u) << notice();
    EXPECT_NE(notice().find(c.error), std::string::npos) << notice();
    EXPECT_EQ(findByName(*stack, "update.progress"), nullptr);
    EXPECT_EQ(archiveRequests() > requestsBefore, c.downloads);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(snapshot(install), before);
    // The private folder must be gone by the time the notice shows, whereas the staging folder
    // below is given up to 5 s.
    EXPECT_EQ(privateDirs(), dirsBefore);
    EXPECT_TRUE(waitFor([&] { return besideInstall() == beside; }, 5s)) << "a staging folder stayed";
  }
  // After any failure the update can run again.
  publishOverFreshInstall();
  // The fatal checks inside this helper return only from the helper, so the wait that follows is
  // what finally proves the restart.
  acceptAndWaitForTheEnd();
  ASSERT_TRUE(waitFor([&] { return fs::exists(install / "restarted"); }, 30s));
}

TEST_F(Update, AnInstallationItCannotReplaceGetsTheAptMessageInsteadOfAnOffer) {
  start("127.0.104.5");
  struct Case {
    const char* what;
    std::function<void(Update&)> arrange;
    std::string says;
  };
  // The three cases cover the marker file, the installation folder and its parent. The parent
  // matters because the new version is prepared beside the installation.
  std::vector<Case> cases = {
      {"made by the package manager", [](Update& t) { writeFile(t.install / Updater::kPackagedMarker, ""); },
       "esta instalacao foi feita pelo gerenciador de pacotes; atualize pelo gerenciador de pacotes (apt)"},
      {"read-only folder", [](Update& t) { fs::permissions(t.install, fs::perms(0555)); },
       "nao pode ser alterada por este usuario; atualize pelo gerenciador de pacotes (apt)"},
      {"read-only parent folder", [](Update& t) { fs::permissions(t.install.parent_path(), fs::perms(0555)); },
       "onde a nova versao e preparada, nao pode ser alterada por este usuario"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    publishOverFreshInstall();
    c.arrange(*this);
    auto before = snapshot(install);
    pressUpdate();
    ASSERT_TRUE(waitNotice());
    // The user still learns that version 0.2.0 exists, but gets a notice in place of an offer that
    // could not be carried out.
    EXPECT_EQ(notice().rfind("Versao 0.2.0 (build 58) disponivel, mas ", 0), 0u) << notice();
    EXPECT_NE(notice().find(c.says), std::string::npos) << notice();
    EXPECT_EQ(findByName(*stack, "update.offer"), nullptr);
    EXPECT_EQ(archiveRequests(), 0);
    EXPECT_EQ(snapshot(install), before);
  }
  // The last case left the parent read-only. TearDown() restores only the installation's own mode,
  // so without this the test folder could not be deleted.
  fs::permissions(install.parent_path(), fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(Update, AStalledDownloadEndsByCancelOrIdleLimitAndTheConsoleGoesOn) {
  start("127.0.104.6");
  struct Case {
    bool cancel;  // "Cancelar" pressed; otherwise the idle limit ends it
    std::string notice;
  };
  std::vector<Case> cases = {
      {true, "Atualizacao cancelada. Nada foi alterado."},
      {false, "Falha ao atualizar: o download parou: nada chegou do servidor em 1 s"},
  };
  // Big enough that what is sent before the stall reaches the client.
  std::string filler(2 << 20, '\0');
  // Varied bytes keep gzip from shrinking the filler to almost nothing, as it would a run of
  // zeros. Index 1 gives 2654435761 >> 13 = 324027, whose low byte is 187; index 2 gives 119.
  for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (auto& c : cases) {
    SCOPED_TRACE(c.notice);
    // The cancel case gets 60 s so that the idle limit cannot end the download before the button
    // does; the other case gets the 1 s that its notice quotes.
    idleLimit = c.cancel ? 60s : 1s;
    installOld(true);
    auto before = snapshot(install);
    auto beside = besideInstall();
    std::string bytes = newArchive({{"./lib/big.bin", filler}});
    // Stalling at half of the compressed size leaves a real part delivered and a real part
    // missing, whatever size the archive has.
    publishArchive(bytes, {{"stallAfter", bytes.size() / 2}});
    publish({{"body", newer()}});
    pressUpdate();
    ASSERT_TRUE(press("update.offer.yes"));
    if (c.cancel) {
      // Part of it came, then nothing more: the figure stops, the agent cancels.
      ASSERT_TRUE(waitFor([&] { return text("update.progress.figure").ends_with("%"); }, 15s));
      // Esc does not close it; its button does.
      stack->maybePop();
      ASSERT_TRUE(findByName(*stack, "update.progress"));
      ASSERT_TRUE(press("update.progress.cancel"));
    }
    ASSERT_TRUE(waitNotice(20s));
    EXPECT_EQ(notice(), c.notice);
    EXPECT_EQ(findByName(*stack, "update.progress"), nullptr);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(snapshot(install), before);
    EXPECT_TRUE(waitFor([&] { return privateDirs() == dirsBefore; }, 5s)) << "the private folder stayed";
    EXPECT_TRUE(waitFor([&] { return besideInstall() == beside; }, 5s)) << "a staging folder stayed";
    // The console still answers: the check runs again.
    publish({{"body", {{"version", "0.1.0"}, {"build", 57}}}});
    pressUpdate();
    // Waits for this exact text instead of just any notice, so the one from the cancelled or
    // failed download cannot pass for the new answer.
    ASSERT_TRUE(waitFor([&] { return notice() == "Voce ja esta na versao mais recente (build 57)."; }, 15s));
  }
}

TEST_F(Update, AStuckOldProcessIsEndedAndTheNewVersionStillStarts) {
  start("127.0.104.7");
  stuckExit = true;
  old = std::make_unique<OldProcess>(true);
  publishOverFreshInstall();
  acceptAndWaitForTheEnd();
  // It ignores SIGTERM: the installer ends it for good, then starts the new version.
  EXPECT_EQ(old->endedBy(20s), SIGKILL);
  ASSERT_TRUE(waitFor([&] { return fs::exists(install / "restarted"); }, 20s));
  EXPECT_EQ(readFile(install / "VERSION"), "0.2.0 build 58\n");
}

// The installation on a filesystem too small for the new version, or out of
// room for its files: the swap never happens and the old version stays whole.
// The tmpfs lives in a private mount namespace held by a child process; this
// process reaches it through that child's /proc/<pid>/root.
TEST_F(Update, AFullDiskLeavesTheOldVersionWhole) {
  start("127.0.104.8");
  struct Case {
    const char* what;
    std::string mountOptions;
    std::string error;
  };
  // The first disk runs out of bytes, the second of files. The first letter of the error, 'e' or
  // 's', selects the folder name and the archive below, so a reworded message must keep the two
  // apart.
  std::vector<Case> cases = {
      {"too few bytes", "size=2m", "espaco insuficiente em "},
      {"too few files", "size=64m,nr_inodes=24", "sem espaco em disco ao desempacotar "},
  };
  // 6 MiB of poorly compressible bytes, three times what the 2 MiB disk can hold.
  std::string filler(6 << 20, '\0');
  for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 2654435761u) >> 13);
  fs::path home = install;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path mountPoint = root / (std::string("disk-") + (c.error[0] == 'e' ? "bytes" : "files"));
    fs::create_directories(mountPoint);
    // The mount point arrives as $1, with the second "sh" filling $0. exec keeps the process id,
    // so the spawned pid stays the one that holds the mount namespace. "ready" is printed only if
    // the mount succeeded.
    std::string body = "mount -t tmpfs -o " + c.mountOptions + " tmpfs \"$1\" && echo ready && exec sleep 600";
    const char* argv[] = {"unshare", "-m", "--propagation", "private", "sh", "-c", body.c_str(), "sh",
                          mountPoint.c_str(), nullptr};
    GPid holder = 0;
    int out = -1;
    bool spawned = g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                                     G_SPAWN_STDERR_TO_DEV_NULL),
                                            nullptr, nullptr, &holder, nullptr, &out, nullptr, nullptr);
    ASSERT_TRUE(spawned);
    char ready[6] = {};
    // The read blocks until the child reports or closes the pipe by ending, so a refused unshare
    // yields 0 bytes and no hang. Five of the six bytes are filled, which leaves the terminating
    // zero.
    bool mounted = read(out, ready, 5) == 5 && std::string(ready) == "ready";
    close(out);
    // Ends the child on every way out of the iteration, including the skip and failed assertions.
    // The namespace and its tmpfs go with the last process in it, so no unmount is needed.
    struct Holder {
      GPid pid;
      ~Holder() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    } holding{holder};
    if (!mounted) GTEST_SKIP() << "no private mount namespace with a tmpfs here (unshare -m refused)";

    // relative_path() drops the leading slash; joining an absolute path would discard the /proc
    // part and reach the empty folder outside the namespace.
    install = fs::path("/proc/" + std::to_string(holder) + "/root") / mountPoint.relative_path() / "install";
    installOld(true);
    auto before = snapshot(install);
    auto beside = besideInstall();
    std::vector<Entry> extra;
    if (c.error[0] == 'e') {
      extra.push_back({"./lib/big.bin", filler});
    } else {
      // The old installation already takes 8 of the 24 inodes: three folders and five files. At
      // most 16 are left for more than 40 new files, while 64 MiB leaves plenty of bytes.
      for (int i = 0; i < 40; ++i) extra.push_back({"./lib/f" + std::to_string(i), "x"});
    }
    publishArchive(newArchive(extra));
    publish({{"body", newer()}});
    pressUpdate();
    ASSERT_TRUE(press("update.offer.yes"));
    ASSERT_TRUE(waitNotice(30s));
    EXPECT_EQ(notice().rfind("Falha ao atualizar: " + c.error, 0), 0u) << notice();
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(snapshot(install), before);
    EXPECT_TRUE(waitFor([&] { return besideInstall() == beside; }, 5s)) << "a staging folder stayed";
    // The /proc path dies with the child at the end of this iteration, so the member goes back to
    // the ordinary path for the next case and for TearDown().
    install = home;
  }
}

}  // namespace
}  // namespace quolt::test
