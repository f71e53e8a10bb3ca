// The body of a page that loads a list or a report: a progress ring while
// loading, else the failure in red, else the empty text, else the content,
// scrolling. The page says which by show().
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "ui/controls.h"
#include "ui/page.h"

namespace quolt {

class LoadStateBody : public Gtk::Box {
 public:
  // `content` is managed; the parts are named "<prefix>.loading", ".error", ".empty".
  LoadStateBody(const std::string& prefix, const std::string& emptyText, Gtk::Widget& content);
  void show(bool loading, const std::optional<std::string>& error, bool empty);

 private:
  ProgressRing* progress_ = nullptr;
  Gtk::Label* error_ = nullptr;
  Gtk::Label* empty_ = nullptr;
  Gtk::ScrolledWindow* scroller_ = nullptr;
};

// The title bar of a side page: the back arrow, `title`, and a refresh
// button ("Atualizar", named "<prefix>.refresh") running `refresh`.
// Returns the refresh button.
IconButton* addSidePageBar(Page& page, const std::string& title, const std::string& prefix,
                           std::function<void()> refresh, Gtk::Widget* extraAction = nullptr);

}  // namespace quolt
