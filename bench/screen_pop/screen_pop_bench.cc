// Screen-pop benchmark: the real console (HomeScreen in a 430x700 window)
// against the simulator over loopback, with the product's timings.
//
//   screen_pop_bench pop [calls]            screen-pop times and the bare
//                                           getCurrentCall round trip, with and
//                                           without the server's events
//   screen_pop_bench idle [MINUTES] [A11Y]  the console's CPU time and frames
//                                           painted while the agent waits; A11Y
//                                           "bridge" turns the accessibility
//                                           bridge on, "listener" also attaches
//                                           a screen-reader-like client,
//                                           "geometry" one that also asks for
//                                           every bounds and repaint event
//   screen_pop_bench shift [POLLS] [DROPS]  resident memory across a compressed
//                                           shift: calls, forms, pauses, ECCP
//                                           reconnects; prints its slope
//   screen_pop_bench soak MINUTES [SPEED]   CPU time and resident memory of
//                                           the console after MINUTES of work
//   screen_pop_bench heap                   heap in use across 1000 requests
//                                           and across 40 calls of each kind
//
// Prints figures; asserts nothing. Run it inside scripts/with-test-session
// (bench/screen_pop/run.sh does).
#include <gio/gio.h>
#include <gtkmm.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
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
#include "platform/secret_store.h"
#include "screens/home/home_screen.h"
#include "ui/after_frame.h"
#include "ui/page_stack.h"
#include "ui/theme_css.h"

using namespace quolt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The simulator gets this key through its environment; the control requests and the console's own
// configuration must carry the same one.
constexpr const char* kKey = "bench-key";
constexpr const char* kAddress = "127.0.78.1";  // ECCP on 20005 there

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Drives the loop until `done`, blocking between events; false after `limit`.
bool runFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The timer is there to wake an iteration that blocks with no other event; without it an idle
  // loop could sleep past the limit. With a limit of 0 the loop body is not entered at all.
  auto end = Clock::now() + limit;
  bool expired = false;
  guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      +[](gpointer p) {
        *static_cast<bool*>(p) = true;
        // The source removes itself when it fires, so below it is removed only if it has not. It
        // must be gone before the return, because it writes to a variable on this stack.
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  // Asked once more, so a condition met by the very last event counts even when the limit has run
  // out. Conditions are therefore called often and may be called again after they were true.
  return done();
}

template <typename T>
T await(Task<T> t) {
  return runTask(t, 30s);
}

// The window manager the console talks to; remembers when it was asked to
// bring the window forward.
class StampingWindowManager : public WindowManager {
 public:
  // Kept as a list and not as one time, so that popSeries can check that a call brought the window
  // forward exactly once.
  std::vector<Clock::time_point> shows;
  // Answers at once: the real window is sized and shown by Console, so there is nothing to wait
  // for here.
  void waitUntilReadyToShow(std::function<void()> ready) override { ready(); }
  void setSize(int, int) override {}
  void center() override {}
  void setTitle(const std::string&) override {}
  void show() override { shows.push_back(Clock::now()); }
  void hide() override {}
  void focus() override {}
  void destroy() override {}
  bool isVisible() override { return true; }
  void setPreventClose(bool) override {}
  bool isPreventClose() override { return false; }
  void setCloseListener(std::function<void()>) override {}
  void quit(int) override {}
};

// Owns the simulator process for the length of one benchmark. The constructor returns once the
// simulator has printed its address, so requests can follow directly.
struct Sim {
  GSubprocess* proc = nullptr;
  std::string baseUrl;
  HttpClient http;

  explicit Sim(std::vector<std::string> extra) {
    std::vector<std::string> args = {QUOLT_BUILD_DIR "/quolt-pabx-sim",
                                     "--http-address",
                                     kAddress,
                                     "--http-port",
                                     "0",
                                     "--eccp-port",
                                     "20005",
                                     "--exit-with-parent"};
    args.insert(args.end(), extra.begin(), extra.end());
    // These pointers borrow the strings in `args`, which must not change from here until the
    // spawn. The closing null ends the argument list.
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GSubprocessLauncher* l = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_setenv(l, "QUOLT_SIM_API_KEY", kKey, TRUE);
    proc = g_subprocess_launcher_spawnv(l, argv.data(), nullptr);
    g_object_unref(l);
    if (!proc) throw std::runtime_error("cannot start the simulator");
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc));
    char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);  // a tool: blocking is fine
    std::string text = line ? line : "";
    g_free(line);
    g_object_unref(out);
    // The address runs from after "http=" to the next space. In "x http=URL y" p is 2, the text
    // starts at 7 and its length is 10 - 2 - 5 = 3. With no space after it, substr stops at the
    // end of the line.
    size_t p = text.find("http=");
    if (p == std::string::npos) throw std::runtime_error("simulator did not start: " + text);
    baseUrl = text.substr(p + 5, text.find(' ', p) - p - 5);
  }
  ~Sim() {
    if (proc) {
      g_subprocess_send_signal(proc, SIGTERM);
      // Waiting for the exit means that the fixed ECCP port is no longer held by this process when
      // the next run starts.
      g_subprocess_wait(proc, nullptr, nullptr);
      g_object_unref(proc);
    }
  }
  // Sends one request and returns the parsed answer; any status but 200 throws, which ends the
  // benchmark with exit status 1. A null body sends none, while Json::object() sends "{}". The
  // console shares the main loop with this request, so it can react to a change before the call
  // returns.
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    HttpRequest req;
    req.method = method;
    req.url = baseUrl + path;
    req.headers = {{"X-API-Key", kKey}, {"Content-Type", "application/json"}};
    if (!body.is_null()) req.body = body.dump();
    HttpResponse r = await(http.send(req));
    if (r.status != 200) throw std::runtime_error(path + " -> " + std::to_string(r.status) + " " + r.body);
    return Json::parse(r.body);
  }
};

// The console in its window.
struct Console {
  // The order of these members matters: they are destroyed from the last to the first, so the
  // window and the pages in it go while the API and the configuration they use still exist.
  AppConfig config{std::make_shared<MemoryStore>()};
  QuoltApi api{config};
  std::shared_ptr<StampingWindowManager> wm = std::make_shared<StampingWindowManager>();
  Gtk::Window window;
  // Both pointers only observe and stay null until open(); the window's widget tree holds the
  // stack and the stack holds the page.
  PageStack* stack = nullptr;
  HomeScreen* home = nullptr;

  // Only sets things up, so the API can be used for bare requests before open() starts the
  // console's polling. The window manager has to be in place before a HomeScreen exists.
  explicit Console(const std::string& baseUrl) {
    config.baseUrl = baseUrl;
    config.apiKey = kKey;
    platformServices().windowManager = wm;
  }
  ~Console() { platformServices().windowManager.reset(); }

  // Logs in, puts the home page in the window and returns once the ECCP channel is live, so that
  // measurements do not include the connection. Without a channel within 20 s it throws.
  void open(HomeScreen::Options options = {}) {
    AuthResult session = await(api.authLogin("maria", "maria123"));
    stack = Gtk::make_managed<PageStack>();
    window.set_default_size(430, 700);
    window.add(*stack);
    stack->show();
    auto page = std::make_unique<HomeScreen>(config, api, session, options);  // product timings by default
    // Taken before the move, which leaves `page` empty.
    home = page.get();
    stack->replace(std::move(page));
    window.show();
    if (!runFor([&] { return home->state().realtime; }, 20s)) throw std::runtime_error("no ECCP channel");
  }

  Gtk::Widget* find(const std::string& name) { return find(*stack, name); }
  // Searches depth first and returns the first match that is mapped, so a null result also means
  // "not on screen"; the waits in this benchmark rely on that. A hidden widget does not match, but
  // its children are still visited.
  static Gtk::Widget* find(Gtk::Widget& w, const std::string& name) {
    if (w.get_name() == name && w.get_mapped()) return &w;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      std::vector<Gtk::Widget*> kids;
      // forall also visits a container's internal children, which the foreach variant leaves out.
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
  std::string text(const std::string& name) {
    auto* l = dynamic_cast<Gtk::Label*>(find(name));
    // A label that is absent or not mapped reads as empty, so a wait for a given text simply goes
    // on.
    return l ? std::string(l->get_text()) : "";
  }
  bool frameDrawn(std::chrono::milliseconds limit) {
    // Shared with the callback, because after a timeout the frame may still come when this
    // function has returned.
    auto drawn = std::make_shared<bool>(false);
    afterNextFrame(window, [drawn] { *drawn = true; });
    return runFor([&] { return *drawn; }, limit);
  }
};

struct Stats {
  double median = 0, worst = 0, best = 0;
};
Stats stats(std::vector<double> v) {
  // Works on its own copy, so the caller's order is kept. For an even count the median is the
  // upper of the two middle values: 1, 2, 3, 4 gives index 2, which is 3. An empty series gives
  // zeros.
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v.back(), v.front()};
}

// Three spans of the same call: window brought forward to number painted, window brought forward
// to label set, and call injected to number painted. A call adds to all three or to none.
struct PopTimes {
  std::vector<double> fromAnswer, toLabel, fromInject;
};

// `calls` calls arriving at every phase of the 1.5 s status query, evenly spread.
bool popSeries(Sim& sim, Console& console, int calls, PopTimes& t) {
  for (int i = 0; i < calls; ++i) {
    // Multiplied before dividing, so that the integer steps stay even: with 50 calls the waits are
    // 0, 30, 60 and so on up to 1470 ms.
    runFor([] { return false; }, std::chrono::milliseconds(1500 * i / calls));
    // A number of its own for each call in the series, so that text left from the call before
    // cannot pass for this one; i = 0 gives 11900001000.
    std::string phone = "1190000" + std::to_string(1000 + i);
    // Counted before the call is injected, because the console may bring the window forward while
    // the control request is still being awaited.
    size_t shown = console.wm->shows.size();
    auto injected = Clock::now();
    sim.control("POST", "/sim/call",
                {{"agent", "1001"}, {"type", "incoming"}, {"no_campaign", true}, {"phone", phone}});
    if (!runFor([&] { return console.text("home.row.Telefone.value") == phone; }, 10s)) {
      std::fprintf(stderr, "call %d did not reach the panel\n", i);
      return false;
    }
    auto set = Clock::now();
    // Neither a missing nor a second request to come forward is accepted: with two, back() below
    // would be the later one and the spans would come out too short.
    if (!console.frameDrawn(5s) || console.wm->shows.size() != shown + 1) {
      std::fprintf(stderr, "call %d: no frame, or not brought forward once\n", i);
      return false;
    }
    auto painted = Clock::now();
    t.toLabel.push_back(ms(set - console.wm->shows.back()));
    t.fromAnswer.push_back(ms(painted - console.wm->shows.back()));
    t.fromInject.push_back(ms(painted - injected));
    sim.control("POST", "/sim/call/end", {{"agent", "1001"}});
    // The next call starts only from a waiting panel; otherwise its wait would include the end of
    // this one.
    if (!runFor([&] { return console.find("home.waiting") != nullptr; }, 10s)) {
      std::fprintf(stderr, "call %d did not leave the panel\n", i);
      return false;
    }
  }
  return true;
}

int pop(int calls) {
  Sim sim({"--scenario", "manual"});
  sim.control("POST", "/sim/agent/1001/login", Json::object());
  Console console(sim.baseUrl);

  // The bare round trip of one getCurrentCall, same loop, same machine.
  std::vector<double> rtt;
  // Measured before the console is opened, so its polling does not compete on the loop. The first
  // five requests are warm-up and are not recorded.
  for (int i = 0; i < calls + 5; ++i) {
    auto t0 = Clock::now();
    await(console.api.getCurrentCall("1001"));
    if (i >= 5) rtt.push_back(ms(Clock::now() - t0));
  }

  console.open();
  console.frameDrawn(5s);
  PopTimes withEvents, without;
  if (!popSeries(sim, console, calls, withEvents)) return 1;
  // With events off, only the periodic status query can find a call. The second series therefore
  // shows how long a call waits for the next poll, and the events are turned on again afterwards.
  sim.control("POST", "/sim/fault", {{"eccp", "events"}, {"on", false}});
  if (!popSeries(sim, console, calls, without)) return 1;
  sim.control("POST", "/sim/fault", {{"eccp", "events"}, {"on", true}});

  Stats a = stats(withEvents.fromAnswer), l = stats(withEvents.toLabel), b = stats(withEvents.fromInject),
        q = stats(without.fromInject), r = stats(rtt);
  std::printf("screen pop, %d calls each way, ECCP status query every 1500 ms (product timing)\n", calls);
  std::printf("  %-58s %8s %8s %8s\n", "", "median", "worst", "best");
  std::printf("  %-58s %6.2f ms %6.2f ms %6.2f ms\n", "ECCP answer handled -> caller's number painted",
              a.median, a.worst, a.best);
  std::printf("  %-58s %6.2f ms %6.2f ms %6.2f ms\n",
              "ECCP answer handled -> caller's number in the panel's label", l.median, l.worst, l.best);
  std::printf("  %-58s %6.1f ms %6.1f ms %6.1f ms\n", "call start -> painted, server sends events", b.median,
              b.worst, b.best);
  std::printf("  %-58s %6.1f ms %6.1f ms %6.1f ms\n", "call start -> painted, no events (poll wait)",
              q.median, q.worst, q.best);
  std::printf("  %-58s %6.2f ms %6.2f ms %6.2f ms\n", "bare getCurrentCall round trip", r.median, r.worst,
              r.best);
  return 0;
}

// CPU time adds up from the start of the process, so callers subtract two readings. The two memory
// figures are the present size and the highest so far.
struct Usage {
  double cpuS = 0;
  long rssKib = 0, hwmKib = 0;
};
Usage usage() {
  Usage u;
  rusage ru{};
  // Counts all threads of this process but not its children, so the simulator's work stays out of
  // the console's figure.
  getrusage(RUSAGE_SELF, &ru);
  u.cpuS = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The offset 6 skips the field's name; atol then passes over the blanks and stops before the
    // unit.
    if (line.rfind("VmRSS:", 0) == 0) u.rssKib = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) u.hwmKib = std::atol(line.c_str() + 6);
  }
  return u;
}

// The agent's part: fills every field of a form on screen and saves it.
void fillAndSave(Console& c, int& saved) {
  // Returns without doing anything when no form is on screen or a save is still running, so it can
  // be called on a timer and does not save twice.
  auto* save = dynamic_cast<ActionButton*>(c.find("home.form.save"));
  if (!save || save->busy()) return;
  // Tries ids 0 to 63; an id without a widget gives null, fails every cast and is passed over.
  // Choices take their first entry, and a date field, known by its placeholder, gets a date in
  // that format where other fields get plain text.
  for (int id = 0; id < 64; ++id) {
    Gtk::Widget* w = c.find("home.form.field." + std::to_string(id));
    if (auto* combo = dynamic_cast<Gtk::ComboBoxText*>(w))
      combo->set_active(0);
    else if (auto* entry = dynamic_cast<Gtk::Entry*>(w))
      entry->set_text(entry->get_placeholder_text() == "aaaa-mm-dd" ? "2024-01-01" : "ok");
    else if (auto* view = dynamic_cast<Gtk::TextView*>(w))
      view->get_buffer()->set_text("ok");
  }
  save->clicked();
  // Counts the clicks on save; the callers that need the result wait for the form to disappear.
  ++saved;
}

// Memory handed out by malloc and not yet freed. Freed memory that malloc keeps for itself is left
// out, so growth here is not hidden or feigned by pages held back, as it can be in resident
// memory.
long inUseKib() { return long(mallinfo2().uordblks / 1024); }

int heap() {
  Sim sim({"--scenario", "manual"});
  sim.control("POST", "/sim/agent/1001/login", Json::object());
  Console console(sim.baseUrl);
  // Lets connections and caches reach their lasting size first, so that the 1000 requests after it
  // show growth per request and not one-time cost.
  for (int i = 0; i < 200; ++i) await(console.api.getCurrentCall("1001"));
  long a = inUseKib();
  for (int i = 0; i < 1000; ++i) await(console.api.getCurrentCall("1001"));
  long b = inUseKib();
  std::printf("heap in use (malloc), growth over repeated work\n");
  std::printf("  1000 getCurrentCall requests:            %+6ld KiB\n", b - a);
  console.open();
  console.frameDrawn(5s);
  // Runs complete calls one after the other: injected, seen by the console, painted, the form
  // saved if there is one, ended, and gone from the state. Each reading of the heap is thus taken
  // with no call open.
  auto calls = [&](int n, bool campaign) {
    for (int i = 0; i < n; ++i) {
      Json spec = {{"agent", "1001"}, {"type", "outgoing"}, {"phone", "1190" + std::to_string(i)}};
      if (campaign)
        spec["campaign_id"] = 1;
      else
        spec["no_campaign"] = true;
      sim.control("POST", "/sim/call", spec);
      runFor([&] { return console.home->state().currentCall.has_value(); }, 10s);
      console.frameDrawn(1s);
      if (campaign) {
        runFor([&] { return console.find("home.form.save") != nullptr; }, 10s);
        console.frameDrawn(1s);
        int saved = 0;
        fillAndSave(console, saved);
        runFor([&] { return console.find("home.form") == nullptr; }, 10s);
      }
      sim.control("POST", "/sim/call/end", {{"agent", "1001"}});
      runFor([&] { return !console.home->state().currentCall; }, 10s);
      console.frameDrawn(1s);
    }
  };
  // Five calls of the same kind go before each measured forty, to take the one-time allocations of
  // the panel, and later of the form, out of the difference.
  calls(5, false);
  long c = inUseKib();
  calls(40, false);
  long d = inUseKib();
  std::printf("  40 direct calls (call panel only):       %+6ld KiB\n", d - c);
  calls(5, true);
  long e = inUseKib();
  calls(40, true);
  long f = inUseKib();
  std::printf("  40 campaign calls (panel, form saved):   %+6ld KiB\n", f - e);
  return 0;
}

// The simulator's demo scenario makes the calls by itself; this side only plays the agent who
// fills in the forms, while the console keeps its product timings.
int soak(double minutes, double speed) {
  char speedText[32];
  std::snprintf(speedText, sizeof speedText, "%g", speed);
  Sim sim({"--scenario", "demo", "--speed", speedText});
  sim.control("POST", "/sim/agent/1001/login", Json::object());
  Console console(sim.baseUrl);
  console.open();
  console.frameDrawn(5s);
  // Taken with the console open and painted, so that login, theme and first layout do not count as
  // work.
  Usage start = usage();
  auto t0 = Clock::now();

  int saved = 0;
  RepeatingTimer agent;  // looks at the screen once a second, like a person would
  agent.start(1s, [&] { fillAndSave(console, saved); });
  // Goes through floating-point seconds so that fractions of a minute work: 0.5 becomes 30000 ms.
  auto limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(minutes * 60));
  runFor([] { return false; }, limit);
  agent.stop();

  // Read before the simulator is asked for its state, so that this request is not charged to the
  // console.
  Usage end = usage();
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  int calls = sim.control("GET", "/sim/state")["data"]["calls"].size();
  std::printf("console at work: %.1f min wall time, simulator speed %s (%d calls, %d forms saved)\n",
              wall / 60, speedText, calls, saved);
  std::printf("  console timers real: ECCP status every 1.5 s, figures every 45 s\n");
  // CPU time over wall time: 1.8 s used in 30 minutes is 1.8 / 1800, or 0.10% of one core.
  std::printf("  CPU time (user+sys) %8.2f s  = %.2f%% of one core\n", end.cpuS - start.cpuS,
              100 * (end.cpuS - start.cpuS) / wall);
  std::printf("  resident memory     %8.1f MiB at start, %.1f MiB at the end, peak %.1f MiB\n",
              start.rssKib / 1024.0, end.rssKib / 1024.0, end.hwmKib / 1024.0);
  return 0;
}

// Frames painted in a window while it lives.
struct FrameCounter {
  // Needs a window that is already realized, because the frame clock belongs to its GDK window. It
  // only listens and requests no frames, so what it counts are the frames the console itself
  // caused.
  long frames = 0;
  GdkFrameClock* clock = nullptr;
  gulong handler = 0;
  explicit FrameCounter(Gtk::Window& w) : clock(gdk_window_get_frame_clock(w.get_window()->gobj())) {
    // The handler gets the address of `frames`, so the counter must stay where it was built; the
    // destructor disconnects it before that address goes away.
    handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](long* n) { ++*n; }), &frames);
  }
  ~FrameCounter() { g_signal_handler_disconnect(clock, handler); }
};

// ECCP status queries the simulator received since `since` (moved on); the
// log is emptied so that it never reaches its cap between two looks.
long statusQueries(Sim& sim, long& since, long* rest = nullptr) {
  // Asks for the entries after `since`, so that a query counted in one look is not counted again
  // in the next.
  Json d = sim.control("GET", "/sim/log?since=" + std::to_string(since))["data"];
  long n = 0;
  for (const Json& e : d["requests"]) {
    if (e.value("method", "") == "ECCP" && e.value("path", "") == "getagentstatus") ++n;
    // Adds to the caller's count, which must start at zero. Requests under /sim are the
    // benchmark's own control traffic and are left out, so that only the console's API requests
    // remain.
    if (rest && e.value("method", "") != "ECCP" && e.value("path", "").rfind("/sim", 0) != 0) ++*rest;
  }
  since = d["last"].get<long>();
  sim.control("DELETE", "/sim/log");
  return n;
}

// The agent waits: nobody acts, the console only polls (product timings).
// The driver sleeps in the main loop all along, so the process's CPU time is
// the console's own.
// A screen-reader-like client (bench/a11y/atspi_listener.py) registered for
// this process's events; stop() ends it and returns what it counted.
struct Listener {
  // Owns the child process and the reader on its output. The constructor waits for the "ready"
  // line, so that the measured time starts with the client already registered.
  GSubprocess* proc = nullptr;
  GDataInputStream* out = nullptr;

  // `geometry`: also registered for every widget's moves and repaints, which
  // screen readers leave out.
  explicit Listener(bool geometry) {
    std::string pid = std::to_string(getpid());
    // Without `geometry` the third entry is null and ends the list there, so the script sees only
    // the process id.
    const char* argv[] = {QUOLT_SOURCE_DIR "/bench/a11y/atspi_listener.py", pid.c_str(),
                          geometry ? "--geometry" : nullptr, nullptr};
    GError* error = nullptr;
    proc = g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error);
    if (!proc) {
      std::string why = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot start the listener: " + why);
    }
    out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc));
    std::string line = readLine();
    if (line != "ready") throw std::runtime_error("listener did not start: " + line);
  }
  // The loop runs meanwhile: the listener reads this process's tree.
  std::string readLine() {
    struct Read {
      std::string text;
      bool done = false;
    };
    // On the heap and not on the stack, because the pending read can still finish after the wait
    // below has thrown.
    auto* read = new Read;  // left behind if the listener never answers
    g_data_input_stream_read_line_async(
        out, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* stream, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Read*>(data);
          char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(stream), result, nullptr, nullptr);
          // The end of the output gives no line and so reads as empty, which is how stop() knows
          // that it has everything.
          r->text = line ? line : "";
          g_free(line);
          r->done = true;
        },
        read);
    if (!runFor([&] { return read->done; }, 120s)) throw std::runtime_error("the listener does not answer");
    std::string text = read->text;
    delete read;
    return text;
  }
  // The listener's counts; its last answers are let through first.
  std::string stop() {
    runFor([] { return false; }, 500ms);
    g_subprocess_send_signal(proc, SIGTERM);
    std::string all;
    // The counts come as several lines; an empty one ends them, whether it was printed or stands
    // for the closed pipe.
    for (std::string line; !(line = readLine()).empty();) all += line + "\n";
    return all;
  }
  ~Listener() {
    if (proc) {
      // Ends the client even when stop() was never called or it did not react, so that the wait
      // after it cannot hang on a live process.
      g_subprocess_force_exit(proc);
      g_subprocess_wait(proc, nullptr, nullptr);
      g_object_unref(proc);
    }
    if (out) g_object_unref(out);
  }
};

// Resident memory by kind, from /proc/self/status (KiB).
long statusKib(const char* field) {
  // `field` has to include its colon, as in "RssAnon:", since the number is read directly after
  // it. A field that is not found gives 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

int idle(double minutes, const std::string& a11y) {
  Sim sim({"--scenario", "manual"});
  sim.control("POST", "/sim/agent/1001/login", Json::object());
  Console console(sim.baseUrl);
  console.open();
  console.frameDrawn(5s);
  std::unique_ptr<Listener> listener;
  // Started only once the console is on screen, so the client finds a complete widget tree to
  // read.
  if (a11y == "listener" || a11y == "geometry") listener = std::make_unique<Listener>(a11y == "geometry");
  runFor([] { return false; }, 5s);  // the first figures and status answers are in
  // Marks the present end of the simulator's log; the requests made while starting up are not
  // counted as idle traffic.
  long since = sim.control("GET", "/sim/log")["data"]["last"].get<long>();
  FrameCounter frames(console.window);
  Usage start = usage();
  auto t0 = Clock::now();
  // Under callgrind (bench/a11y/instructions.sh) only the idle time counts.
  CALLGRIND_START_INSTRUMENTATION;
  runFor([] { return false; },
         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(minutes * 60)));
  CALLGRIND_STOP_INSTRUMENTATION;
  // Read before the log, the listener and the heap are touched, so that none of that work enters
  // the idle figure.
  Usage end = usage();
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  long rest = 0;
  long queries = statusQueries(sim, since, &rest);
  double cpu = end.cpuS - start.cpuS;
  std::string counted = listener ? listener->stop() : "";
  // Comes after the final usage reading, so the resident memory at the end is printed as the
  // console left it; only the breakdown by kind sees the trimmed heap.
  malloc_trim(0);
  std::printf("console idle (agent waiting, no call): %.1f min, product timings, %s\n", wall / 60,
              a11y == "listener"   ? "accessibility bridge on, screen-reader-like listener attached"
              : a11y == "geometry" ? "accessibility bridge on, listener for every event, geometry too"
              : a11y == "bridge" ? "accessibility bridge on, no listener"
                                 : "no accessibility bridge");
  std::printf("  ECCP status queries      %8ld\n", queries);
  std::printf("  API requests             %8ld\n", rest);
  std::printf("  frames painted           %8ld\n", frames.frames);
  // The target of 0.1% allows 0.6 s of CPU time in a run of 10 minutes.
  std::printf("  CPU time (user+sys)      %8.3f s = %.3f%% of one core (target <= 0.1%%)\n", cpu,
              100 * cpu / wall);
  std::printf("  resident memory          %8.1f MiB at start, %.1f MiB at the end\n", start.rssKib / 1024.0,
              end.rssKib / 1024.0);
  std::printf("  at the end, by kind      %8.1f MiB anonymous (heap in use %.1f MiB), %.1f MiB files\n",
              statusKib("RssAnon:") / 1024.0, double(mallinfo2().uordblks) / (1024 * 1024),
              statusKib("RssFile:") / 1024.0);
  if (listener) std::printf("  listener: %s", counted.c_str());
  return 0;
}

// A shift compressed in time: the console polls every 20 ms instead of every
// 1.5 s, and in between it takes campaign calls with their forms, pauses and
// loses its ECCP link; resident memory is sampled after each round.
int shift(long polls, int drops) {
  Sim sim({"--scenario", "manual"});
  sim.control("POST", "/sim/agent/1001/login", Json::object());
  Console console(sim.baseUrl);
  HomeScreen::Options fast;
  fast.eccp.timings.poll = 20ms;
  // At 20 ms a poll this is about 2 s of silence.
  fast.eccp.timings.silentPolls = 100;  // a loaded machine is not a silent channel
  fast.perfInterval = 2s;
  console.open(fast);
  console.frameDrawn(5s);
  long since = sim.control("GET", "/sim/log")["data"]["last"].get<long>();
  long polled = 0;
  int dropped = 0, calls = 0, saved = 0, pauses = 0;
  std::vector<std::pair<double, double>> samples;  // (status queries, RSS KiB)
  auto t0 = Clock::now();
  // Goes on until both targets are reached, so a run may end with more polls than asked for while
  // drops are still due. Each round is one call, with a pause in every third round, starting with
  // the first.
  for (int round = 0; polled < polls || dropped < drops; ++round) {
    sim.control("POST", "/sim/call",
                {{"agent", "1001"},
                 {"type", "outgoing"},
                 {"campaign_id", 1},
                 {"phone", "1190" + std::to_string(round)}});
    if (runFor([&] { return console.find("home.form.save") != nullptr; }, 10s)) {
      console.frameDrawn(1s);
      fillAndSave(console, saved);
      // The form has to be gone before the call is ended, so that saving it and ending the call do
      // not overlap.
      runFor([&] { return console.find("home.form") == nullptr; }, 10s);
    }
    sim.control("POST", "/sim/call/end", {{"agent", "1001"}});
    runFor([&] { return !console.home->state().currentCall; }, 10s);
    ++calls;
    if (round % 3 == 0) {
      sim.control("POST", "/sim/agent/1001/status", {{"status", "paused"}});
      runFor([&] { return console.home->state().paused; }, 10s);
      sim.control("POST", "/sim/agent/1001/status", {{"status", "online"}});
      runFor([&] { return !console.home->state().paused; }, 10s);
      ++pauses;
    }
    // Spreads the drops over the polls, at most one a round. The comparison is polled / polls >=
    // dropped / drops without the division: for 10000 polls and 100 drops the first is due at
    // once, the second from 100 polls and the third from 200.
    if (dropped < drops && polled * drops >= long(dropped) * polls) {
      sim.control("POST", "/sim/fault", {{"eccp", "drop"}});
      // Reconnected once a status flows on a new link again.
      long before = statusQueries(sim, since);
      polled += before;
      long after = 0;
      // The condition does the counting itself and may run once more after it is met. So `after`
      // is added to the total only when the wait is over, and the count stands first so that &&
      // cannot skip it.
      runFor([&] { return (after += statusQueries(sim, since)) > 2 && console.home->state().realtime; }, 15s);
      polled += after;
      ++dropped;
    }
    polled += statusQueries(sim, since);
    // Sampled with no call open and the agent not paused, so that the rounds can be compared with
    // each other.
    samples.emplace_back(double(polled), double(usage().rssKib));
  }
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();

  // Warm-up: the first fifth of the shift (caches, fonts, the first forms).
  std::vector<std::pair<double, double>> warm(samples.begin() + samples.size() / 5, samples.end());
  // Sums for a least-squares line through (queries, KiB), which a single noisy sample sways less
  // than the difference between the first and last.
  double n = double(warm.size()), sx = 0, sy = 0, sxx = 0, sxy = 0, lo = 1e18, hi = 0;
  for (auto [x, y] : warm) {
    sx += x, sy += y, sxx += x * x, sxy += x * y;
    lo = std::min(lo, y), hi = std::max(hi, y);
  }
  // For (0, 100) and (100, 110) this is (2 * 11000 - 100 * 210) / (2 * 10000 - 100 * 100) = 0.1
  // KiB per query, printed as 100 KiB per 1000. A single sample, or samples all at the same count,
  // would divide by zero and give 0.
  double slope =
      n > 1 && (n * sxx - sx * sx) != 0 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;  // KiB/query
  // The queries covered by the line; times the slope it gives the growth over the shift. At 0.1
  // KiB per query 8000 queries make 800 KiB, or 0.78 MiB.
  double span = warm.size() > 1 ? warm.back().first - warm.front().first : 0;
  std::printf("compressed shift: %.1f min wall time, ECCP status query every 20 ms\n", wall / 60);
  std::printf("  %ld status queries, %d ECCP reconnects, %d calls, %d forms saved, %d pauses\n", polled,
              dropped, calls, saved, pauses);
  std::printf("  resident memory after warm-up %8.1f MiB, at the end %.1f MiB (min %.1f, max %.1f)\n",
              warm.empty() ? 0 : warm.front().second / 1024,
              samples.empty() ? 0 : samples.back().second / 1024, lo / 1024, hi / 1024);
  std::printf(
      "  slope after warm-up           %+8.1f KiB per 1000 status queries; over the shift = %+.2f MiB "
      "(target: flat within 1 MiB)\n",
      slope * 1000, slope * span / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "pop";
  // Only idle takes a third argument as the accessibility choice. The variable has to be cleared
  // before GTK is initialised, because the bridge is set up then.
  std::string a11y = mode == "idle" && argc > 3 ? argv[3] : "none";
  // The test session turns the bridge off; a reader needs it on.
  if (a11y != "none") g_unsetenv("NO_AT_BRIDGE");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run inside scripts/with-test-session\n");
    return 2;
  }
  // GTK was started through its C function, so gtkmm's type tables have to be registered here,
  // before the first wrapped widget is made.
  Gtk::Main::init_gtkmm_internals();
  installTheme();
  // A failed step anywhere below throws up to here. On the way out the simulator and the console
  // are destroyed, so the child process is stopped before the exit status 1 is returned.
  try {
    if (mode == "heap") return heap();
    if (mode == "pop") return pop(argc > 2 ? std::atoi(argv[2]) : 50);
    if (mode == "soak") return soak(argc > 2 ? std::atof(argv[2]) : 30, argc > 3 ? std::atof(argv[3]) : 1);
    if (mode == "idle") return idle(argc > 2 ? std::atof(argv[2]) : 10, a11y);
    if (mode == "shift")
      return shift(argc > 2 ? std::atol(argv[2]) : 10000, argc > 3 ? std::atoi(argv[3]) : 100);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screen_pop_bench: %s\n", e.what());
    return 1;
  }
  // Reached only for an unknown mode, since each known one has returned above.
  std::fprintf(stderr,
               "usage: screen_pop_bench pop [calls] | soak MINUTES [SPEED] | heap | idle [MINUTES] [none|bridge|listener|geometry] "
               "| shift [POLLS] [DROPS]\n");
  return 2;
}
