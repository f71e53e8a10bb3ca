// Call-history benchmark: the real pages in a 430x700 window against the
// simulator over loopback, the real libmpv module playing to a null output.
//
//   history_bench play [times] [pause-ms]  click on "Ouvir gravacao" -> ready
//                                (duration known), first playback (module
//                                load included) and later ones, beside the
//                                bare download of the same bytes; with a
//                                pause, the first click comes that long after
//                                the history has shown its rows (an agent
//                                reading the list while the module warms up)
//   history_bench sheet [times]  player sheet opened (until ready) and closed:
//                                resident memory after the first, halfway and
//                                after the last
//   history_bench rows [times] [N]  history page with N rows (100; more from
//                                a stand-in answer): pushed -> first rows
//                                painted, -> all rows built and painted, and
//                                the longest frame while they are built
//   history_bench open [times]   click -> first rows painted beside a light
//                                screen's click -> content painted (add
//                                contact), and the bare answers of both
//   history_bench scroll [N]     N rows scrolled through from top to bottom:
//                                the longest frame beside an idle frame
//   history_bench warm           resident memory the player module's warm-up
//                                adds when the history opens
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
#include "launcher/malloc_arenas.h"
#include "platform/gtk_services.h"
#include "platform/secret_store.h"
#include "screens/history/history_screen.h"
#include "screens/lists/add_contact_screen.h"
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

int play(int times, int pauseMs) {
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

  // The simulator makes the recording's audio on the first request for it (a
  // real server reads a file): made here, untimed, so that the first playback
  // measures the console's first time and not the simulator's.
  {
    HttpRequest req;
    req.method = "GET";
    req.url = w.api.recordingUrl(id, "1001");
    await(sim.http.send(req));
  }
  if (pauseMs > 0) runFor([] { return false; }, std::chrono::milliseconds(pauseMs));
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
  if (pauseMs > 0)
    printRow(("click -> ready, first playback " + std::to_string(pauseMs) + " ms after the rows").c_str(),
             {first, first, first});
  else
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
  // one-time state (libmpv's, and the malloc arena the player threads share),
  // and how many opens that takes varies from run to run.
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

// Every frame of a window while it lives, painted one after the other (the
// clock is kept ticking), so that a gap is the time the loop was held.
struct FrameWatch {
  GdkFrameClock* clock = nullptr;
  gulong handler = 0;
  std::vector<Clock::time_point> paints;
  explicit FrameWatch(Gtk::Window& w) : clock(gdk_window_get_frame_clock(w.get_window()->gobj())) {
    handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                 static_cast<FrameWatch*>(self)->paints.push_back(Clock::now());
                               }),
                               this);
    gdk_frame_clock_begin_updating(clock);
  }
  ~FrameWatch() {
    gdk_frame_clock_end_updating(clock);
    g_signal_handler_disconnect(clock, handler);
  }
  std::vector<double> gaps() const {
    std::vector<double> out;
    for (size_t i = 1; i < paints.size(); ++i) out.push_back(ms(paints[i] - paints[i - 1]));
    return out;
  }
};

// The frame interval of the window with nothing to do: the reference for the
// longest frames.
Stats idleFrames(Window& w) {
  FrameWatch watch(w.window);
  runFor([] { return false; }, 2s);
  return stats(watch.gaps());
}

// The simulator's calls, repeated (new ids) up to `n`, as the answer to every
// later history request.
void answerWithRows(Sim& sim, std::size_t n) {
  HttpRequest req;
  req.method = "GET";
  req.url = sim.baseUrl + "/quolt-api/cchistory?agent=1001&limit=100";
  req.headers = {{"X-API-Key", kKey}};
  Json env = Json::parse(await(sim.http.send(req)).body);
  Json& calls = env["data"]["calls"];
  Json seed = calls;
  for (std::size_t i = calls.size(); i < n; ++i) {
    Json row = seed[i % seed.size()];
    row["id"] = 100000 + i;
    calls.push_back(row);
  }
  sim.control("/sim/fault",
              {{"path", "/quolt-api/cchistory"}, {"method", "GET"}, {"status", 200}, {"body", env}});
}

// The simulator with well over 100 calls for agent 1001.
void addCalls(Sim& sim) {
  sim.control("/sim/agent/1001/login", Json::object());
  for (int i = 0; i < 40; ++i) {  // with the seeded days, well over 100
    sim.control("/sim/call",
                {{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}, {"duration_ms", 0}});
    sim.control("/sim/call/end", {{"agent", "1001"}});
  }
}

// Pushes `page` and waits for `shown` (a widget of its content), then for
// the frame that paints it; the time from the push to that frame.
template <class P>
double openPainted(Window& w, std::unique_ptr<P> page, const std::string& shown) {
  auto t0 = Clock::now();
  w.stack->push(std::move(page));
  if (!runFor([&] { return w.find(shown) != nullptr; }, 15s)) throw std::runtime_error(shown + " not shown");
  w.frameDrawn(5s);
  return ms(Clock::now() - t0);
}

void closeTop(Window& w) {
  w.stack->pop();
  w.frameDrawn(2s);
  runFor([] { return false; }, 500ms);  // the page's widgets go on idle
}

int rows(int times, std::size_t n) {
  Sim sim;
  addCalls(sim);
  if (n > 100) answerWithRows(sim, n);
  Window w(sim.baseUrl);
  std::vector<double> toFirst, toPainted, worst;
  std::size_t shown = 0;
  for (int i = 0; i < times + 2; ++i) {
    auto page = std::make_unique<HistoryScreen>(w.api, "1001");
    HistoryScreen* raw = page.get();
    auto t0 = Clock::now();
    w.stack->push(std::move(page));
    runFor([&] { return !raw->loading() && w.find("history.row.0"); }, 15s);
    w.frameDrawn(5s);
    auto first = Clock::now();
    double longest = 0;
    {
      FrameWatch watch(w.window);
      runFor([&] { return raw->rowsShown() == n; }, 60s);
      w.frameDrawn(5s);
      for (double g : watch.gaps()) longest = std::max(longest, g);
      if (std::getenv("QUOLT_BENCH_GAPS")) {
        std::string line;
        for (double g : watch.gaps()) line += std::to_string(int(g)) + " ";
        std::fprintf(stderr, "gaps: %s\n", line.c_str());
      }
    }
    auto painted = Clock::now();
    shown = raw->rows().size();
    if (i >= 2) {
      toFirst.push_back(ms(first - t0));
      toPainted.push_back(ms(painted - t0));
      worst.push_back(longest);
    }
    closeTop(w);
  }
  std::printf("history page with %zu rows, %d pushes\n", shown, times);
  std::printf("  %-52s %10s %10s %10s\n", "", "median", "worst", "best");
  printRow("pushed -> first rows painted", stats(toFirst));
  printRow("pushed -> all rows built and painted", stats(toPainted));
  printRow("longest frame while the rows are built", stats(worst));
  printRow("frame interval, nothing to do (reference)", idleFrames(w));
  return 0;
}

int opening(int times) {
  Sim sim;
  addCalls(sim);
  Window w(sim.baseUrl);
  std::vector<double> history, light, historyAnswer, lightAnswer;
  for (int i = 0; i < times + 2; ++i) {
    double h = openPainted(w, std::make_unique<HistoryScreen>(w.api, "1001"), "history.row.0");
    closeTop(w);
    double l = openPainted(w, std::make_unique<AddContactScreen>(w.api, "1001", std::nullopt, std::nullopt),
                           "contact.add");
    closeTop(w);
    auto t0 = Clock::now();
    await(w.api.getAgentHistory("1001", std::nullopt));
    auto t1 = Clock::now();
    await(w.api.getMyCampaigns("1001"));
    auto t2 = Clock::now();
    if (i >= 2) {
      history.push_back(h);
      light.push_back(l);
      historyAnswer.push_back(ms(t1 - t0));
      lightAnswer.push_back(ms(t2 - t1));
    }
  }
  std::printf("opening a side screen: click -> its content painted, %d opens each\n", times);
  std::printf("  %-52s %10s %10s %10s\n", "", "median", "worst", "best");
  printRow("history (100 rows): click -> first rows painted", stats(history));
  printRow("add contact (light screen): click -> content painted", stats(light));
  printRow("bare history answer (100 rows)", stats(historyAnswer));
  printRow("bare campaigns answer (add contact's)", stats(lightAnswer));
  return 0;
}

int scroll(std::size_t n) {
  Sim sim;
  addCalls(sim);
  if (n > 100) answerWithRows(sim, n);
  Window w(sim.baseUrl);
  auto page = std::make_unique<HistoryScreen>(w.api, "1001");
  HistoryScreen* raw = page.get();
  w.stack->push(std::move(page));
  if (!runFor([&] { return raw->rowsShown() == n; }, 60s)) throw std::runtime_error("rows not built");
  w.frameDrawn(5s);
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(w.find("history.list")->get_parent()->get_parent());
  if (!scroller) throw std::runtime_error("no scroller around the list");
  auto adj = scroller->get_vadjustment();
  // A quarter of a page a frame, as a fast wheel or a dragged scrollbar does.
  struct Scroll {
    Glib::RefPtr<Gtk::Adjustment> adj;
    bool done = false;
  } state{adj};
  guint tick = gtk_widget_add_tick_callback(
      GTK_WIDGET(scroller->gobj()),
      +[](GtkWidget*, GdkFrameClock*, gpointer p) -> gboolean {
        auto* s = static_cast<Scroll*>(p);
        double bottom = s->adj->get_upper() - s->adj->get_page_size();
        s->adj->set_value(std::min(bottom, s->adj->get_value() + s->adj->get_page_size() / 4));
        s->done = s->adj->get_value() >= bottom;
        return s->done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &state, nullptr);
  std::vector<double> gaps;
  {
    FrameWatch watch(w.window);
    if (!runFor([&] { return state.done; }, 120s)) {
      gtk_widget_remove_tick_callback(GTK_WIDGET(scroller->gobj()), tick);
      throw std::runtime_error("scrolling did not reach the end");
    }
    w.frameDrawn(2s);
    gaps = watch.gaps();
  }
  Stats frames = stats(gaps);
  std::printf("history page with %zu rows scrolled from top to bottom, a quarter page a frame (%zu frames)\n",
              n, gaps.size());
  std::printf("  %-52s %10s %10s %10s\n", "", "median", "worst", "best");
  printRow("frame while scrolling", frames);
  printRow("frame interval, nothing to do (reference)", idleFrames(w));
  return 0;
}

bool mapped(const char* file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(file) != std::string::npos) return true;
  return false;
}

int warm() {
  Sim sim;
  Window w(sim.baseUrl);
  // The history once without a module to load, so that only the warm-up
  // differs between the two figures.
  platformServices().media = makeMediaService({.modulePath = "/nonexistent.so"});
  openPainted(w, std::make_unique<HistoryScreen>(w.api, "1001"), "history.row.0");
  closeTop(w);
  malloc_trim(0);
  long before = rssKib();
  platformServices().media =
      makeMediaService({.modulePath = QUOLT_BUILD_DIR "/lib/libquolt_media_mpv.so", .audioOutput = "null"});
  openPainted(w, std::make_unique<HistoryScreen>(w.api, "1001"), "history.row.0");
  if (!runFor([] { return mapped("libmpv.so"); }, 10s)) throw std::runtime_error("libmpv was not loaded");
  runFor([] { return false; }, 1s);  // its constructors, and the module's
  closeTop(w);
  malloc_trim(0);
  long after = rssKib();
  std::printf("player module warm-up when the history opens (libmpv loaded, no player made)\n");
  std::printf("  resident memory the warm-up adds     %6.1f MiB (%.1f MiB before, %.1f MiB after)\n",
              (after - before) / 1024.0, before / 1024.0, after / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  quolt_limit_malloc_arenas();  // as the launcher does
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run inside scripts/with-test-session\n");
    return 2;
  }
  Gtk::Main::init_gtkmm_internals();
  installTheme();
  std::string mode = argc > 1 ? argv[1] : "play";
  int times = argc > 2 ? std::atoi(argv[2]) : 10;
  try {
    if (mode == "play") return play(times, argc > 3 ? std::atoi(argv[3]) : 0);
    if (mode == "sheet") return sheet(times, true);
    if (mode == "bare-sheet") return sheet(times, false);
    if (mode == "fields-sheet") return fieldsSheet(times);
    if (mode == "rows") return rows(times, argc > 3 ? std::atoi(argv[3]) : 100);
    if (mode == "open") return opening(times);
    if (mode == "warm") return warm();
    if (mode == "scroll") return scroll(argc > 2 ? std::atoi(argv[2]) : 1000);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "history_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: history_bench play|sheet|rows|open|scroll|warm [times] [rows]\n");
  return 2;
}
