// Modal dialogs drawn inside the window over a scrim, awaited from
// coroutines:
//
//   ConfirmSpec ask{"Encerrar", "Deslogar o agente?", "Cancelar", "Encerrar"};
//   bool yes = co_await confirm(*stack(), ask);
//
// A dialog belongs to the page on top when it opens and closes (with none)
// when that page goes away.
//
// g++ 12 and co_await: it rejects ("array used as initializer") a braced
// list of string literals written inside a co_await expression, and it
// destroys twice a temporary with non-trivial members built there (a
// ConfirmSpec holding a concatenated string, an optional<std::string>
// argument: "munmap_chunk(): invalid pointer"). Build such values in a
// local variable first, then co_await.

#pragma once

#include <gtkmm.h>

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "ui/controls.h"
#include "ui/page_stack.h"

namespace quolt {

struct DialogButton {
  std::string label{};
  std::any value{};  // the dialog closes with it; an empty value means none
  ButtonStyle style = ButtonStyle::Text;
  std::string name{};  // widget name, for tests
};

struct DialogSpec {
  std::string title{};                  // bold, left-aligned; empty: no title line
  Gtk::Widget* body = nullptr;          // managed (Gtk::make_managed); the dialog owns it
  std::vector<DialogButton> buttons{};  // at the bottom right, in this order
  int width = 0, height = 0;            // > 0: fixed size (the body fills it); else the size it needs
  bool dismissible = true;              // Esc and a click outside close it with none
  std::string name{};                   // widget name of the dialog's card
};

// A handle on an open (or closed) dialog: keep it to redraw the body while the
// dialog is open (setBody) or to close it from code (close).
class Dialog : public ModalHandle {
 public:
  Dialog() = default;
  static Dialog open(PageStack& stack, DialogSpec spec);
};

// Opens a dialog and yields the value of type T it closes with, or none.
template <class T>
Deferred<std::optional<T>> showDialog(PageStack& stack, DialogSpec spec) {
  return Dialog::open(stack, std::move(spec)).resultAs<T>();
}

// A title and a list of options: the index chosen, or none when dismissed.
// Options are named "choice.<index>".
Deferred<std::optional<size_t>> showChoice(PageStack& stack, const std::string& title,
                                           const std::vector<std::string>& options);

struct ConfirmSpec {
  std::string title{};
  std::string text{};
  std::string cancelLabel = "Cancel";
  std::string confirmLabel = "OK";
  bool destructive = false;  // the confirm button in red
};
// True only when the confirm button was pressed; dismissing counts as false.
Deferred<bool> confirm(PageStack& stack, ConfirmSpec spec);

// A non-dismissible dialog with a spinner beside `text`; the caller closes it.
Dialog showProgress(PageStack& stack, const std::string& text);

// A wrapping text for a dialog body.
Gtk::Label* dialogText(const std::string& text);

}  // namespace quolt
