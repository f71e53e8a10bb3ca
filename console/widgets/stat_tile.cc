/*
 * Lays an icon beside a value and its label, and hides from callers whether the value is plain
 * text or a running clock. The constructor picks the kind once: value_ is the label to name and
 * style either way, and clock_ being set tells setValue() where a new value goes.
 */
#include "widgets/stat_tile.h"

namespace quolt {

StatTile::StatTile(const std::string& icon, const std::string& iconClass, const std::string& label,
                   const std::string& name, bool clock)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
  if (clock) {
    clock_ = Gtk::make_managed<ClockLabel>();
    value_ = &clock_->label();
  } else {
    value_ = Gtk::make_managed<Gtk::Label>();
  }
  get_style_context()->add_class("stat-tile");
  set_halign(Gtk::ALIGN_CENTER);
  icon_.set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  icon_.set_pixel_size(20);
  icon_.set_valign(Gtk::ALIGN_CENTER);
  if (!iconClass.empty()) icon_.get_style_context()->add_class(iconClass);
  value_->set_name(name);
  value_->set_xalign(0);
  value_->get_style_context()->add_class("stat-value");
  label_.set_text(label);
  label_.set_xalign(0);
  label_.get_style_context()->add_class("stat-label");
  // The clock is packed whole, since its label already belongs to it.
  texts_.pack_start(clock_ ? static_cast<Gtk::Widget&>(*clock_) : *value_, Gtk::PACK_SHRINK);
  texts_.pack_start(label_, Gtk::PACK_SHRINK);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(icon_, Gtk::PACK_SHRINK);
  pack_start(texts_, Gtk::PACK_SHRINK);
  show_all_children();
}

void StatTile::setValue(const std::string& value) {
  // Unchanged plain text is not set again.
  if (clock_)
    clock_->setTime(value);
  else if (value_->get_text().raw() != value)
    value_->set_text(value);
}

}  // namespace quolt
