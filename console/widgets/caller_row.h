// One row of the caller's data: the label in a fixed column, the value beside
// it and a copy icon. The whole row is one button, so a click anywhere on it
// (or Enter/Space with the keyboard) copies the value.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

namespace quolt {

class CallerRow : public Gtk::Button {
 public:
  static constexpr int kLabelWidth = 118;
  static constexpr double kValueSize = 14;      // × scale
  static constexpr double kLabelFactor = 0.92;  // of the value size

  // Widget names: "<name>", "<name>.label", "<name>.value".
  CallerRow(const std::string& label, const std::string& value, double scale, const std::string& name,
            std::function<void()> onCopy);

  Gtk::Label& labelText() { return label_; }
  Gtk::Label& valueText() { return value_; }

 private:
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label label_, value_;
  Gtk::Image icon_;
};

}  // namespace quolt
