// Call-history benchmark: the real pages in a 430x700 window against the
// simulator over loopback, the real libmpv module playing to a null output.
//
//   history_bench play [times]   click on "Ouvir gravacao" -> ready (duration
//                                known), first playback (module load
//                                included) and later ones, beside the bare
//                                download of the same bytes
//   history_bench sheet [times]  player sheet opened (until ready) and closed:
//                                resident memory after the first, halfway and
//                                after the last
//   history_bench rows [times]   history page with 100 rows: pushed -> painted
//
// Prints figures; asserts nothing. Run it inside scripts/with-test-session
// (bench/history/run.sh does).
#include <gio/gio.h>
#include <gtkmm.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/async.h"
#include "core/http.h"
#include "core/quolt_api.h"
#include "core/window_util.h"
#include "platform/gtk_services.h"
#include "platform/secret_store.h"
#include "screens/history/history_screen.h"
#include "ui/after_frame.h"
#include "ui/page_stack.h"
#include "ui/theme_css.h"
#include "widgets/audio_player_sheet.h"

using namespace quolt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kKey = "bench-key";
constexpr const char* kAddress = "127.0.101.30";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool runFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return runUntil(done, limit);
}

template <typename T>
T await(Task<T> t) {
  return runTask(t, 30s);
}

struct Sim {
  GSubprocess* proc = nullptr;
  std::string baseUrl;
  HttpClient http;

  Sim() {
    const char* argv[] = {QUOLT_BUILD_DIR "/quolt-pabx-sim",
                          "--http-address",
                          kAddress,
                          "--http-port",
                          "0",
                          "--eccp-port",
                          "0",
                          "--scenario",
                          "manual",
                          "--exit-with-parent",
                          nullptr};
    GSubprocessLauncher* l = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_setenv(l, "QUOLT_SIM_API_KEY", kKey, TRUE);
    proc = g_subprocess_launcher_spawnv(l, argv, nullptr);
    g_object_unref(l);
    if (!proc) throw std::runtime_error("cannot start the simulator");
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc));
    char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);  // a tool: blocking is fine
    std::string text = line ? line : "";
    g_free(line);
    g_object_unref(out);
    size_t p = text.find("http=");
    if (p == std::string::npos) throw std::runtime_error("simulator did not start: " + text);
    baseUrl = text.substr(p + 5, text.find(' ', p) - p - 5);
  }
  ~Sim() {
    g_subprocess_send_signal(proc, SIGTERM);
    g_subprocess_wait(proc, nullptr, nullptr);
    g_object_unref(proc);
  }
  void control(const std::string& path, const Json& body) {
    HttpRequest req;
    req.method = "POST";
    req.url = baseUrl + path;
    req.headers = {{"X-API-Key", kKey}, {"Content-Type", "application/json"}};
    req.body = body.dump();
    HttpResponse r = await(http.send(req));
    if (r.status != 200) throw std::runtime_error(path + " -> " + std::to_string(r.status));
  }
};

// The history page over a blank first page, in its window.
struct Window {
  AppConfig config{std::make_shared<MemoryStore>()};
  QuoltApi api{config};
  Gtk::Window window;
  PageStack* stack = Gtk::make_managed<PageStack>();

  explicit Window(const std::string& baseUrl) {
    config.baseUrl = baseUrl;
    config.apiKey = kKey;
    platformServices().media =
        makeMediaService({.modulePath = QUOLT_BUILD_DIR "/lib/libquolt_media_mpv.so", .audioOutput = "null"});
    window.set_default_size(430, 700);
    window.add(*stack);
    stack->show();
    stack->replace(std::make_unique<Page>());
    window.show();
    frameDrawn(5s);
  }
  ~Window() { platformServices().media.reset(); }

  Gtk::Widget* find(const std::string& name) { return find(*stack, name); }
  static Gtk::Widget* find(Gtk::Widget& w, const std::string& name) {
    if (w.get_name() == name && w.get_mapped()) return &w;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      std::vector<Gtk::Widget*> kids;
      gtk_container_forall(
          c->gobj(),
          [](GtkWidget* k, gpointer d) {
            static_cast<std::vector<Gtk::Widget*>*>(d)->push_back(Glib::wrap(k));
          },
          &kids);
      for (auto* k : kids)
        if (auto* f = find(*k, name)) return f;
    }
    return nullptr;
  }
  bool frameDrawn(std::chrono::milliseconds limit) {
    auto drawn = std::make_shared<bool>(false);
    afterNextFrame(window, [drawn] { *drawn = true; });
    return runFor([&] { return *drawn; }, limit);
  }
  AudioPlayerSheet* player() { return dynamic_cast<AudioPlayerSheet*>(find("player")); }
  HistoryScreen* openHistory() {
    auto page = std::make_unique<HistoryScreen>(api, "1001");
    HistoryScreen* raw = page.get();
    stack->push(std::move(page));
    if (!runFor([&] { return !raw->loading(); }, 15s)) throw std::runtime_error("history did not load");
    frameDrawn(5s);
    return raw;
  }
};

struct Stats {
  double median = 0, worst = 0, best = 0;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v.back(), v.front()};
}
void printRow(const char* what, const Stats& s) {
  std::printf("  %-52s %7.1f ms %7.1f ms %7.1f ms\n", what, s.median, s.worst, s.best);
}

long rssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Plays the first recorded row of the history until the player is ready, then
// closes the sheet; the time from the click to ready.
double playOnce(Window& w, bool failing = false) {
  auto* play = dynamic_cast<Gtk::Button*>(w.find("history.row.0.play"));
  if (!play) throw std::runtime_error("no recording on the first row");
  auto t0 = Clock::now();
  play->clicked();
  if (!runFor([&] { return w.player() && (w.player()->ready() || w.player()->error()); }, 20s))
    throw std::runtime_error("the player did not get ready");
  double took = ms(Clock::now() - t0);
  if (w.player()->error() && !failing) throw std::runtime_error("player: " + *w.player()->error());
  w.frameDrawn(2s);     // the sheet is seen before it goes
  w.stack->maybePop();  // closes the sheet
  runFor([&] { return w.find("player.sheet") == nullptr; }, 5s);
  w.frameDrawn(2s);
  return took;
}

int play(int times) {
  Sim sim;
  Window w(sim.baseUrl);
  w.openHistory();
  // The 75 s recording the simulator keeps for agent 1001's oldest rows.
  auto* filter = dynamic_cast<Gtk::Entry*>(w.find("history.filter"));
  filter->set_text("4830000005");
  filter->activate();
  auto* page = dynamic_cast<HistoryScreen*>(w.stack->top());
  runFor([&] { return !page->loading() && page->rows().size() == 1; }, 10s);
  w.frameDrawn(2s);
  long long id = page->rows()[0]["id"].get<long long>();

  double first = playOnce(w);
  std::vector<double> later;
  for (int i = 0; i < times; ++i) later.push_back(playOnce(w));

  std::vector<double> fetch;
  std::size_t bytes = 0;
  for (int i = 0; i < times + 2; ++i) {
    HttpRequest req;
    req.method = "GET";
    req.url = w.api.recordingUrl(id, "1001");
    auto t0 = Clock::now();
    HttpResponse r = await(sim.http.send(req));
    if (i >= 2) fetch.push_back(ms(Clock::now() - t0));
    bytes = r.body.size();
  }
  std::printf("recording player, 75 s WAV of %zu KiB over loopback, sound to a null output\n", bytes / 1024);
  std::printf("  %-52s %10s %10s %10s\n", "", "median", "worst", "best");
  printRow("click -> ready, first playback (module load included)", {first, first, first});
  printRow(("click -> ready, later playbacks (" + std::to_string(times) + ")").c_str(), stats(later));
  printRow("bare download of the same bytes (HTTP client)", stats(fetch));
  return 0;
}

int sheet(int times, bool withPlayer) {
  Sim sim;
  Window w(sim.baseUrl);
  if (!withPlayer) platformServices().media = makeMediaService({.modulePath = "/nonexistent.so"});
  w.openHistory();
  playOnce(w, !withPlayer);
  malloc_trim(0);
  long first = rssKib();
  // The growth per open is read over the second half: the first opens fill
  // one-time state (libmpv's, and a malloc arena per new player thread up to
  // glibc's cap), and how many opens that takes varies from run to run.
  const int half = std::max(1, times / 2);
  long halfway = first;
  for (int i = 1; i < times; ++i) {
    playOnce(w, !withPlayer);
    if (i == half - 1) {
      malloc_trim(0);
      halfway = rssKib();
    }
  }
  // Closed sheets are destroyed on idle.
  runFor([] { return false; }, 300ms);
  malloc_trim(0);
  long last = rssKib();
  std::printf(withPlayer ? "player sheet opened (until ready) and closed %d times\n"
                         : "player sheet without a backend (its widgets alone) opened and closed %d times\n",
              times);
  std::printf("  resident memory after the first:  %8.1f MiB\n", first / 1024.0);
  std::printf("  resident memory halfway (open %d): %8.1f MiB\n", half, halfway / 1024.0);
  std::printf("  resident memory after the last:   %8.1f MiB  (%+.1f KiB per open over the second half)\n",
              last / 1024.0, double(last - halfway) / std::max(1, times - half));
  return 0;
}

// The fields sheet (no player at all), for comparison with the player sheet.
int fieldsSheet(int times) {
  Sim sim;
  Window w(sim.baseUrl);
  HistoryScreen* page = w.openHistory();
  long first = 0, afterTen = 0;
  for (int i = 0; i < times; ++i) {
    page->showFields("1130001111", {{"Resultado", "Venda"}, {"Obs", "Linha"}});
    w.frameDrawn(2s);
    w.stack->maybePop();
    runFor([&] { return w.find("fields.sheet") == nullptr; }, 5s);
    w.frameDrawn(2s);
    if (i == 0 || i == 9) {
      malloc_trim(0);
      (i == 0 ? first : afterTen) = rssKib();
    }
  }
  runFor([] { return false; }, 300ms);
  malloc_trim(0);
  long last = rssKib();
  std::printf("fields sheet opened and closed %d times\n", times);
  std::printf("  resident memory after the first:  %8.1f MiB\n", first / 1024.0);
  std::printf("  resident memory after the last:   %8.1f MiB  (%+.1f KiB per open after the tenth)\n",
              last / 1024.0, double(last - afterTen) / std::max(1, times - 10));
  return 0;
}

int rows(int times) {
  Sim sim;
  sim.control("/sim/agent/1001/login", Json::object());
  for (int i = 0; i < 40; ++i) {  // with the seeded days, well over 100
    sim.control("/sim/call",
                {{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}, {"duration_ms", 0}});
    sim.control("/sim/call/end", {{"agent", "1001"}});
  }
  Window w(sim.baseUrl);
  std::vector<double> toRows, toPainted;
  std::size_t shown = 0;
  for (int i = 0; i < times + 2; ++i) {
    auto page = std::make_unique<HistoryScreen>(w.api, "1001");
    HistoryScreen* raw = page.get();
    auto t0 = Clock::now();
    w.stack->push(std::move(page));
    runFor([&] { return !raw->loading() && w.find("history.row.99"); }, 15s);
    auto built = Clock::now();
    w.frameDrawn(5s);
    auto painted = Clock::now();
    shown = raw->rows().size();
    if (i >= 2) {
      toRows.push_back(ms(built - t0));
      toPainted.push_back(ms(painted - t0));
    }
    w.stack->pop();
    w.frameDrawn(2s);
  }
  std::printf("history page with %zu rows, %d pushes\n", shown, times);
  std::printf("  %-52s %10s %10s %10s\n", "", "median", "worst", "best");
  printRow("pushed -> rows built (request answered)", stats(toRows));
  printRow("pushed -> rows painted", stats(toPainted));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run inside scripts/with-test-session\n");
    return 2;
  }
  Gtk::Main::init_gtkmm_internals();
  installTheme();
  std::string mode = argc > 1 ? argv[1] : "play";
  int times = argc > 2 ? std::atoi(argv[2]) : 10;
  try {
    if (mode == "play") return play(times);
    if (mode == "sheet") return sheet(times, true);
    if (mode == "bare-sheet") return sheet(times, false);
    if (mode == "fields-sheet") return fieldsSheet(times);
    if (mode == "rows") return rows(times);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "history_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: history_bench play|sheet|rows [times]\n");
  return 2;
}
