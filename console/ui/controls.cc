#include "ui/controls.h"

#include <algorithm>
#include <cmath>

#include "ui/assets.h"

namespace quolt {

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
  if (auto acc = widget.get_accessible()) acc->set_name(name);
}

void setDecorative(Gtk::Widget& icon) {
  if (auto acc = icon.get_accessible()) {
    acc->set_name("");
    acc->set_description("");
    acc->set_role(Atk::ROLE_FILLER);
  }
}

Clamp::Clamp(int maxWidth) : maxWidth_(maxWidth) {
  set_has_window(false);
  set_hexpand(true);
}

Gtk::SizeRequestMode Clamp::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void Clamp::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible())
    child->get_preferred_width(minimum, natural);
}

void Clamp::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible())
    child->get_preferred_height_for_width(std::min(width, std::max(maxWidth_, 1)), minimum, natural);
}

void Clamp::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible())
    child->get_preferred_height(minimum, natural);
}

void Clamp::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void Clamp::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return;
  int minW = 0, natW = 0;
  child->get_preferred_width(minW, natW);
  int width = std::max(std::min(allocation.get_width(), maxWidth_), std::min(minW, allocation.get_width()));
  Gtk::Allocation inner(allocation.get_x() + (allocation.get_width() - width) / 2, allocation.get_y(), width,
                        allocation.get_height());
  child->size_allocate(inner);
}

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
  return "q-filled";
}

void setClasses(Gtk::Widget& w, const std::vector<std::string>& classes) {
  for (auto& c : classes) w.get_style_context()->add_class(c);
}

}  // namespace

// ---------------------------------------------------------------------------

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
  box_.show();
  setIcon(icon);
  setLabel(label);
}

void ActionButton::setLabel(const std::string& label) {
  label_.set_text(label);
  setAccessibleName(*this, label);
  refresh();
}

void ActionButton::setIcon(const std::string& icon) {
  hasIcon_ = !icon.empty();
  if (hasIcon_) icon_.set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  refresh();
}

void ActionButton::setStyle(ButtonStyle style) {
  get_style_context()->remove_class(styleClass(style_));
  style_ = style;
  get_style_context()->add_class(styleClass(style_));
}

void ActionButton::setBusy(bool busy) {
  busy_ = busy;
  refresh();
}

void ActionButton::setEnabled(bool enabled) {
  enabled_ = enabled;
  refresh();
}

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

void IconButton::setIcon(const std::string& icon) { image_.set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON); }

void IconButton::setTooltip(const std::string& tooltip) {
  set_tooltip_text(tooltip);
  setAccessibleName(*this, tooltip);
}

// ---------------------------------------------------------------------------

TextField::TextField(TextFieldSpec spec)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), multiLine_(spec.lines > 1) {
  label_.set_text(spec.label);
  label_.set_xalign(0);
  label_.get_style_context()->add_class("q-field-label");
  pack_start(label_, Gtk::PACK_SHRINK);
  label_.set_no_show_all(true);
  help_.set_no_show_all(true);
  label_.set_visible(!spec.label.empty());

  Gtk::Widget& in = input();
  if (!spec.name.empty()) in.set_name(spec.name);
  label_.set_mnemonic_widget(in);

  if (!spec.leadingIcon.empty() && !multiLine_) {
    entry_.set_icon_from_icon_name(spec.leadingIcon, Gtk::ENTRY_ICON_PRIMARY);
  } else if (!spec.leadingIcon.empty()) {
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(spec.leadingIcon, Gtk::ICON_SIZE_BUTTON);
    setDecorative(*icon);
    icon->set_valign(Gtk::ALIGN_START);
    icon->set_margin_top(10);
    row_.pack_start(*icon, Gtk::PACK_SHRINK);
    icon->show();
  }

  if (multiLine_) {
    textView_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    textView_.set_accepts_tab(false);
    textView_.get_buffer()->set_text(spec.text);
    textView_.get_buffer()->signal_changed().connect([this] { changed_.emit(); });
    scroller_.get_style_context()->add_class("q-textarea");
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_propagate_natural_height(true);
    // Grows with the text up to `lines` lines, then scrolls.
    auto metrics =
        textView_.get_pango_context()->get_metrics(textView_.get_pango_context()->get_font_description());
    int lineHeight = (metrics.get_ascent() + metrics.get_descent()) / Pango::SCALE + 2;
    scroller_.set_min_content_height(lineHeight);
    scroller_.set_max_content_height(lineHeight * spec.lines);
    scroller_.add(textView_);
    scroller_.set_hexpand(true);
    row_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
    textView_.signal_focus_in_event().connect([this](GdkEventFocus*) {
      scroller_.get_style_context()->add_class("q-focused");
      return false;
    });
    textView_.signal_focus_out_event().connect([this](GdkEventFocus*) {
      scroller_.get_style_context()->remove_class("q-focused");
      return false;
    });
    scroller_.show_all();
  } else {
    entry_.set_text(spec.text);
    entry_.set_placeholder_text(spec.hint);
    entry_.set_hexpand(true);
    entry_.set_activates_default(false);
    switch (spec.kind) {
      case InputKind::Phone:
        entry_.set_input_purpose(Gtk::INPUT_PURPOSE_PHONE);
        break;
      case InputKind::Number:
        entry_.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
        break;
      case InputKind::Email:
        entry_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
        break;
      case InputKind::Text:
        break;
    }
    entry_.signal_changed().connect([this] { changed_.emit(); });
    if (spec.onSubmit) entry_.signal_activate().connect(spec.onSubmit);
    row_.pack_start(entry_, Gtk::PACK_EXPAND_WIDGET);
    entry_.show();
  }

  if (spec.hidden && !multiLine_) {
    entry_.set_visibility(false);
    entry_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    auto* toggle = Gtk::make_managed<IconButton>("view-reveal-symbolic", "Mostrar",
                                                 spec.name.empty() ? "" : spec.name + ".reveal");
    toggle->signal_clicked().connect([this, toggle] {
      bool show = !entry_.get_visibility();
      entry_.set_visibility(show);
      toggle->setIcon(show ? "view-conceal-symbolic" : "view-reveal-symbolic");
      toggle->setTooltip(show ? "Ocultar" : "Mostrar");
    });
    toggle->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*toggle, Gtk::PACK_SHRINK);
    toggle->show();
  }

  if (!spec.trailingIcon.empty()) {
    auto* button = Gtk::make_managed<IconButton>(spec.trailingIcon, spec.trailingTooltip,
                                                 spec.name.empty() ? "" : spec.name + ".action");
    if (spec.onTrailing) button->signal_clicked().connect(spec.onTrailing);
    button->set_valign(multiLine_ ? Gtk::ALIGN_END : Gtk::ALIGN_CENTER);
    row_.pack_start(*button, Gtk::PACK_SHRINK);
    button->show();
    trailing_ = button;
  }
  pack_start(row_, Gtk::PACK_SHRINK);
  row_.show();

  help_.set_xalign(0);
  help_.set_line_wrap(true);
  help_.get_style_context()->add_class("q-help");
  pack_start(help_, Gtk::PACK_SHRINK);
  setHelp(spec.help);
  if (multiLine_) {
    // A multi-line field has no placeholder of its own: the hint goes under it.
    if (spec.help.empty() && !spec.hint.empty()) setHelp(spec.hint);
  }
}

Gtk::Widget& TextField::input() {
  if (multiLine_) return textView_;
  return entry_;
}

std::string TextField::text() const {
  if (multiLine_) return textView_.get_buffer()->get_text();
  return entry_.get_text();
}

void TextField::setText(const std::string& text) {
  if (multiLine_)
    textView_.get_buffer()->set_text(text);
  else
    entry_.set_text(text);
}

void TextField::setHelp(const std::string& text, bool error) {
  help_.set_text(text);
  help_.set_visible(!text.empty());
  if (error)
    help_.get_style_context()->add_class("q-error-text");
  else
    help_.get_style_context()->remove_class("q-error-text");
}

void TextField::setEnabled(bool enabled) { row_.set_sensitive(enabled); }

void TextField::focus() { input().grab_focus(); }

// ---------------------------------------------------------------------------

Dropdown::Dropdown(const std::string& label, std::vector<DropdownItem> items, const std::string& name)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {
  label_.set_text(label);
  label_.set_xalign(0);
  label_.get_style_context()->add_class("q-field-label");
  label_.set_mnemonic_widget(combo_);
  if (!name.empty()) combo_.set_name(name);
  pack_start(label_, Gtk::PACK_SHRINK);
  pack_start(combo_, Gtk::PACK_SHRINK);
  label_.set_no_show_all(true);
  label_.set_visible(!label.empty());
  combo_.show();
  combo_.signal_changed().connect([this] {
    if (!filling_) changed_.emit();
  });
  setItems(std::move(items));
}

void Dropdown::setItems(std::vector<DropdownItem> items) {
  auto keep = value();
  filling_ = true;
  combo_.remove_all();
  for (auto& item : items) combo_.append(item.value, item.label);
  if (keep) combo_.set_active_id(*keep);
  filling_ = false;
}

std::optional<std::string> Dropdown::value() const {
  if (combo_.get_active_row_number() < 0) return std::nullopt;
  return std::string(combo_.get_active_id());
}

void Dropdown::setValue(const std::optional<std::string>& value) {
  if (value)
    combo_.set_active_id(*value);
  else
    combo_.set_active(-1);
}

// ---------------------------------------------------------------------------

SwitchRow::SwitchRow(const std::string& title, const std::string& subtitle, bool active,
                     const std::string& name)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  title_.set_text(title);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_mnemonic_widget(switch_);
  subtitle_.set_xalign(0);
  subtitle_.set_line_wrap(true);
  subtitle_.get_style_context()->add_class("q-caption");
  subtitle_.set_no_show_all(true);
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  texts_.set_hexpand(true);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  switch_.set_valign(Gtk::ALIGN_CENTER);
  if (!name.empty()) switch_.set_name(name);
  switch_.set_active(active);
  pack_end(switch_, Gtk::PACK_SHRINK);
  texts_.show();
  title_.show();
  switch_.show();
  setSubtitle(subtitle);
  switch_.property_active().signal_changed().connect([this] { toggled_.emit(switch_.get_active()); });
}

void SwitchRow::setSubtitle(const std::string& subtitle) {
  subtitle_.set_text(subtitle);
  subtitle_.set_visible(!subtitle.empty());
}

// ---------------------------------------------------------------------------

SegmentedChoice::SegmentedChoice(const std::vector<std::string>& segments, int selected,
                                 const std::string& name)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  get_style_context()->add_class("q-segmented");
  if (!name.empty()) set_name(name);
  Gtk::RadioButton::Group group;
  for (size_t i = 0; i < segments.size(); ++i) {
    auto* b = Gtk::make_managed<Gtk::RadioButton>(group, segments[i]);
    b->set_mode(false);  // drawn as a toggle segment, not a radio dot
    b->set_hexpand(true);
    if (!name.empty()) b->set_name(name + "." + std::to_string(i));
    pack_start(*b, Gtk::PACK_EXPAND_WIDGET);
    b->show();
    segments_.push_back(b);
  }
  setSelected(selected);
  for (size_t i = 0; i < segments_.size(); ++i)
    segments_[i]->signal_toggled().connect([this, i] {
      if (segments_[i]->get_active()) changed_.emit(static_cast<int>(i));
    });
}

int SegmentedChoice::selected() const {
  for (size_t i = 0; i < segments_.size(); ++i)
    if (segments_[i]->get_active()) return static_cast<int>(i);
  return -1;
}

void SegmentedChoice::setSelected(int index) {
  if (index >= 0 && index < static_cast<int>(segments_.size())) segments_[index]->set_active(true);
}

// ---------------------------------------------------------------------------

ListRow::ListRow(const std::string& title, const std::string& subtitle, const std::string& name) {
  get_style_context()->add_class("q-list-row");
  if (!name.empty()) set_name(name);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.get_style_context()->add_class("q-list-title");
  subtitle_.set_xalign(0);
  subtitle_.get_style_context()->add_class("q-caption");
  subtitle_.set_no_show_all(true);
  titleRow_.pack_start(title_, Gtk::PACK_SHRINK);
  texts_.pack_start(titleRow_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.set_hexpand(true);
  box_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  add(box_);
  box_.show();
  texts_.show();
  titleRow_.show();
  title_.show();
  setTitle(title);
  setSubtitle(subtitle);
  set_activatable(false);
  set_selectable(false);
}

void ListRow::setTitle(const std::string& title) { title_.set_text(title); }

void ListRow::setSubtitle(const std::string& subtitle, int maxLines) {
  subtitle_.set_text(subtitle);
  subtitle_.set_visible(!subtitle.empty());
  subtitle_.set_line_wrap(maxLines > 1);
  subtitle_.set_lines(maxLines);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
}

void ListRow::setLeading(Gtk::Widget& widget) {
  discardLater(leading_);
  leading_ = &widget;
  widget.set_valign(Gtk::ALIGN_CENTER);
  box_.pack_start(widget, Gtk::PACK_SHRINK);
  box_.reorder_child(widget, 0);
  widget.show();
}

void ListRow::setTrailing(Gtk::Widget& widget) {
  discardLater(trailing_);
  trailing_ = &widget;
  widget.set_valign(Gtk::ALIGN_CENTER);
  box_.pack_end(widget, Gtk::PACK_SHRINK);
  widget.show();
}

void ListRow::setOnActivate(std::function<void()> action) {
  action_ = std::move(action);
  set_activatable(static_cast<bool>(action_));
}

void ListRow::runAction() {
  if (action_) {
    auto action = action_;  // the action may replace or destroy the row
    action();
  }
}

RowList::RowList(bool dividers) {
  get_style_context()->add_class("q-list");
  set_selection_mode(Gtk::SELECTION_NONE);
  set_activate_on_single_click(true);
  if (dividers)
    set_header_func([](Gtk::ListBoxRow* row, Gtk::ListBoxRow* before) {
      if (!before) {
        row->unset_header();
        return;
      }
      if (!row->get_header()) {
        auto* sep = Gtk::make_managed<Gtk::Separator>();
        sep->get_style_context()->add_class("q-divider");
        sep->show();
        row->set_header(*sep);
      }
    });
  signal_row_activated().connect([](Gtk::ListBoxRow* row) {
    if (auto* r = dynamic_cast<ListRow*>(row)) r->runAction();
  });
}

void RowList::clear() {
  for (Gtk::Widget* child : get_children()) discardLater(child);
}

Card::Card(int spacing) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing) {
  get_style_context()->add_class("q-card");
}

// ---------------------------------------------------------------------------

TitleBar::TitleBar(const std::string& title, std::function<void()> back)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4) {
  get_style_context()->add_class("q-title-bar");
  if (back) {
    auto* arrow = Gtk::make_managed<IconButton>("go-previous-symbolic", "Voltar", "back");
    arrow->signal_clicked().connect(back);
    arrow->set_valign(Gtk::ALIGN_CENTER);
    pack_start(*arrow, Gtk::PACK_SHRINK);
    arrow->show();
  } else {
    texts_.set_margin_start(8);
  }
  title_.set_text(title);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.get_style_context()->add_class("q-title");
  subtitle_.set_xalign(0);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.get_style_context()->add_class("q-subtitle");
  subtitle_.set_no_show_all(true);
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.set_hexpand(true);
  pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  pack_end(actions_, Gtk::PACK_SHRINK);
  texts_.show();
  title_.show();
  actions_.show();
}

void TitleBar::setSubtitle(const std::string& subtitle) {
  subtitle_.set_text(subtitle);
  subtitle_.set_visible(!subtitle.empty());
}

void TitleBar::addAction(Gtk::Widget& widget) {
  widget.set_valign(Gtk::ALIGN_CENTER);
  actions_.pack_start(widget, Gtk::PACK_SHRINK);
  widget.show();
}

// ---------------------------------------------------------------------------

LinearProgress::LinearProgress() { set_pulse_step(0.08); }

LinearProgress::~LinearProgress() { pulse_.disconnect(); }

void LinearProgress::setFraction(double fraction) {
  pulse_.disconnect();
  set_fraction(std::clamp(fraction, 0.0, 1.0));
}

void LinearProgress::setIndeterminate() {
  if (pulse_.connected()) return;
  pulse_ = Glib::signal_timeout().connect(
      [this] {
        pulse();
        return true;
      },
      80);
}

// ---------------------------------------------------------------------------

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

Gtk::Spinner* makeSpinner(int size) {
  auto* s = Gtk::make_managed<Gtk::Spinner>();
  s->set_size_request(size, size);
  s->start();
  s->show();
  return s;
}

Gtk::Widget* makeBadge(const std::string& icon, const std::string& variant, int size) {
  auto* box = Gtk::make_managed<Gtk::Box>();
  box->get_style_context()->add_class("q-badge");
  if (!variant.empty()) box->get_style_context()->add_class("q-badge-" + variant);
  box->set_size_request(size, size);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(std::max(12, size / 2));
  setDecorative(*image);
  setDecorative(*box);
  image->set_hexpand(true);
  image->set_vexpand(true);
  box->pack_start(*image, Gtk::PACK_EXPAND_WIDGET);
  box->set_halign(Gtk::ALIGN_CENTER);
  box->set_valign(Gtk::ALIGN_CENTER);
  box->show_all();
  return box;
}

Gtk::Image* makeAssetImage(const std::string& name, int height, const std::string& fallbackIcon,
                           int fallbackSize) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  try {
    image->set(Gdk::Pixbuf::create_from_file(assetPath(name), -1, height, true));
  } catch (const Glib::Error&) {
    image->set_from_icon_name(fallbackIcon, Gtk::ICON_SIZE_DIALOG);
    image->set_pixel_size(fallbackSize);
    image->get_style_context()->add_class("q-primary-icon");
  }
  image->show();
  return image;
}

}  // namespace quolt

namespace quolt {

Gtk::Box* addScrollingColumn(Gtk::Box& page, int spacing, int sideMargin, int topMargin, int bottomMargin) {
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing);
  column->set_margin_start(sideMargin);
  column->set_margin_end(sideMargin);
  column->set_margin_top(topMargin);
  column->set_margin_bottom(bottomMargin);
  auto* clamp = Gtk::make_managed<Clamp>();
  clamp->add(*column);
  clamp->show();
  scroller->add(*clamp);
  page.pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  return column;
}

StillImage::StillImage(Glib::RefPtr<Gdk::Pixbuf> pixbuf) : pixbuf_(std::move(pixbuf)) {
  set_size_request(pixbuf_->get_width(), pixbuf_->get_height());
  get_accessible()->set_role(Atk::ROLE_IMAGE);
}

bool StillImage::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gdk::Cairo::set_source_pixbuf(cr, pixbuf_, (get_allocated_width() - pixbuf_->get_width()) / 2,
                                (get_allocated_height() - pixbuf_->get_height()) / 2);
  cr->paint();
  return true;
}

ProgressRing::ProgressRing(int size) {
  set_size_request(size, size);
  start_ = g_get_monotonic_time();
  tick_ = gtk_widget_add_tick_callback(
      GTK_WIDGET(gobj()),
      [](GtkWidget* w, GdkFrameClock*, gpointer) -> gboolean {
        gtk_widget_queue_draw(w);
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
}

ProgressRing::~ProgressRing() {
  if (tick_ && gobj()) gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tick_);
}

bool ProgressRing::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double r = std::min(w, h) / 2.0 - 2.0;
  if (r <= 0) return true;
  auto color = get_style_context()->get_color(get_state_flags());
  const double t = (g_get_monotonic_time() - start_) / 1e6;
  const double head = t * 2 * G_PI * 0.9;
  const double sweep = G_PI * (0.35 + 0.3 * (1 + std::sin(t * 2.4)));
  cr->set_line_width(std::max(2.0, r / 4.5));
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
  cr->arc(w / 2, h / 2, r, head, head + sweep);
  cr->stroke();
  return true;
}

}  // namespace quolt
