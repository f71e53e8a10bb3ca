// The console with a URL opener that records what it is asked to open
// instead of starting a browser, and the ways into the caller-facing pages.
#pragma once

#include <gmock/gmock.h>

#include "home_fixture.h"

namespace quolt::test {

class RecordingOpener : public UrlOpener {
 public:
  std::vector<std::string> opened;
  bool open(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
};

class CustomerConsole : public Console {
 public:
  explicit CustomerConsole(const std::string& address) : Console(address) {
    platformServices().urlOpener = opener;
  }
  ~CustomerConsole() { platformServices().urlOpener.reset(); }

  // Logged in, channel up.
  void start() {
    sim.loginAgent("1001");
    open();
    ASSERT_TRUE(waitFor([&] { return channelTip() == "Tempo real (ECCP)"; }, 15s));
  }
  // The menu's tile `name`, as the agent takes it.
  bool tile(const std::string& name) { return press("home.menu") && waitWidget(name) && press(name); }
  // A call of `campaign` that lasts until ended, shown on the console.
  Json call(long long campaign, Json extra = Json::object()) {
    Json spec{{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", campaign}, {"duration_ms", 0}};
    spec.update(extra);
    Json c = sim.injectCall(spec);
    EXPECT_TRUE(waitFor([&] {
      return home->state().currentCall && home->state().currentCall->callId == c["call_id"].get<long long>();
    })) << c.dump();
    return c;
  }
  void hangUp() {
    endCall();
    EXPECT_TRUE(waitFor([&] { return !home->state().currentCall; }));
  }
  std::string entry(const std::string& name) {
    auto* e = find<Gtk::Entry>(*stack, name);
    return e ? std::string(e->get_text()) : "<none>";
  }
  Gtk::ComboBoxText* combo(const std::string& name) { return find<Gtk::ComboBoxText>(*stack, name); }
  std::string clipboard() { return Gtk::Clipboard::get()->wait_for_text(); }
  // Queries of the GETs to "/crm" after `since`, in order.
  std::vector<std::string> crmQueries(long since) {
    std::vector<std::string> out;
    for (const Json& r : requests(since))
      if (r["method"] == "GET" && r["path"] == "/quolt-api/crm") out.push_back(r["query"]);
    return out;
  }
  Json crm(const Json& settings) { return sim.control("POST", "/sim/crm", settings).body["data"]; }

  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

}  // namespace quolt::test
