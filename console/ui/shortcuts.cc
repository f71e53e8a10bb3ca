/*
 * Matches key events against GTK accelerator strings, shows a window listing a page's shortcuts,
 * and puts Alt mnemonics on buttons. The list is written as GtkBuilder XML, with every inserted
 * text escaped first, and the builder turns it into a window that deletes itself after hiding. The
 * window's header is translated only once it has been presented. Matching a key and setting a
 * mnemonic share no state with that window.
 */
#include "ui/shortcuts.h"

#include "ui/controls.h"

namespace quolt {

namespace {

// Accelerators hold angle brackets, which would break the builder's XML if inserted raw. Each
// input character is handled once, so the ampersand of an entity just written is not escaped
// again. Single quotes pass through, so the result fits element text but not the single-quoted
// attributes used below.
std::string escapeXml(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// Searches depth first, since a button's label may sit inside a box beside an icon. Gives null
// when there is no label at all.
Gtk::Label* findLabel(Gtk::Widget& w) {
  if (auto* l = dynamic_cast<Gtk::Label*>(&w)) return l;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (Gtk::Widget* child : c->get_children())
      if (Gtk::Label* l = findLabel(*child)) return l;
  return nullptr;
}

// The window's own header is GTK's, in English: its title, its search and
// its close button are given the console's words.
void translateHeader(Gtk::Widget& widget) {
  auto ctx = widget.get_style_context();
  if (auto* toggle = dynamic_cast<Gtk::ToggleButton*>(&widget)) {
    toggle->set_tooltip_text("Pesquisar atalhos");
    setAccessibleName(*toggle, "Pesquisar atalhos");
  } else if (auto* button = dynamic_cast<Gtk::Button*>(&widget); button && ctx->has_class("close")) {
    button->set_tooltip_text("Fechar");
    setAccessibleName(*button, "Fechar");
  } else if (auto* entry = dynamic_cast<Gtk::Entry*>(&widget)) {
    entry->set_placeholder_text("Pesquisar atalhos");
    setAccessibleName(*entry, "Pesquisar atalhos");
  } else if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && ctx->has_class("title")) {
    label->set_text("Atalhos de teclado");
  }
  // forall also visits a container's internal children, which get_children leaves out; parts of a
  // GTK header are such children.
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    container->forall([](Gtk::Widget& child) { translateHeader(child); });
}

}  // namespace

bool matchesAccel(const GdkEventKey& event, const std::string& accel) {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  gtk_accelerator_parse(accel.c_str(), &key, &mods);
  // A string GTK cannot parse leaves key at zero and so matches no event.
  if (!key) return false;
  // The mask drops Caps Lock and Num Lock, which would otherwise make the state differ from the
  // wanted modifiers.
  guint mask = gtk_accelerator_get_default_mod_mask();
  guint state = event.state & mask;
  guint want = mods & mask;
  guint pressed = gdk_keyval_to_lower(event.keyval);
  // A symbol typed with Shift ("?") arrives with Shift held.
  if (gdk_keyval_to_lower(key) == gdk_keyval_to_upper(key)) {
    // Only a key without case gets here, such as question, where lower and upper are equal.
    // Dropping Shift from both sides lets Ctrl+Shift+? match "<Control>question". For a letter
    // Shift still counts, so Ctrl+Shift+S does not match "<Control>s".
    state &= ~GDK_SHIFT_MASK;
    want &= ~GDK_SHIFT_MASK;
    pressed = event.keyval;
  }
  return pressed == gdk_keyval_to_lower(key) && state == want;
}

void showShortcutsWindow(Gtk::Window& parent, const std::string& section,
                         const std::vector<Shortcut>& shortcuts) {
  std::string xml =
      "<interface><object class='GtkShortcutsWindow' id='window'><property name='modal'>1</property>"
      "<child><object class='GtkShortcutsSection'><property name='visible'>1</property>"
      "<property name='section-name'>main</property>"
      "<child><object class='GtkShortcutsGroup'><property name='visible'>1</property>"
      "<property name='title'>" +
      escapeXml(section) + "</property>";
  auto item = [](const std::string& accel, const std::string& title) {
    return "<child><object class='GtkShortcutsShortcut'><property name='visible'>1</property>"
           "<property name='accelerator'>" +
           escapeXml(accel) + "</property><property name='title'>" + escapeXml(title) +
           "</property></object></child>";
  };
  for (const Shortcut& s : shortcuts) xml += item(s.accel, s.title);
  xml += "</object></child>";
  xml +=
      "<child><object class='GtkShortcutsGroup'><property name='visible'>1</property>"
      "<property name='title'>Geral</property>" +
      item("<Control>question F1", "Atalhos de teclado") + "</object></child>";
  xml += "</object></child></object></interface>";
  auto builder = Gtk::Builder::create_from_string(xml);
  Gtk::Window* window = nullptr;
  builder->get_widget("window", window);
  if (!window) return;
  window->set_name("shortcuts");
  window->set_title("Atalhos de teclado");
  window->set_transient_for(parent);
  // The builder hands over its only reference: the window frees itself on closing.
  window->signal_hide().connect([window] { Glib::signal_idle().connect_once([window] { delete window; }); });
  window->present();
  // The header makes its close button as it is realised: name it after that.
  if (Gtk::Widget* header = window->get_titlebar()) translateHeader(*header);
}

// The mnemonic string replaces the label's whole text, so it must be the full caption and not just
// the letter. A button without a label is left as it is.
void setMnemonic(Gtk::Button& button, const std::string& mnemonic) {
  if (Gtk::Label* label = findLabel(button)) {
    label->set_text_with_mnemonic(mnemonic);
    label->set_mnemonic_widget(button);
  }
}

}  // namespace quolt
