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
