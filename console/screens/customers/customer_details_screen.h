// Everything the console knows of the current caller, one labelled value per
// row, in a text size shared with the console's caller rows. No server call.
#pragma once

#include <string>

#include "core/app_config.h"
#include "core/customer_rules.h"
#include "core/models.h"
#include "ui/controls.h"
#include "ui/page.h"

namespace quolt {

class CustomerDetailsScreen : public Page {
 public:
  CustomerDetailsScreen(CurrentCall call, AppConfig& config);

  void copy(const std::string& label, const std::string& value);
  void copyAll(const LabelledValues& rows);
  void setScale(double value);
  double scale() const { return scale_; }

 private:
  void redraw();
  Gtk::Widget* row(const std::string& label, const std::string& value);

  const CurrentCall call;
  AppConfig& config;
  double scale_;
  // Size writes go out one after the other, so the store ends with the last.
  Deferred<void> lastWrite_;

  Gtk::Label* percent_ = nullptr;
  IconButton* copyAllButton_ = nullptr;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 0};
};

}  // namespace quolt
