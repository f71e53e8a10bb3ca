// Pieces the campaign and dialling-list pages share: the title bar with its
// back arrow, the body that shows a load's progress, failure, emptiness or
// content, the red failure line, and closing with a notice that outlives the
// page.
#pragma once

#include <gtkmm.h>

#include <any>
#include <optional>
#include <string>

#include "ui/controls.h"
#include "ui/page.h"

namespace quolt {

// The number with at least two digits ("07").
std::string twoDigits(int n);
// A time of day as the server takes it: "09:05:00".
std::string timeWithSeconds(int hour, int minute);

// A title bar whose back arrow leaves `page` as Esc does; packed at its top.
TitleBar* addBackBar(Page& page, const std::string& title);

// A scrolled window holding a padded column that keeps the focused control
// in view (keyboard users move through the form with Tab).
Gtk::ScrolledWindow* makeScrollingColumn(Gtk::Box*& column, int spacing = 14);

// A scrolled window around `list`, keeping the focused row in view.
Gtk::ScrolledWindow* makeScrollingList(RowList& list);

// Pops `page` with `value` and shows `text` on the page beneath, so the
// notice stays after the page has gone.
void popWithNotice(Page& page, std::any value, const std::string& text, int ms = 4000);

// A red wrapping line, hidden while there is no text.
Gtk::Label* makeErrorLine(const std::string& name);
void setErrorLine(Gtk::Label& line, const std::optional<std::string>& text);

// A page's body while it loads: a centred ring, a red centred failure text, a
// grey centred "nothing here" text, or the content.
class LoadView : public Gtk::Stack {
 public:
  // `content` is managed; `name` prefixes the parts' names (".loading",
  // ".error", ".empty").
  LoadView(Gtk::Widget& content, const std::string& emptyText, const std::string& name);
  void showLoading();
  void showError(const std::string& text);
  void showEmpty();
  void showContent();

 private:
  Gtk::Label* error_;
};

}  // namespace quolt
