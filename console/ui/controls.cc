// What every control shares: accessible names, deferred disposal, small factories.
#include "ui/controls.h"

namespace quolt {

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
  // Every set is announced to an attached screen reader, the same name too.
  if (auto acc = widget.get_accessible(); acc && acc->get_name().raw() != name) acc->set_name(name);
}

void setTooltip(Gtk::Widget& widget, const std::string& text) {
  // Every set is announced to an attached screen reader, the same text too.
  if (widget.get_tooltip_text().raw() != text) widget.set_tooltip_text(text);
}

void setIconName(Gtk::Image& image, const std::string& icon, Gtk::IconSize size) {
  const gchar* shown = nullptr;
  GtkIconSize shownSize = GTK_ICON_SIZE_INVALID;
  if (image.get_storage_type() == Gtk::IMAGE_ICON_NAME)
    gtk_image_get_icon_name(image.gobj(), &shown, &shownSize);
  if (shown && icon == shown && shownSize == static_cast<GtkIconSize>(static_cast<int>(size))) return;
  image.set_from_icon_name(icon, size);
}

void setDecorative(Gtk::Widget& icon) {
  if (auto acc = icon.get_accessible()) {
    acc->set_name("");
    acc->set_description("");
    acc->set_role(Atk::ROLE_FILLER);
  }
}

namespace {

void setClasses(Gtk::Widget& w, const std::vector<std::string>& classes) {
  for (auto& c : classes) w.get_style_context()->add_class(c);
}

}  // namespace

void discardLater(Gtk::Widget* widget) {
  if (!widget) return;
  widget->hide();
  if (Gtk::Container* parent = widget->get_parent()) parent->remove(*widget);
  Glib::signal_idle().connect_once([widget] { delete widget; });
}

Gtk::Label* makeText(const std::string& text, const std::vector<std::string>& classes, bool selectable) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_xalign(0);
  l->set_line_wrap(true);
  l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  l->set_selectable(selectable);
  setClasses(*l, classes);
  l->show();
  return l;
}

Gtk::Separator* makeDivider(Gtk::Orientation orientation) {
  auto* s = Gtk::make_managed<Gtk::Separator>(orientation);
  s->get_style_context()->add_class("q-divider");
  s->show();
  return s;
}

}  // namespace quolt
