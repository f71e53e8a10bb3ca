// The call-history pages on their own window, over a blank first page, with
// the real libmpv player playing into a null audio output.
#pragma once

#include <dirent.h>

#include <fstream>

#include "home_fixture.h"
#include "platform/gtk_services.h"

namespace quolt::test {

class HistoryPages : public Console {
 public:
  explicit HistoryPages(const std::string& address, MediaOptions media = {.audioOutput = "null"})
      : Console(address) {
    platformServices().media = makeMediaService(std::move(media));
    openWindow();
    stack->replace(std::make_unique<Page>());
  }
  ~HistoryPages() {
    window.reset();  // pages and players go before the media service
    drainLoop();
    platformServices().media.reset();
  }

  template <class P>
  P* push(std::unique_ptr<P> page) {
    P* raw = page.get();
    stack->push(std::move(page));
    return raw;
  }

  // The next request matching answers `body` with `status`; with `hold`, only
  // once released (a null body: the server's own answer).
  void answerOnce(const std::string& method, const std::string& path, const Json& body, bool hold = false,
                  int status = 200) {
    answer(method, path, status, body, 1, hold);
  }
  // Requests to `path` that reached the server since `since` (a held one too).
  int arrived(const std::string& path, long since) {
    int n = 0;
    for (const Json& r : requests(since))
      if (r["path"] == "/quolt-api" + path) ++n;
    return n;
  }
  // Answers what is held and gives the answers time to reach the pages.
  void release() {
    ASSERT_EQ(sim.control("POST", "/sim/release", Json::object()).status, 200);
    waitFor([] { return false; }, 500ms);
  }

  bool typeText(const std::string& name, const std::string& text) {
    // A page waiting for its rows shows (and so has its fields) once they come.
    Gtk::Entry* entry = nullptr;
    if (!waitFor([&] { return (entry = find<Gtk::Entry>(*stack, name)) != nullptr; })) return false;
    entry->set_text("");
    return type(*entry, text) && waitFor([&] { return entry->get_text() == text; });
  }
  // The queries of the history requests after `since`.
  std::vector<std::string> historyQueries(long since) {
    std::vector<std::string> out;
    for (const Json& r : requests(since))
      if (r["method"] == "GET" && r["path"] == "/quolt-api/cchistory") out.push_back(r["query"]);
    return out;
  }
};

// Threads of this process: libmpv runs several per player.
// Threads of this process, leaving out those GLib starts on its own the
// first time something needs them (main context, D-Bus, settings, thread
// pool): they come and go whatever the player does. `names` gets the others.
inline int threadCount(std::string* names = nullptr) {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "gmain" || name == "gdbus" || name == "dconf worker" || name.rfind("pool-", 0) == 0)
        continue;
      ++n;
      if (names) *names += (names->empty() ? "" : ", ") + name;
    }
    closedir(d);
  }
  return n;
}

// The threads, named, for a failure message.
inline std::string threadNames() {
  std::string names;
  threadCount(&names);
  return names;
}

}  // namespace quolt::test
