// quolt-pabx-sim: a stand-in for the exchange's web system and its ECCP
// service, for tests and demos. Binds loopback addresses only.
#include <glib-unix.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "eccp_server.h"
#include "http_server.h"
#include "update_server.h"
#include "world.h"

using namespace quolt::sim;

namespace {

// Global because quitLoop is a plain callback whose single user pointer already carries the reason
// text, so the loop has to be reachable another way.
GMainLoop* gLoop = nullptr;

// Serves both signals and the time limit, with `why` being a string literal that needs no freeing.
// It only makes g_main_loop_run return; the servers are torn down afterwards at the end of main.
gboolean quitLoop(gpointer why) {
  g_printerr("quolt-pabx-sim: %s, stopping\n", static_cast<const char*>(why));
  g_main_loop_quit(gLoop);
  return G_SOURCE_REMOVE;
}

// Accepts "localhost" and loopback IP addresses; anything else is refused.
bool loopbackAddress(std::string& addr, std::string& error) {
  // The GLib parser below takes numeric addresses and resolves no names, so the name is swapped
  // for its number first. The change goes back through the reference, and the listen calls and
  // public URLs then use it.
  if (addr == "localhost") addr = "127.0.0.1";
  GInetAddress* ia = g_inet_address_new_from_string(addr.c_str());
  if (!ia) {
    error = "not an IP address: " + addr;
    return false;
  }
  bool loop = g_inet_address_get_is_loopback(ia);
  g_object_unref(ia);
  if (!loop) error = "refusing to bind a non-loopback address: " + addr;
  return loop;
}

// Reads "MIN-MAX" or a single number into lo and hi. A null text means the option was not given
// and counts as success, leaving the caller's defaults alone; lo and hi are written only once the
// values have passed the check.
bool parseSpan(const char* text, int& lo, int& hi) {
  if (!text) return true;
  int a = 0, b = 0;
  char tail = 0;
  // The count tells the forms apart: "20000-40000" gives 2, while "300" gives 1 and becomes
  // 300-300. In "10-20x" the third conversion picks up the x, so n is 3 and the span is refused,
  // as is "20-10" because b is below a.
  int n = std::sscanf(text, "%d-%d%c", &a, &b, &tail);
  if (n == 1) b = a;
  if ((n != 1 && n != 2) || a < 0 || b < a) return false;
  lo = a;
  hi = b;
  return true;
}

// A variable that is set but empty counts as unset, so the fallback applies then too.
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

// Parses options, builds the parts, opens the ports, announces them and runs the loop until
// quitLoop stops it. Exit status 2 means a bad option or address, 3 a port or update host that
// could not be opened, and 0 an orderly stop.
int main(int argc, char** argv) {
  gchar *httpAddress = nullptr, *eccpAddress = nullptr, *apiKey = nullptr, *eccpUser = nullptr,
        *eccpPassword = nullptr, *scenario = nullptr, *callGap = nullptr, *callDuration = nullptr,
        *updateCert = nullptr, *updateKey = nullptr;
  // The two delays start at -1 to mean "not given", because 0 is a usable value. They replace the
  // defaults in Timing only when they are 0 or more.
  gint httpPort = 8765, eccpPort = 20005, updatePort = 0, seed = 1, pinDelay = -1, transcribeDelay = -1,
       timeLimit = 0;
  gdouble speed = 1.0;
  gboolean exitWithParent = FALSE;
  GOptionEntry entries[] = {
      {"http-address", 0, 0, G_OPTION_ARG_STRING, &httpAddress, "Loopback address for HTTP (127.0.0.1)",
       "ADDR"},
      {"http-port", 0, 0, G_OPTION_ARG_INT, &httpPort, "HTTP port; 0 lets the system choose (8765)", "PORT"},
      {"eccp-address", 0, 0, G_OPTION_ARG_STRING, &eccpAddress, "Loopback address for ECCP (the HTTP one)",
       "ADDR"},
      {"eccp-port", 0, 0, G_OPTION_ARG_INT, &eccpPort, "ECCP port; 0 lets the system choose (20005)", "PORT"},
      {"api-key", 0, 0, G_OPTION_ARG_STRING, &apiKey, "API key (default $QUOLT_SIM_API_KEY or sim-api-key)",
       "KEY"},
      {"eccp-user", 0, 0, G_OPTION_ARG_STRING, &eccpUser, "ECCP client account (quoltconsole)", "NAME"},
      {"eccp-password", 0, 0, G_OPTION_ARG_STRING, &eccpPassword,
       "ECCP client password (default $QUOLT_SIM_ECCP_PASSWORD or vrelqmopstan)", "PW"},
      {"scenario", 0, 0, G_OPTION_ARG_STRING, &scenario, "demo (calls arrive by themselves) or manual",
       "NAME"},
      {"seed", 0, 0, G_OPTION_ARG_INT, &seed, "Random seed (1)", "N"},
      {"speed", 0, 0, G_OPTION_ARG_DOUBLE, &speed, "Divide every scenario delay by this factor (1)", "F"},
      {"pin-delay-ms", 0, 0, G_OPTION_ARG_INT, &pinDelay, "Time to answer and type the PIN (4000)", "MS"},
      {"call-gap-ms", 0, 0, G_OPTION_ARG_STRING, &callGap, "Pause between calls (20000-40000)", "MIN-MAX"},
      {"call-duration-ms", 0, 0, G_OPTION_ARG_STRING, &callDuration, "Length of a call (25000-70000)",
       "MIN-MAX"},
      {"transcribe-delay-ms", 0, 0, G_OPTION_ARG_INT, &transcribeDelay, "Time a transcription takes (3000)",
       "MS"},
      {"time-limit", 0, 0, G_OPTION_ARG_INT, &timeLimit, "Stop after this many seconds (0: never)", "S"},
      {"update-cert", 0, 0, G_OPTION_ARG_FILENAME, &updateCert,
       "PEM certificate: also serve the update host over HTTPS (with --update-key)", "FILE"},
      {"update-key", 0, 0, G_OPTION_ARG_FILENAME, &updateKey, "PEM private key of --update-cert", "FILE"},
      {"update-port", 0, 0, G_OPTION_ARG_INT, &updatePort, "Update host port; 0 lets the system choose (0)",
       "PORT"},
      {"exit-with-parent", 0, 0, G_OPTION_ARG_NONE, &exitWithParent, "Stop when the parent process ends",
       nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GOptionContext* ctx = g_option_context_new("- stand-in exchange server for the QUOLT CALLCENTER console");
  g_option_context_add_main_entries(ctx, entries, nullptr);
  GError* err = nullptr;
  if (!g_option_context_parse(ctx, &argc, &argv, &err)) {
    g_printerr("quolt-pabx-sim: %s\n", err->message);
    return 2;
  }
  g_option_context_free(ctx);
  // From here the kernel sends SIGTERM when the parent ends. Until the handler further down is
  // installed that kills the process at once; afterwards it leads to an orderly stop.
  if (exitWithParent) prctl(PR_SET_PDEATHSIG, SIGTERM);

  Timing timing;
  timing.speed = speed;
  if (pinDelay >= 0) timing.pinDelayMs = pinDelay;
  if (transcribeDelay >= 0) timing.transcribeDelayMs = transcribeDelay;
  std::string scen = scenario ? scenario : "demo";
  // The scenario delays are divided by speed, so it has to be above zero. The parseSpan calls also
  // store their results in timing, so this condition fills in the spans as well as checking them
  // and must run before World receives timing.
  if (speed <= 0 || (scen != "demo" && scen != "manual") ||
      !parseSpan(callGap, timing.callGapMinMs, timing.callGapMaxMs) ||
      !parseSpan(callDuration, timing.callMinMs, timing.callMaxMs)) {
    g_printerr("quolt-pabx-sim: bad option value (see --help)\n");
    return 2;
  }
  std::string httpAddr = httpAddress ? httpAddress : "127.0.0.1";
  // Without its own option ECCP takes the HTTP address as typed, possibly still "localhost", so
  // both strings go through loopbackAddress separately.
  std::string eccpAddr = eccpAddress ? eccpAddress : httpAddr;
  std::string error;
  if (!loopbackAddress(httpAddr, error) || !loopbackAddress(eccpAddr, error)) {
    g_printerr("quolt-pabx-sim: %s\n", error.c_str());
    return 2;
  }

  gLoop = g_main_loop_new(nullptr, FALSE);
  // Built in order of dependence: the ECCP server works on the world, and the HTTP server keeps
  // references to both.
  auto world = std::make_unique<World>(timing, scen, static_cast<unsigned>(seed));
  auto eccp = std::make_unique<EccpServer>(
      *world, eccpUser ? eccpUser : "quoltconsole",
      eccpPassword ? eccpPassword : envOr("QUOLT_SIM_ECCP_PASSWORD", "vrelqmopstan"));
  auto http = std::make_unique<HttpServer>(*world, *eccp,
                                           apiKey ? apiKey : envOr("QUOLT_SIM_API_KEY", "sim-api-key"));
  // Both hooks are connected before any port opens, so no early event or request is missed. They
  // capture the owning pointers by reference and would dereference null if called after the resets
  // at the end.
  world->onEvent = [&](const Event& e) { eccp->publish(e); };
  eccp->onRequest = [&](const std::string& name, const Json& params) {
    http->record("ECCP", name, "", params);
  };

  if (!eccp->listen(eccpAddr, eccpPort, error)) {
    g_printerr("quolt-pabx-sim: ECCP %s:%d: %s\n", eccpAddr.c_str(), eccpPort, error.c_str());
    return 3;
  }
  if (!http->listen(httpAddr, httpPort, error)) {
    g_printerr("quolt-pabx-sim: HTTP %s:%d: %s\n", httpAddr.c_str(), httpPort, error.c_str());
    return 3;
  }
  std::unique_ptr<UpdateServer> update;
  // The update host needs both files; with just one of them given it is not started and the ready
  // line has no update part.
  if (updateCert && updateKey) {
    update = std::make_unique<UpdateServer>(apiKey ? apiKey : envOr("QUOLT_SIM_API_KEY", "sim-api-key"));
    if (!update->listen(httpAddr, updatePort, updateCert, updateKey, error)) {
      g_printerr("quolt-pabx-sim: update host %s:%d: %s\n", httpAddr.c_str(), updatePort, error.c_str());
      return 3;
    }
  }
  auto hostPart = [](const std::string& a) { return a.find(':') != std::string::npos ? "[" + a + "]" : a; };
  // Has to come after listen, since with port 0 the real number is known only then. It is set
  // before the loop runs, so requests handled by the loop find it in place.
  world->publicBase = "http://" + hostPart(httpAddr) + ":" + std::to_string(http->port());

  // GLib runs these callbacks from the main loop and not inside the signal handler itself, which
  // is why quitLoop may print and call GLib functions.
  g_unix_signal_add(SIGINT, quitLoop, const_cast<char*>("SIGINT"));
  g_unix_signal_add(SIGTERM, quitLoop, const_cast<char*>("SIGTERM"));
  if (timeLimit > 0)
    g_timeout_add_seconds(static_cast<guint>(timeLimit), quitLoop, const_cast<char*>("time limit reached"));

  // The one line on standard output: tests and scripts read the addresses from it.
  std::printf("quolt-pabx-sim ready http=%s eccp=%s:%d scenario=%s%s\n", world->publicBase.c_str(),
              hostPart(eccpAddr).c_str(), eccp->port(), scen.c_str(),
              update ? (" update=" + update->origin()).c_str() : "");
  // Standard output to a pipe is block buffered and the process now stays in the loop, so without
  // the flush a waiting script would not see the line.
  std::fflush(stdout);
  g_main_loop_run(gLoop);

  // Torn down in the reverse order of construction, so that no server outlives an object it refers
  // to.
  update.reset();
  http.reset();
  eccp.reset();
  world.reset();
  g_main_loop_unref(gLoop);
  g_free(httpAddress);
  g_free(eccpAddress);
  g_free(apiKey);
  g_free(eccpUser);
  g_free(eccpPassword);
  g_free(scenario);
  g_free(callGap);
  g_free(callDuration);
  g_free(updateCert);
  g_free(updateKey);
  return 0;
}
