/*
 * Puts plain text on the desktop's CLIPBOARD selection through gtkmm.
 */
#include "ui/clipboard.h"

#include <gtkmm.h>

namespace quolt {

void copyToClipboard(const std::string& text) {
  Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(text);
}

}  // namespace quolt
