// The body of the pause-reason picker: a search field over the list of
// breaks, filtered as the agent types.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "core/models.h"
#include "ui/controls.h"

namespace quolt {

// Whether `query` (untrimmed) appears in the break's name or description,
// ignoring letter case. An empty query matches every break.
bool breakMatches(const BreakType& breakType, const std::string& query);

class BreakPickerBody : public Gtk::Box {
 public:
  explicit BreakPickerBody(std::vector<BreakType> breaks);
  // Called with the break whose row was clicked.
  void setOnChoose(std::function<void(const BreakType&)> onChoose) { onChoose_ = std::move(onChoose); }

  const std::vector<BreakType> breaks;
  std::string query;

 private:
  void redraw();

  TextField search_;
  Gtk::ScrolledWindow scroller_;
  RowList list_{true};
  Gtk::Label empty_;
  std::function<void(const BreakType&)> onChoose_;
};

}  // namespace quolt
