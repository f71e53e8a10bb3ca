// Keyboard shortcuts of a page: matched on the window before the focused
// control sees the key (so they work from a text field too, and never take a
// key that edits text), listed in a GtkShortcutsWindow opened with Ctrl+?
// and F1.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

namespace quolt {

struct Shortcut {
  std::string accel{};  // GTK accelerator syntax: "<Control>s", "F10"
  std::string title{};  // as listed in the shortcuts window
  std::function<bool()> action{};  // false: the key was not used (the control is disabled)
};

// True when `event` is the key of `accel`. Shift is ignored for a key typed
// with it ("<Control>question").
bool matchesAccel(const GdkEventKey& event, const std::string& accel);

// The shortcuts window for `shortcuts` (plus its own keys), over `parent`.
void showShortcutsWindow(Gtk::Window& parent, const std::string& section,
                         const std::vector<Shortcut>& shortcuts);

// Underlines `mnemonic`'s marked letter ("_Pausar") in the button's label:
// Alt and that letter press the button.
void setMnemonic(Gtk::Button& button, const std::string& mnemonic);

}  // namespace quolt
