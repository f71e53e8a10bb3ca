// Modal bottom sheets: content rising from the bottom of the window over a
// scrim. A sheet closes when it is dragged down by its handle, when the scrim
// is clicked, or with Esc, yielding none; the program closes it with a value.
//
//   Sheet sheet = Sheet::open(*stack(), {.body = menu});
//   auto choice = co_await sheet.resultAs<int>();
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "core/async.h"
#include "ui/page_stack.h"

namespace quolt {

struct SheetSpec {
  Gtk::Widget* body = nullptr;  // managed (Gtk::make_managed); the sheet owns it
  // false: the sheet takes the height its content needs (at most maxFraction
  // of the window, scrolling beyond). true: the sheet can be dragged between
  // minFraction and maxFraction of the window height and the body fills it
  // (give long content its own Gtk::ScrolledWindow).
  bool draggable = false;
  double minFraction = 0.3, maxFraction = 0.9, initialFraction = 0.5;
  bool dismissible = true;
  std::string name{};   // widget name of the sheet's card ("sheet" when empty)
  std::string title{};  // what a screen reader calls it; empty: the body's first text
};

class Sheet : public ModalHandle {
 public:
  Sheet() = default;
  static Sheet open(PageStack& stack, SheetSpec spec);
  // The sheet's current height as a fraction of the window height.
  double heightFraction() const;
  // What a drag of the handle by `dy` pixels (down is positive) does; the
  // sheet may close.
  void dragBy(double dy) const;

  struct Geometry;

 private:
  std::shared_ptr<Geometry> g_;
};

// Opens a sheet and yields the value of type T it closes with, or none.
template <class T>
Deferred<std::optional<T>> showSheet(PageStack& stack, SheetSpec spec) {
  return Sheet::open(stack, std::move(spec)).resultAs<T>();
}

}  // namespace quolt
