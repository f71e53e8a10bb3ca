// One cell of a figures strip: an icon, the value in bold and a small grey
// label under it.
#pragma once

#include <gtkmm.h>

#include <string>

#include "ui/controls.h"

namespace quolt {

class StatTile : public Gtk::Box {
 public:
  // `iconClass` colours the icon; the value label is named "<name>". A
  // `clock` tile's value is a running clock (ClockLabel).
  StatTile(const std::string& icon, const std::string& iconClass, const std::string& label,
           const std::string& name, bool clock = false);
  void setValue(const std::string& value);

 private:
  Gtk::Image icon_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 0};
  ClockLabel* clock_ = nullptr;  // managed, for a clock tile
  Gtk::Label* value_ = nullptr;  // managed, or the clock's label
  Gtk::Label label_;
};

}  // namespace quolt
