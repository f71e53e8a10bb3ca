// The push buttons: ActionButton and IconButton.
#include "ui/controls.h"

namespace quolt {

namespace {

const char* styleClass(ButtonStyle style) {
  switch (style) {
    case ButtonStyle::Filled:
      return "q-filled";
    case ButtonStyle::Tonal:
      return "q-tonal";
    case ButtonStyle::Outlined:
      return "q-outlined";
    case ButtonStyle::Text:
      return "q-text";
    case ButtonStyle::Danger:
      return "q-danger";
    case ButtonStyle::DangerOutlined:
      return "q-danger-outlined";
  }
  // Reached only by a value outside the enumeration.
  return "q-filled";
}

}  // namespace

ActionButton::ActionButton(const std::string& label, ButtonStyle style, const std::string& icon,
                           const std::string& name)
    : style_(style) {
  if (!name.empty()) set_name(name);
  get_style_context()->add_class(styleClass(style));
  box_.set_halign(Gtk::ALIGN_CENTER);
  // Their visibility follows the state; show_all() must not override it.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&icon_, &spinner_, &label_})
    w->set_no_show_all(true);
  icon_.set_pixel_size(18);
  setDecorative(icon_);
  spinner_.set_size_request(18, 18);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  box_.pack_start(icon_, Gtk::PACK_SHRINK);
  box_.pack_start(spinner_, Gtk::PACK_SHRINK);
  box_.pack_start(label_, Gtk::PACK_SHRINK);
  add(box_);
  // Shown here because the box is not one of the three parts whose visibility refresh() decides.
  box_.show();
  setIcon(icon);
  setLabel(label);
}

void ActionButton::setLabel(const std::string& label) {
  label_.set_text(label);
  // The name is set on the button itself, so it stays when refresh() hides the label of a busy
  // button.
  setAccessibleName(*this, label);
  refresh();
}

void ActionButton::setIcon(const std::string& icon) {
  // An empty name leaves the old picture in the image; refresh() keeps it hidden through hasIcon_.
  hasIcon_ = !icon.empty();
  if (hasIcon_) icon_.set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  refresh();
}

void ActionButton::setStyle(ButtonStyle style) {
  // The old class goes before style_ is overwritten, since style_ is the only record of which
  // class is set.
  get_style_context()->remove_class(styleClass(style_));
  style_ = style;
  get_style_context()->add_class(styleClass(style_));
}

void ActionButton::setBusy(bool busy) {
  busy_ = busy;
  refresh();
}

void ActionButton::setEnabled(bool enabled) {
  // Remembered even while busy: a button disabled during its work stays disabled when
  // setBusy(false) comes.
  enabled_ = enabled;
  refresh();
}

// Derives what shows from hasIcon_, busy_, enabled_ and the label's text, so the setters may run
// in any order. Busy with an icon shows spinner and label; busy without one shows the spinner
// alone; an empty label is never shown.
void ActionButton::refresh() {
  icon_.set_visible(hasIcon_ && !busy_);
  label_.set_visible(!label_.get_text().empty() && !(busy_ && !hasIcon_));
  spinner_.set_visible(busy_);
  if (busy_)
    spinner_.start();
  else
    spinner_.stop();
  set_sensitive(enabled_ && !busy_);
}

// ---------------------------------------------------------------------------

IconButton::IconButton(const std::string& icon, const std::string& tooltip, const std::string& name,
                       int pixelSize) {
  if (!name.empty()) set_name(name);
  get_style_context()->add_class("q-icon-button");
  image_.set_pixel_size(pixelSize);
  setDecorative(image_);  // the button carries the name
  add(image_);
  image_.show();
  setIcon(icon);
  setTooltip(tooltip);
}

void IconButton::setIcon(const std::string& icon) { setIconName(image_, icon, Gtk::ICON_SIZE_BUTTON); }

void IconButton::setTooltip(const std::string& tooltip) {
  // Qualified because the member of the same name hides the free function here.
  quolt::setTooltip(*this, tooltip);
  setAccessibleName(*this, tooltip);
}

}  // namespace quolt
