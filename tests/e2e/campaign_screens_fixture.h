// What the campaign and dialling-list tests share beyond the console fixture:
// a call to act on, typing into and picking on their pages, and the
// simulator's campaigns.
#pragma once

#include <gmock/gmock.h>

#include "home_fixture.h"

namespace quolt::test {

// A call from `phone` that lasts until ended, shown on the console.
inline Json callFrom(Console& c, const std::string& phone, int campaign, const std::string& name = "") {
  Json call = c.call(campaign, {{"phone", phone}, {"name", name}});
  EXPECT_TRUE(c.waitWidget("home.call"));
  return call;
}

inline Gtk::Entry* entryNamed(Console& c, const std::string& name) {
  return find<Gtk::Entry>(*c.stack, name);
}

// Types `keys` after what the field holds, as the agent would.
inline bool typeKeys(Console& c, const std::string& name, const std::string& keys) {
  auto* e = entryNamed(c, name);
  if (!e) return false;
  std::string want = std::string(e->get_text()) + keys;
  e->set_position(-1);
  return type(*e, keys) && waitFor([&] { return e->get_text() == want; });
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
