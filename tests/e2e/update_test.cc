// The self-update against the simulator's update host over HTTPS, on a real
// installed bundle in a folder whose path has a space, a quote and a "$".
// The "old process" is this one: the flow's exit is recorded instead of ending
// the test, and the installed program is a stand-in that never starts a console.
#include <glib/gstdio.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/update_flow.h"
#include "screens/config_screen.h"
#include "sim_fixture.h"
#include "support/gui.h"
#include "ui/page_stack.h"
#include "ui/theme_css.h"

namespace quolt::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
  bool ok = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                         nullptr, nullptr, &status, &err);
  ASSERT_TRUE(ok && g_spawn_check_wait_status(status, nullptr)) << command << (err ? err->message : "");
  g_clear_error(&err);
}

// Every file of a tree with its bytes and mode: "unchanged" means equal.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    auto mode = std::to_string(static_cast<int>(e.symlink_status().permissions()));
    out[fs::relative(e.path(), root).string()] = mode + ":" + (e.is_regular_file() ? readFile(e.path()) : "");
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
  return "#!/bin/bash\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/" + file + "\"\n";
}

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
    sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
       address + " -addext subjectAltName=IP:" + address + " -keyout '" + key + "' -out '" + cert +
       "' 2>/dev/null");
    sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--update-cert", cert, "--update-key", key, "--update-port", "8443"},
        address, 0);
    origin = "https://" + address + ":8443";
    http.setTlsCaFile(cert);
    UpdateFlow::options() = [this] {
      Updater::Options o;
      o.settings.host = origin;
      o.settings.caFile = cert;
      o.executable = (install / "quolt_pabx_desktop").string();
      o.checkLimit = 2s;
      o.exit = [this](int status) {
        exits.push_back(status);
        // The script must be running (or done) by now.
        scriptStarted = privateDirs().size() > dirsBefore.size() || fs::exists(install / "restarted");
      };
      return o;
    };
    dirsBefore = privateDirs();
    stack = Gtk::make_managed<PageStack>();
    window = std::make_unique<TestWindow>(*stack);
  }

  void TearDown() override {
    window.reset();
    drainLoop();
    UpdateFlow::options() = nullptr;
    sim.reset();
    if (!root.empty()) {
      if (fs::exists(install)) fs::permissions(install, fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(root);
    }
  }

  // The installation the user has: no start script, so the program itself restarts.
  void installOld(bool withRunCpu) {
    fs::remove_all(install);
    writeFile(install / "quolt_pabx_desktop", recorder("started-exe"), fs::perms(0755));
    writeFile(install / "VERSION", "0.1.0 build 57\n");
    writeFile(install / "lib" / "libquolt_console.so", std::string("old library\0bytes", 17));
    writeFile(install / "assets" / "app_icon.png", "old icon");
    if (withRunCpu) writeFile(install / "run-cpu.sh", recorder("old-run-cpu"), fs::perms(0755));
  }

  // The new bundle as published: its entries relative to the installation
  // ("link-out": plus a link to /etc; "../escape": plus a file outside).
  std::string newArchive(const std::string& extra = "") {
    fs::path src = root / "new";
    fs::remove_all(src);
    writeFile(src / "quolt_pabx_desktop", recorder("started-new-exe"), fs::perms(0755));
    writeFile(src / "VERSION", "0.2.0 build 58\n");
    writeFile(src / "NEW-MARKER", "from the archive\n");
    writeFile(src / "run-cpu.sh", recorder("restarted"), fs::perms(0755));
    writeFile(root / "escape", "outside\n");
    if (extra == "link-out") fs::create_symlink("/etc", src / "link-out");
    fs::path out = root / "new.tar.gz";
    sh("cd '" + src.string() + "' && tar -czPf '" + out.string() +
       "' quolt_pabx_desktop VERSION NEW-MARKER run-cpu.sh " + extra);
    return readFile(out);
  }

  ControlReply control(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& type = "application/json") {
    HttpRequest req;
    req.method = method;
    req.url = origin + "/sim/update/" + path;
    req.headers = {{"X-API-Key", SimProcess::kKey}, {"Content-Type", type}};
    req.body = body;
    HttpResponse res = await(http.send(req));
    return ControlReply{res.status, Json::parse(res.body, nullptr, false)};
  }
  void publish(const Json& manifestControl) {
    ASSERT_EQ(control("POST", "manifest", manifestControl.dump()).status, 200);
  }
  void publishArchive(const std::string& bytes, const Json& mode = Json::object()) {
    ASSERT_EQ(control("PUT", "archive", bytes, "application/gzip").status, 200);
    ASSERT_EQ(control("POST", "archive-mode", mode.dump()).status, 200);
  }
  std::string archiveUrl() const { return origin + "/downloads/QUOLT_CALLCENTER-Linux.tar.gz"; }
  Json newer(const std::string& notes = "") {
    return {{"version", "0.2.0"}, {"build", 58}, {"notes", notes}, {"linux", archiveUrl()}};
  }
  std::vector<Json> hostLog() {
    Json d = control("GET", "log", "").body["data"]["requests"];
    return std::vector<Json>(d.begin(), d.end());
  }
  int archiveRequests() {
    int n = 0;
    for (auto& r : hostLog()) n += r["path"] != "/apk/quolt_callcenter_update.json";
    return n;
  }

  // A fresh configuration screen, and its "Atualizar" pressed.
  void pressUpdate() {
    stack->replace(std::make_unique<ConfigScreen>(sim->config, sim->api, true));
    ASSERT_TRUE(waitFor([&] { return findByName(*stack, "config.update") != nullptr; }));
    waitForFrame(**window);
    ASSERT_TRUE(click(*findByName(*stack, "config.update")));
  }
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
  bool waitNotice(std::chrono::milliseconds limit = 20s) {
    return waitFor([&] { return !notice().empty(); }, limit);
  }

  fs::path root, install;
  std::string cert, key, origin;
  std::unique_ptr<SimProcess> sim;
  HttpClient http;
  std::vector<int> exits;
  bool scriptStarted = false;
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
    EXPECT_EQ(focus ? std::string(focus->get_name()) : "<nothing>", "update.offer.no");
    if (c.shown) {
      EXPECT_EQ(text("update.offer.notes"), trim(c.notes));
      auto* box = findByName(*stack, "update.offer.notesBox");
      ASSERT_TRUE(box);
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
  std::vector<Case> cases = {{true, false, "100%", "restarted"}, {false, true, "...", "started-new-exe"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.restartedBy);
    exits.clear();
    scriptStarted = false;
    installOld(c.runCpu);
    publishArchive(newArchive(), {{"noLength", c.noLength}});
    publish({{"body", newer("Novidades da 0.2.0")}});
    pressUpdate();
    ASSERT_TRUE(press("update.offer.yes"));
    ASSERT_TRUE(waitFor([&] { return !exits.empty(); }, 20s)) << notice();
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
    EXPECT_TRUE(waitFor([&] { return privateDirs() == dirsBefore; }, 10s))
        << "the private folder was left behind";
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
      {"archive with a .. entry", [](Update& t) { t.publishArchive(t.newArchive("../escape")); },
       "pacote com caminho fora da pasta de instalacao: ../escape", true},
      {"archive with a link out of the folder", [](Update& t) { t.publishArchive(t.newArchive("link-out")); },
       "pacote com link para fora da pasta de instalacao", true},
      {"wrong sha256",
       [](Update& t) {
         Json m = t.newer();
         m["sha256"] = std::string(64, '0');
         t.publish({{"body", m}});
       },
       "o pacote baixado nao confere com o sha256 publicado", true},
      {"read-only installation folder", [](Update& t) { fs::permissions(t.install, fs::perms(0555)); },
       "nao pode ser alterada por este usuario; atualize pelo gerenciador de pacotes (apt)", false},
      {"installation made by the package manager",
       [](Update& t) { writeFile(t.install / Updater::kPackagedMarker, ""); },
       "atualize pelo gerenciador de pacotes (apt)", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (fs::exists(install)) fs::permissions(install, fs::perms::owner_all, fs::perm_options::add);
    installOld(true);
    publishArchive(newArchive());
    publish({{"body", newer()}});
    c.arrange(*this);
    auto before = snapshot(install);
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
    EXPECT_EQ(privateDirs(), dirsBefore);
  }
  // After any failure the update can run again.
  fs::permissions(install, fs::perms::owner_all, fs::perm_options::add);
  installOld(true);
  publishArchive(newArchive());
  publish({{"body", newer()}});
  pressUpdate();
  ASSERT_TRUE(press("update.offer.yes"));
  ASSERT_TRUE(waitFor([&] { return !exits.empty(); }, 20s)) << notice();
  ASSERT_TRUE(waitFor([&] { return fs::exists(install / "restarted"); }, 30s));
}

}  // namespace
}  // namespace quolt::test
