// The simulator as a real process on loopback, and the console's own
// QuoltApi pointed at it, so that client and server are proven against each
// other. Every test starts its own simulator on OS-chosen ports.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/async.h"
#include "core/eccp_client.h"
#include "core/http.h"
#include "core/quolt_api.h"
#include "platform/secret_store.h"

namespace quolt::test {

using namespace std::chrono_literals;

// Waits for a task on the loop, within a bound.
template <typename T>
T await(Task<T> task, std::chrono::milliseconds limit = 15s) {
  return runTask(task, limit);
}

struct ControlReply {
  int status = 0;
  Json body;
};

class SimProcess {
 public:
  // A key with characters that the recording address must percent-encode.
  static constexpr const char* kKey = "e2e+key/with=signs";

  explicit SimProcess(std::vector<std::string> extra = {}, std::string address = "127.0.0.1",
                      int wantedEccpPort = 0)
      : address_(std::move(address)) {
    std::vector<std::string> args = {QUOLT_BUILD_DIR "/quolt-pabx-sim",
                                     "--http-address",
                                     address_,
                                     "--http-port",
                                     "0",
                                     "--eccp-port",
                                     std::to_string(wantedEccpPort),
                                     "--scenario",
                                     "manual",
                                     "--pin-delay-ms",
                                     "300",
                                     "--transcribe-delay-ms",
                                     "50",
                                     "--time-limit",
                                     "300",
                                     "--exit-with-parent"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    g_subprocess_launcher_setenv(launcher, "QUOLT_SIM_API_KEY", kKey, TRUE);
    GError* err = nullptr;
    proc_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &err);
    g_object_unref(launcher);
    if (!proc_) {
      ADD_FAILURE() << "cannot start the simulator: " << err->message;
      g_error_free(err);
      return;
    }
    // The ready line names both addresses.
    out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
    struct Line {
      bool done = false;
      std::string text;
    };
    auto shared = std::make_shared<Line>();
    g_data_input_stream_read_line_async(
        out_, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Line>> l(static_cast<std::shared_ptr<Line>*>(data));
          char* s = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(src), res, nullptr, nullptr);
          if (s) (*l)->text = s;
          g_free(s);
          (*l)->done = true;
        },
        new std::shared_ptr<Line>(shared));
    runUntil([&] { return shared->done; }, 15s);
    const Line& line = *shared;
    auto field = [&](const std::string& key) {
      size_t p = line.text.find(key + "=");
      if (p == std::string::npos) return std::string();
      size_t e = line.text.find(' ', p);
      return line.text.substr(p + key.size() + 1,
                              e == std::string::npos ? std::string::npos : e - p - key.size() - 1);
    };
    baseUrl = field("http");
    std::string eccp = field("eccp");
    if (baseUrl.empty() || eccp.empty()) {
      ADD_FAILURE() << "simulator did not start: '" << line.text << "'";
      return;
    }
    eccpPort = std::stoi(eccp.substr(eccp.rfind(':') + 1));
    config.baseUrl = baseUrl;
    config.apiKey = kKey;
  }

  ~SimProcess() {
    if (proc_ && running()) stop();
    if (out_) g_object_unref(out_);
    if (proc_) g_object_unref(proc_);
  }

  bool running() const {
    return proc_ && g_subprocess_get_identifier(proc_) != nullptr;  // none once it has ended
  }

  // SIGTERM, then the exit status (-1 when it did not stop in time).
  int stop() {
    g_subprocess_send_signal(proc_, SIGTERM);
    bool done = false;
    g_subprocess_wait_async(
        proc_, nullptr, [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
    if (!runUntil([&] { return done; }, 10s)) {
      g_subprocess_force_exit(proc_);
      runUntil([&] { return done; }, 5s);
      return -1;
    }
    return g_subprocess_get_if_exited(proc_) ? g_subprocess_get_exit_status(proc_) : -1;
  }

  // A request to the control interface (or any path), with the key.
  ControlReply control(const std::string& method, const std::string& path, const Json& body = nullptr,
                       const std::string& key = kKey) {
    HttpRequest req;
    req.method = method;
    req.url = baseUrl + path;
    req.headers = {{"X-API-Key", key}, {"Content-Type", "application/json"}};
    if (!body.is_null()) req.body = body.dump();
    HttpResponse res = await(http.send(req));
    ControlReply r;
    r.status = res.status;
    r.body = Json::parse(res.body, nullptr, false);
    return r;
  }
  HttpResponse get(const std::string& url, HttpHeaders headers = {}) {
    HttpRequest req;
    req.method = "GET";
    req.url = url;
    req.headers = std::move(headers);
    return await(http.send(req));
  }

  // Logs the agent straight into the queue (no PIN wait).
  void loginAgent(const std::string& agent) {
    ASSERT_EQ(control("POST", "/sim/agent/" + agent + "/login", Json::object()).status, 200);
  }
  // A call arrives now and lasts until ended; answers the call's JSON.
  Json injectCall(const Json& spec) {
    ControlReply r = control("POST", "/sim/call", spec);
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body["data"];
  }
  Json state() { return control("GET", "/sim/state").body["data"]; }

  EccpOptions eccpOptions() const {
    EccpOptions o;
    o.port = static_cast<std::uint16_t>(eccpPort);
    o.settings = EccpSettings{"quoltconsole", "vrelqmopstan"};
    o.timings.poll = 100ms;
    o.timings.reconnectDelay = 200ms;
    o.timings.requestTimeout = 3s;
    return o;
  }

  std::string address_;
  std::string baseUrl;
  int eccpPort = 0;
  AppConfig config{std::make_shared<MemoryStore>()};
  QuoltApi api{config};
  HttpClient http;

 private:
  GSubprocess* proc_ = nullptr;
  GDataInputStream* out_ = nullptr;
};

// Runs `fn` expecting an ApiException; returns its message ("" if none came).
template <typename T>
std::string apiError(Task<T> task) {
  try {
    runTask(task, 15s);
  } catch (const ApiException& e) {
    return e.message;
  }
  return "";
}

}  // namespace quolt::test
