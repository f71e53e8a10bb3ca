// The kit every side page builds with: the title bar with its back arrow and
// actions, the body that shows a load's progress, failure, emptiness or
// content, the red failure line, and closing with a notice that outlives the
// page.
#pragma once

#include <gtkmm.h>

#include <any>
#include <functional>
#include <optional>
#include <string>

#include "ui/controls.h"
#include "ui/page.h"

namespace quolt {

// A title bar whose back arrow leaves `page` as Esc does; packed at its top.
// Actions go on it with addAction.
TitleBar* addBackBar(Page& page, const std::string& title);

// Appends the refresh action ("Atualizar", named "<prefix>.refresh") to `bar`.
IconButton* addRefreshAction(TitleBar& bar, const std::string& prefix, std::function<void()> refresh);

// A scrolled window holding a padded column that keeps the focused control
// in view (keyboard users move through the form with Tab).
Gtk::ScrolledWindow* makeScrollingColumn(Gtk::Box*& column, int spacing = 14);

// A scrolled window around `content` (managed), scrolling vertically only.
Gtk::ScrolledWindow* makeScrolling(Gtk::Widget& content);

// A scrolled window around `list`, keeping the focused row in view.
Gtk::ScrolledWindow* makeScrollingList(RowList& list);

// Pops `page` with `value` and shows `text` on the page beneath, so the
// notice stays after the page has gone.
void popWithNotice(Page& page, std::any value, const std::string& text, int ms = 4000);

// A red wrapping line, hidden while there is no text.
Gtk::Label* makeErrorLine(const std::string& name);
void setErrorLine(Gtk::Label& line, const std::optional<std::string>& text);

// A page's body around a load: a centred ring while loading, else the failure
// in red, else the grey "nothing here" text, else the content.
class LoadStateBody : public Gtk::Stack {
 public:
  // `content` is managed; the parts are named "<prefix>.loading", ".error",
  // ".empty".
  LoadStateBody(const std::string& prefix, const std::string& emptyText, Gtk::Widget& content);
  // With a page's own "nothing here" view (managed).
  LoadStateBody(const std::string& prefix, Gtk::Widget& empty, Gtk::Widget& content);
  void show(bool loading, const std::optional<std::string>& error, bool empty);

 private:
  Gtk::Label* error_ = nullptr;
};

// A LoadStateBody around `content`, filling the rest of `page`.
LoadStateBody* addLoadStateBody(Page& page, const std::string& prefix, const std::string& emptyText,
                                Gtk::Widget& content);
LoadStateBody* addLoadStateBody(Page& page, const std::string& prefix, Gtk::Widget& empty,
                                Gtk::Widget& content);

// A page's load where only the latest answer counts: a refresh, a new period
// or a write's reload can start one while another still runs.
class LatestLoad {
 public:
  bool loading = true;
  std::optional<std::string> error;  // "Falha ao carregar: …"

  // Runs `request` as the newest load: its answer goes to `apply` unless a
  // newer load has started meanwhile. `redraw` follows every change of state.
  template <typename T, typename Apply>
  Task<void> run(Task<T> request, Apply apply, std::function<void()> redraw) {
    const unsigned seq = ++seq_;
    loading = true;
    error.reset();
    redraw();
    try {
      T answer = co_await std::move(request);
      if (seq != seq_) co_return;
      apply(std::move(answer));
    } catch (const std::exception& e) {
      if (seq != seq_) co_return;
      error = std::string("Falha ao carregar: ") + e.what();
    }
    loading = false;
    redraw();
  }

 private:
  unsigned seq_ = 0;
};

}  // namespace quolt
