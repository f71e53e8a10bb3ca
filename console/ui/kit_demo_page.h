// A page that shows every control of the toolkit and opens each kind of
// layer: for looking at the theme and for the toolkit's own tests.
#pragma once

#include "core/async.h"
#include "ui/controls.h"
#include "ui/page.h"

namespace quolt {

class KitDemoPage : public Page {
 public:
  KitDemoPage();

  Task<void> openDialogDemo();
  Task<void> openChoiceDemo();
  Task<void> openSheetDemo();
  Task<void> openDateDemo();
  Task<void> openRangeDemo();
  Task<void> openTimeDemo();
  void toggleBusy();

 private:
  void report(const std::string& text);

  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 14};
  ActionButton* busyButton_ = nullptr;
};

}  // namespace quolt
