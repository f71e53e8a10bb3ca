// What the campaign and dialling-list tests share: the console open against
// its simulator, a way into the side pages as the agent takes it, and the
// widgets those pages hold.
#pragma once

#include <gmock/gmock.h>

#include "home_fixture.h"

namespace quolt::test {

// A console whose agent is logged in and whose channel is up.
inline void openConsole(Console& c) {
  c.sim.loginAgent("1001");
  c.open();
  ASSERT_TRUE(waitFor([&] { return c.channelTip() == "Tempo real (ECCP)"; }, 15s));
}

// A call from `phone` that lasts until ended, shown on the console.
inline Json callFrom(Console& c, const std::string& phone, int campaign, const std::string& name = "") {
  Json call = c.sim.injectCall({{"agent", "1001"},
                                {"type", "outgoing"},
                                {"campaign_id", campaign},
                                {"phone", phone},
                                {"name", name},
                                {"duration_ms", 0}});
  EXPECT_TRUE(c.waitWidget("home.call"));
  return call;
}

// The next `times` (all when absent) `method` requests to the API `path`
// are answered with `status` and `body`.
inline void answer(Console& c, const std::string& method, const std::string& path, int status, Json body,
                   std::optional<int> times = std::nullopt) {
  Json spec{{"path", "/quolt-api" + path}, {"method", method}, {"status", status}, {"body", std::move(body)}};
  if (times) spec["times"] = *times;
  ASSERT_EQ(c.sim.control("POST", "/sim/fault", spec).status, 200);
}

// Opens the menu and picks the tile `name` ("home.menu.dnc").
inline bool fromMenu(Console& c, const std::string& tile) {
  if (!c.press("home.menu") || !c.waitWidget(tile)) return false;
  return c.press(tile);
}

inline bool shown(Console& c, const std::string& text) {
  auto t = visibleTexts(*c.stack);
  return std::find(t.begin(), t.end(), text) != t.end();
}

inline Gtk::Entry* entryNamed(Console& c, const std::string& name) {
  return find<Gtk::Entry>(*c.stack, name);
}

inline std::string entryText(Console& c, const std::string& name) {
  auto* e = entryNamed(c, name);
  return e ? std::string(e->get_text()) : "<none>";
}

// Types `keys` after what the field holds, as the agent would.
inline bool typeKeys(Console& c, const std::string& name, const std::string& keys) {
  auto* e = entryNamed(c, name);
  if (!e) return false;
  std::string want = std::string(e->get_text()) + keys;
  e->set_position(-1);
  return type(*e, keys) && waitFor([&] { return e->get_text() == want; });
}

inline bool sensitive(Console& c, const std::string& name) {
  Gtk::Widget* w = c.widget(name);
  return w && w->is_sensitive();
}

// A picker is open: sets its hour and minute and presses OK.
inline bool pickTimeInDialog(Console& c, int hour, int minute) {
  if (!c.waitWidget("picker.hour")) return false;
  find<Gtk::SpinButton>(*c.stack, "picker.hour")->set_value(hour);
  find<Gtk::SpinButton>(*c.stack, "picker.minute")->set_value(minute);
  return c.press("picker.ok") && waitFor([&] { return c.widget("picker") == nullptr; });
}

inline std::pair<int, int> pickerTime(Console& c) {
  auto* h = find<Gtk::SpinButton>(*c.stack, "picker.hour");
  auto* m = find<Gtk::SpinButton>(*c.stack, "picker.minute");
  return h && m ? std::make_pair(h->get_value_as_int(), m->get_value_as_int()) : std::make_pair(-1, -1);
}

inline Json campaignState(Console& c, int id) {
  Json all = c.sim.state()["campaigns"];
  for (const Json& k : all)
    if (k["id"] == id) return k;
  return nullptr;
}

}  // namespace quolt::test
