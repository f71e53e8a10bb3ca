// One cell of a figures strip: an icon, the value in bold and a small grey
// label under it.
#pragma once

#include <gtkmm.h>

#include <string>

namespace quolt {

class StatTile : public Gtk::Box {
 public:
  // `iconClass` colours the icon; the value label is named "<name>".
  StatTile(const std::string& icon, const std::string& iconClass, const std::string& label,
           const std::string& name);
  void setValue(const std::string& value);
  Gtk::Label& valueText() { return value_; }

 private:
  Gtk::Image icon_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label value_, label_;
};

}  // namespace quolt
