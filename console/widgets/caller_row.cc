/*
 * Builds a button that shows a label, a value and a copy icon, and calls onCopy when clicked. The
 * row does not touch the clipboard itself; copying is left to the callback.
 */
#include "widgets/caller_row.h"

#include "ui/controls.h"

namespace quolt {

namespace {

void setSize(Gtk::Label& label, double px, bool medium) {
  Pango::AttrList attrs;
  // Pango's absolute sizes count PANGO_SCALE (1024) units per pixel, and adding 0.5 rounds to the
  // nearest unit. At scale 1 the label is 0.92 * 14 = 12.88 px, or 13189 units.
  auto size = Pango::Attribute::create_attr_size_absolute(static_cast<int>(px * PANGO_SCALE + 0.5));
  attrs.insert(size);
  if (medium) {
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_MEDIUM);
    attrs.insert(weight);
  }
  label.set_attributes(attrs);
}

}  // namespace

CallerRow::CallerRow(const std::string& label, const std::string& value, double scale,
                     const std::string& name, std::function<void()> onCopy) {
  set_name(name);
  get_style_context()->add_class("home-caller-row");
  set_relief(Gtk::RELIEF_NONE);
  set_tooltip_text("Copiar " + label);
  // Composed once from the arguments: changing the text later through valueText() does not update
  // this name or the tooltip.
  setAccessibleName(*this, label + ": " + value);

  label_.set_text(label);
  label_.set_name(name + ".label");
  label_.set_xalign(0);
  label_.set_yalign(0.5);
  // A minimum width in pixels that does not grow with `scale`; larger label text wraps instead.
  label_.set_size_request(kLabelWidth, -1);
  label_.set_line_wrap(true);
  label_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label_.set_max_width_chars(1);  // keep to its column
  label_.get_style_context()->add_class("q-dim");
  setSize(label_, kLabelFactor * kValueSize * scale, false);

  value_.set_text(value);
  value_.set_name(name + ".value");
  value_.set_xalign(0);
  value_.set_hexpand(true);
  value_.set_line_wrap(true);
  value_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  value_.set_max_width_chars(1);  // wrap within the width left, never widen the window
  setSize(value_, kValueSize * scale, true);

  icon_.set_from_icon_name("edit-copy-symbolic", Gtk::ICON_SIZE_BUTTON);
  icon_.set_pixel_size(14);
  setDecorative(icon_);
  icon_.get_style_context()->add_class("q-dim");
  icon_.set_valign(Gtk::ALIGN_CENTER);

  box_.pack_start(label_, Gtk::PACK_SHRINK);
  box_.pack_start(value_, Gtk::PACK_EXPAND_WIDGET);
  box_.pack_start(icon_, Gtk::PACK_SHRINK);
  add(box_);
  show_all_children();
  // onCopy is called unchecked, so it must hold a callable.
  signal_clicked().connect([onCopy = std::move(onCopy)] { onCopy(); });
}

}  // namespace quolt
