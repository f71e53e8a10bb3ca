// The input controls: TextField, Dropdown, SwitchRow, SegmentedChoice.
#include "ui/controls.h"

namespace quolt {

// Stacks a label, a row and a help line. The line count fixes multiLine_ for the life of the
// field, and that flag decides whether textView_ or entry_ is the live input. The row is filled
// from left to right: leading icon, input, reveal button, trailing button, so the order of the
// blocks below is the order on screen.
TextField::TextField(TextFieldSpec spec)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), multiLine_(spec.lines > 1) {
  label_.set_text(spec.label);
  label_.set_xalign(0);
  label_.get_style_context()->add_class("q-field-label");
  pack_start(label_, Gtk::PACK_SHRINK);
  // Keeps a show_all on some parent from revealing an empty label or help line; their visibility
  // is set by hand.
  label_.set_no_show_all(true);
  help_.set_no_show_all(true);
  label_.set_visible(!spec.label.empty());

  Gtk::Widget& in = input();
  if (!spec.name.empty()) in.set_name(spec.name);
  // Links the label to whichever input is in use, which also lets assistive tools name the input
  // by it.
  label_.set_mnemonic_widget(in);

  if (!spec.leadingIcon.empty() && !multiLine_) {
    entry_.set_icon_from_icon_name(spec.leadingIcon, Gtk::ENTRY_ICON_PRIMARY);
    // The icon only decorates the field: a screen reader must not read its
    // English name among the field's parts.
    if (auto acc = entry_.get_accessible())
      for (int i = 0; i < atk_object_get_n_accessible_children(acc->gobj()); ++i)
        if (AtkObject* icon = atk_object_ref_accessible_child(acc->gobj(), i)) {
          atk_object_set_name(icon, "");
          // The lookup returned a new reference, which has to be released here or the child would
          // leak.
          g_object_unref(icon);
        }
  } else if (!spec.leadingIcon.empty()) {
    // A text view has no icon slot like that of an entry, so the icon becomes a separate image,
    // held at the top while the field grows.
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
    // Tab moves the focus on to the next widget instead of being typed into the text.
    textView_.set_accepts_tab(false);
    // The initial text goes in before the signal is connected, so construction does not emit
    // changed_. The single-line branch keeps the same order.
    textView_.get_buffer()->set_text(spec.text);
    textView_.get_buffer()->signal_changed().connect([this] { changed_.emit(); });
    scroller_.get_style_context()->add_class("q-textarea");
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_propagate_natural_height(true);
    // Grows with the text up to `lines` lines, then scrolls.
    auto metrics =
        textView_.get_pango_context()->get_metrics(textView_.get_pango_context()->get_font_description());
    // Pango metrics come in units of 1/1024 pixel. An ascent of 14336 and a descent of 4096 give
    // 18 pixels, plus 2 makes 20; with four lines the field then grows from 20 to 80 pixels before
    // it scrolls.
    int lineHeight = (metrics.get_ascent() + metrics.get_descent()) / Pango::SCALE + 2;
    scroller_.set_min_content_height(lineHeight);
    scroller_.set_max_content_height(lineHeight * spec.lines);
    scroller_.add(textView_);
    scroller_.set_hexpand(true);
    row_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
    // The text view takes the focus but the scroller carries the field's style, so the focus state
    // is copied over as a class. Returning false lets GTK's own focus handling go on.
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
    // Enter submits only in a single-line field; in the text view it starts a new line.
    if (spec.onSubmit) entry_.signal_activate().connect(spec.onSubmit);
    row_.pack_start(entry_, Gtk::PACK_EXPAND_WIDGET);
    entry_.show();
  }

  if (spec.hidden && !multiLine_) {
    entry_.set_visibility(false);
    // Comes after the switch on the kind, so the password purpose replaces whichever one was set
    // there.
    entry_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    auto* toggle = Gtk::make_managed<IconButton>("view-reveal-symbolic", "Mostrar",
                                                 spec.name.empty() ? "" : spec.name + ".reveal");
    toggle->signal_clicked().connect([this, toggle] {
      // The entry's own visibility is the only state, so there is no flag to keep in step. Icon
      // and tooltip describe what the next press will do.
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
    // Beside a growing text the button stays at the bottom; beside an entry it is centred.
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

// Relies on multiLine_, which the initialiser list sets before the constructor body first calls
// this.
Gtk::Widget& TextField::input() {
  if (multiLine_) return textView_;
  return entry_;
}

std::string TextField::text() const {
  if (multiLine_) return textView_.get_buffer()->get_text();
  return entry_.get_text();
}

// Replacing the text raises the widget's changed signal, so changed_ is emitted as it is for
// typing. A handler that calls this must expect to be entered again.
void TextField::setText(const std::string& text) {
  if (multiLine_)
    textView_.get_buffer()->set_text(text);
  else
    entry_.set_text(text);
}

// Each call sets both text and state: one without the error flag also removes the error style left
// by an earlier call.
void TextField::setHelp(const std::string& text, bool error) {
  help_.set_text(text);
  help_.set_visible(!text.empty());
  if (error)
    help_.get_style_context()->add_class("q-error-text");
  else
    help_.get_style_context()->remove_class("q-error-text");
}

// Only the row is disabled, its buttons included; label and help keep their normal look.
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

// Replaces the items but keeps the selection by value, which must be read before remove_all clears
// it. With "b" selected, new items "b" and "c" leave "b" selected, while "c" alone leaves no
// selection. The filling_ flag silences changed_ throughout, so callers read value() again if the
// outcome matters to them.
void Dropdown::setItems(std::vector<DropdownItem> items) {
  auto keep = value();
  filling_ = true;
  combo_.remove_all();
  for (auto& item : items) combo_.append(item.value, item.label);
  if (keep) combo_.set_active_id(*keep);
  filling_ = false;
}

std::optional<std::string> Dropdown::value() const {
  // The row is checked first, so that no selection gives nullopt rather than an empty string.
  if (combo_.get_active_row_number() < 0) return std::nullopt;
  return std::string(combo_.get_active_id());
}

// Unlike setItems this is not silenced, so a change made here emits changed_. A value that matches
// no item leaves the selection as it was.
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
  // Connected after the initial state is set, so construction emits nothing. It follows the
  // property, so later changes from code are reported as well as clicks.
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
  // Passed to each button in turn, which joins them so that turning one on turns the previous one
  // off.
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
  // Runs before the handlers are connected, so the initial choice is not reported. An index out of
  // range changes nothing, which leaves on the first segment, the one GTK activates in a new
  // group.
  setSelected(selected);
  for (size_t i = 0; i < segments_.size(); ++i)
    segments_[i]->signal_toggled().connect([this, i] {
      // A switch toggles two buttons. Going from 0 to 2, segment 0 turns off and is ignored, and
      // segment 2 turns on and emits 2 once.
      if (segments_[i]->get_active()) changed_.emit(static_cast<int>(i));
    });
}

int SegmentedChoice::selected() const {
  for (size_t i = 0; i < segments_.size(); ++i)
    if (segments_[i]->get_active()) return static_cast<int>(i);
  // Reached when no segment is active, as with an empty list.
  return -1;
}

void SegmentedChoice::setSelected(int index) {
  // Once the handlers are connected, picking a different segment here emits changed_; picking the
  // active one does not.
  if (index >= 0 && index < static_cast<int>(segments_.size())) segments_[index]->set_active(true);
}

}  // namespace quolt
