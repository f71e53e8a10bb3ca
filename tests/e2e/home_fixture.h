// The agent console on its own window against a simulator of its own: what
// every console end-to-end test sets up (signed in, the console open, a menu
// tile taken, back by the arrow), and the questions it asks of the window and
// of the simulator's request log.
#pragma once

#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/window_util.h"
#include "screens/home/home_screen.h"
#include "sim_fixture.h"
#include "support/gui.h"
#include "ui/page_stack.h"
#include "ui/theme_css.h"

namespace quolt::test {

// Counts what the console asks of the window.
class CountingWindowManager : public WindowManager {
 public:
  int shows = 0, centres = 0, focuses = 0;
  std::vector<std::pair<int, int>> sizes;  // every size asked for, in order
  std::vector<std::pair<int, int>> moves;  // every place asked for, in order
  std::optional<Rect> where;               // what frame() answers
  void waitUntilReadyToShow(std::function<void()> ready) override { ready(); }
  void setSize(int w, int h) override { sizes.emplace_back(w, h); }
  void center() override { ++centres; }
  std::optional<Rect> frame() override { return where; }
  void moveTo(int x, int y) override { moves.emplace_back(x, y); }
  void setTitle(const std::string&) override {}
  void show() override { ++shows; }
  void hide() override {}
  void focus() override { ++focuses; }
  void destroy() override {}
  bool isVisible() override { return true; }
  void setPreventClose(bool) override {}
  bool isPreventClose() override { return false; }
  void setCloseListener(std::function<void()>) override {}
  void quit(int) override {}
};

class Console {
 public:
  explicit Console(const std::string& address) : sim({}, address, 20005) {
    initGtk();
    installTheme();
    wm = std::make_shared<CountingWindowManager>();
    platformServices().windowManager = wm;
  }
  ~Console() {
    window.reset();  // the console closes before its server goes
    drainLoop();
    platformServices().windowManager.reset();
  }

  // The window with an empty page stack, for tests that start elsewhere.
  void openWindow() {
    stack = Gtk::make_managed<PageStack>();
    window = std::make_unique<TestWindow>(*stack);
  }
  void open(HomeScreen::Options options = fastEccp()) {
    AuthResult session = await(sim.api.authLogin("maria", "maria123"));
    openWindow();
    auto page = std::make_unique<HomeScreen>(sim.config, sim.api, session, options);
    home = page.get();
    stack->replace(std::move(page));
  }
  // The agent logged in and the console open with its channel up.
  void start(HomeScreen::Options options = fastEccp()) {
    sim.loginAgent("1001");
    open(std::move(options));
    ASSERT_TRUE(waitFor([&] { return channelTip() == "Tempo real (ECCP)"; }, 15s));
  }
  static HomeScreen::Options fastEccp() {
    HomeScreen::Options o;
    o.eccp.timings.poll = 200ms;  // the port stays 20005
    // A loaded machine must not make a slow answer look like a silent channel.
    o.eccp.timings.silentPolls = 15;
    return o;
  }

  Gtk::Widget* widget(const std::string& name) { return findByName(*stack, name); }
  std::string text(const std::string& name) {
    auto* l = find<Gtk::Label>(*stack, name);
    return l ? std::string(l->get_text()) : "";
  }
  std::string channelTip() {
    auto* i = find<Gtk::Image>(*stack, "home.channel");
    return i ? std::string(i->get_tooltip_text()) : "";
  }
  // Tabs to a control (the content scrolls it into view) and clicks it.
  bool press(const std::string& name) {
    Gtk::Widget* w = widget(name);
    if (!w) return false;
    waitForFrame(**window);  // laid out, so that the scroll finds it
    w->grab_focus();
    waitForFrame(**window);
    return click(*w);
  }
  // Opens the menu and takes its tile `name` ("home.menu.dnc"), as the agent does.
  bool tile(const std::string& name) { return press("home.menu") && waitWidget(name) && press(name); }
  // The top page's back arrow; true once that page has gone.
  bool back() {
    Page* page = stack->top();
    // A page that waits for its content shows (and has its arrow) once it is in.
    return waitFor([&] { return page->get_mapped(); }) && press("back") &&
           waitFor([&] { return stack->top() != page; });
  }
  // A label or button of the window reads `text`.
  bool shows(const std::string& text) {
    auto t = visibleTexts(*stack);
    return std::find(t.begin(), t.end(), text) != t.end();
  }
  bool sensitive(const std::string& name) {
    Gtk::Widget* w = widget(name);
    return w && w->is_sensitive();
  }
  std::string entryText(const std::string& name) {
    auto* e = find<Gtk::Entry>(*stack, name);
    return e ? std::string(e->get_text()) : "<none>";
  }
  // The next `times` (all when absent) `method` requests to the API `path`
  // are answered with `status` and `body` (a null body: the server's own
  // answer); with `hold`, only once released.
  void answer(const std::string& method, const std::string& path, int status, const Json& body,
              std::optional<int> times = std::nullopt, bool hold = false) {
    Json spec{{"path", "/quolt-api" + path}, {"method", method}};
    if (!body.is_null()) spec.update({{"status", status}, {"body", body}});
    if (times) spec["times"] = *times;
    if (hold) spec["hold"] = true;
    ASSERT_EQ(sim.control("POST", "/sim/fault", spec).status, 200);
  }

  // The status text's colour has reached `hex` (colours change with a short
  // transition).
  bool waitStatusColour(const std::string& hex) {
    auto* l = find<Gtk::Label>(*stack, "home.status");
    return l && waitFor([&] {
             Gdk::RGBA c = l->get_style_context()->get_color(l->get_state_flags());
             char buf[8];
             std::snprintf(buf, sizeof buf, "#%02X%02X%02X", int(c.get_red() * 255 + 0.5),
                           int(c.get_green() * 255 + 0.5), int(c.get_blue() * 255 + 0.5));
             return hex == buf;
           });
  }
  std::string notice() { return stack->noticeShown() ? std::string(stack->noticeLabel().get_text()) : ""; }
  bool waitText(const std::string& name, const std::string& want, std::chrono::milliseconds limit = 10s) {
    return waitFor([&] { return text(name) == want; }, limit);
  }
  bool waitWidget(const std::string& name, std::chrono::milliseconds limit = 10s) {
    return waitFor([&] { return widget(name) != nullptr; }, limit);
  }
  Gtk::Entry* entry(long long fieldId) {
    return find<Gtk::Entry>(*stack, "home.form.field." + std::to_string(fieldId));
  }
  Gtk::TextView* textArea(long long fieldId) {
    return find<Gtk::TextView>(*stack, "home.form.field." + std::to_string(fieldId));
  }
  Gtk::ComboBoxText* combo(long long fieldId) {
    return find<Gtk::ComboBoxText>(*stack, "home.form.field." + std::to_string(fieldId));
  }
  // Types into a form field and waits until the field holds `want`, so no
  // key is still on its way when the focus moves on.
  bool typeInto(long long fieldId, const std::string& keys, const std::string& want) {
    Gtk::Widget* w = widget("home.form.field." + std::to_string(fieldId));
    if (!w || !type(*w, keys)) return false;
    return waitFor([&] {
      if (auto* e = entry(fieldId)) return e->get_text() == want;
      return areaText(fieldId) == want;
    });
  }
  std::string areaText(long long fieldId) {
    auto* t = textArea(fieldId);
    return t ? std::string(t->get_buffer()->get_text()) : "<none>";
  }

  // The simulator's request log after `since`, and its last sequence number.
  std::vector<Json> requests(long since = 0) {
    Json d = sim.control("GET", "/sim/log?since=" + std::to_string(since)).body["data"];
    return std::vector<Json>(d["requests"].begin(), d["requests"].end());
  }
  long lastSeq() { return sim.control("GET", "/sim/log?since=999999999").body["data"]["last"].get<long>(); }
  int count(const std::string& method, const std::string& pathEnd, long since = 0) {
    int n = 0;
    for (const Json& r : requests(since)) {
      std::string path = r["path"];
      if (r["method"] == method && path.size() >= pathEnd.size() &&
          path.compare(path.size() - pathEnd.size(), pathEnd.size(), pathEnd) == 0)
        ++n;
    }
    return n;
  }
  std::vector<Json> bodies(const std::string& method, const std::string& pathEnd, long since = 0) {
    std::vector<Json> out;
    for (const Json& r : requests(since))
      if (r["method"] == method && r["path"].get<std::string>().ends_with(pathEnd)) out.push_back(r["body"]);
    return out;
  }
  void status(const std::string& s) {
    ASSERT_EQ(sim.control("POST", "/sim/agent/1001/status", {{"status", s}}).status, 200);
  }
  void endCall() { ASSERT_EQ(sim.control("POST", "/sim/call/end", {{"agent", "1001"}}).status, 200); }
  // A call of `campaign` that lasts until ended, on the console.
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

  SimProcess sim;
  std::shared_ptr<CountingWindowManager> wm;
  PageStack* stack = nullptr;
  std::unique_ptr<TestWindow> window;
  HomeScreen* home = nullptr;
};

std::string dispositionPath(long long campaign, long long call) {
  return "/campaigns/" + std::to_string(campaign) + "/contacts/" + std::to_string(call) + "/disposition";
}

int absoluteSize(Gtk::Label& label) {
  int size = 0;
  PangoAttrList* list = gtk_label_get_attributes(label.gobj());
  GSList* attrs = list ? pango_attr_list_get_attributes(list) : nullptr;
  for (GSList* a = attrs; a; a = a->next) {
    auto* attr = static_cast<PangoAttribute*>(a->data);
    if (attr->klass->type == PANGO_ATTR_ABSOLUTE_SIZE) size = reinterpret_cast<PangoAttrInt*>(attr)->value;
  }
  g_slist_free_full(attrs, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
  return size;
}

}  // namespace quolt::test
