// Controls every screen builds with (buttons.cc, fields.cc, lists.cc,
// layout.cc, indicators.cc; what they share in controls.cc). Each class shows
// its own parts; the
// screen shows the control itself (show() or show_all_children()).
//
// Accessibility: fields carry a visible label tied to the input
// (set_mnemonic_widget, which also names it for screen readers); icon-only
// buttons carry a tooltip that is also their accessible name. Give the
// widgets a test reaches a stable name (the `name` arguments).
#pragma once

#include <glibmm/extraclassinit.h>
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quolt {

enum class ButtonStyle { Filled, Tonal, Outlined, Text, Danger, DangerOutlined };

// Sets the accessible name (what a screen reader says) of a widget.
void setAccessibleName(Gtk::Widget& widget, const std::string& name);
// Sets a widget's tooltip, which a screen reader reads as its description;
// the same text again is not set (and not announced) again.
void setTooltip(Gtk::Widget& widget, const std::string& text);
// Shows a named icon; the same icon again is left as it is.
void setIconName(Gtk::Image& image, const std::string& icon, Gtk::IconSize size);
// An icon that only decorates what its label or button already says: a
// screen reader passes over it instead of reading the icon's English name.
void setDecorative(Gtk::Widget& icon);

// Holds its child at most `maxWidth` wide, centred, as a readable column in a
// wide window; in a narrow one the child takes the whole width.
class Clamp : public Gtk::Bin {
 public:
  explicit Clamp(int maxWidth = 680);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int maxWidth_;
};

// A push button with an optional leading icon and a busy state: while busy a
// small spinner stands in place of the icon (of the label when there is no
// icon) and the button is disabled.
class ActionButton : public Gtk::Button {
 public:
  explicit ActionButton(const std::string& label, ButtonStyle style = ButtonStyle::Filled,
                        const std::string& icon = "", const std::string& name = "");
  void setLabel(const std::string& label);
  std::string label() const { return label_.get_text(); }
  void setIcon(const std::string& icon);
  void setStyle(ButtonStyle style);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  // Use instead of set_sensitive(): stays disabled while busy.
  void setEnabled(bool enabled);

 private:
  void refresh();
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image icon_;
  Gtk::Spinner spinner_;
  Gtk::Label label_;
  ButtonStyle style_;
  bool hasIcon_ = false, busy_ = false, enabled_ = true;
};

// An icon-only button; the tooltip is also its accessible name.
class IconButton : public Gtk::Button {
 public:
  IconButton(const std::string& icon, const std::string& tooltip, const std::string& name = "",
             int pixelSize = 20);
  void setIcon(const std::string& icon);
  void setTooltip(const std::string& tooltip);
  Gtk::Image& image() { return image_; }

 private:
  Gtk::Image image_;
};

enum class InputKind { Text, Phone, Number, Email };

struct TextFieldSpec {
  std::string label{};         // visible, tied to the input
  std::string hint{};          // grey text while empty
  std::string help{};          // a small line under the field
  std::string leadingIcon{};   // icon inside the field, before the text
  std::string trailingIcon{};  // an icon button after the field...
  std::string trailingTooltip{};
  std::function<void()> onTrailing{};
  bool hidden = false;  // characters hidden, with a show/hide toggle
  InputKind kind = InputKind::Text;
  int lines = 1;                     // > 1: multi-line, growing up to this many lines, then scrolling
  std::function<void()> onSubmit{};  // Enter in a single-line field
  std::string name{};                // the input's widget name ("<name>.action" for the trailing button)
  std::string text{};                // initial text
};

class TextField : public Gtk::Box {
 public:
  explicit TextField(TextFieldSpec spec);
  std::string text() const;
  void setText(const std::string& text);
  // The line under the field; `error` shows it in red. Empty hides it.
  void setHelp(const std::string& text, bool error = false);
  void setEnabled(bool enabled);
  void focus();
  Gtk::Widget& input();
  Gtk::Entry* entry() { return multiLine_ ? nullptr : &entry_; }
  Gtk::TextView* textView() { return multiLine_ ? &textView_ : nullptr; }
  Gtk::Label& label() { return label_; }
  Gtk::Button* trailingButton() { return trailing_; }
  sigc::signal<void()>& signalChanged() { return changed_; }

 private:
  bool multiLine_;
  Gtk::Label label_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Entry entry_;
  Gtk::ScrolledWindow scroller_;
  Gtk::TextView textView_;
  Gtk::Label help_;
  Gtk::Button* trailing_ = nullptr;
  sigc::signal<void()> changed_;
};

struct DropdownItem {
  std::string value{};
  std::string label{};
};

// A labelled drop-down list of valued items.
class Dropdown : public Gtk::Box {
 public:
  Dropdown(const std::string& label, std::vector<DropdownItem> items = {}, const std::string& name = "");
  void setItems(std::vector<DropdownItem> items);
  std::optional<std::string> value() const;
  void setValue(const std::optional<std::string>& value);
  Gtk::ComboBoxText& combo() { return combo_; }
  Gtk::Label& label() { return label_; }
  sigc::signal<void()>& signalChanged() { return changed_; }

 private:
  Gtk::Label label_;
  Gtk::ComboBoxText combo_;
  sigc::signal<void()> changed_;
  bool filling_ = false;
};

// A row with a title, an optional subtitle under it and a switch at the end.
class SwitchRow : public Gtk::Box {
 public:
  SwitchRow(const std::string& title, const std::string& subtitle = "", bool active = false,
            const std::string& name = "");
  bool active() const { return switch_.get_active(); }
  void setActive(bool active) { switch_.set_active(active); }
  void setSubtitle(const std::string& subtitle);
  Gtk::Switch& control() { return switch_; }
  sigc::signal<void(bool)>& signalToggled() { return toggled_; }

 private:
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_, subtitle_;
  Gtk::Switch switch_;
  sigc::signal<void(bool)> toggled_;
};

// Two or three mutually exclusive segments side by side (keyboard: Tab and
// the arrow keys). Segment i is named "<name>.<i>".
class SegmentedChoice : public Gtk::Box {
 public:
  SegmentedChoice(const std::vector<std::string>& segments, int selected = 0, const std::string& name = "");
  int selected() const;
  void setSelected(int index);
  Gtk::RadioButton& segment(int index) { return *segments_.at(index); }
  sigc::signal<void(int)>& signalChanged() { return changed_; }

 private:
  std::vector<Gtk::RadioButton*> segments_;
  sigc::signal<void(int)> changed_;
};

// A row for a RowList: leading widget, title, subtitle, trailing widget, and an
// action when it is clicked or activated with Enter/Space.
// GTK's own rows offer a screen reader no action: ListRow's accessible adds
// "activate", which does what a click or Enter does.
class ListRowClassInit : public Glib::ExtraClassInit {
 protected:
  ListRowClassInit();
};

class ListRow : public ListRowClassInit, public Gtk::ListBoxRow {
 public:
  explicit ListRow(const std::string& title, const std::string& subtitle = "", const std::string& name = "");
  void setTitle(const std::string& title);
  void setSubtitle(const std::string& subtitle, int maxLines = 2);
  // Managed widgets (Gtk::make_managed); replace any previous one.
  void setLeading(Gtk::Widget& widget);
  void setTrailing(Gtk::Widget& widget);
  // Without an action the row is not activatable.
  void setOnActivate(std::function<void()> action);
  void runAction();
  Gtk::Label& titleLabel() { return title_; }
  Gtk::Label& subtitleLabel() { return subtitle_; }
  Gtk::Box& titleRow() { return titleRow_; }

 private:
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Box titleRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label title_, subtitle_;
  Gtk::Widget* leading_ = nullptr;
  Gtk::Widget* trailing_ = nullptr;
  std::function<void()> action_;
  void nameForReaders();
};

// A list of ListRows, optionally separated by thin dividers.
class RowList : public Gtk::ListBox {
 public:
  explicit RowList(bool dividers = true);
  void clear();
};

// A rounded surface holding a vertical column of content.
class Card : public Gtk::Box {
 public:
  explicit Card(int spacing = 8);
};

// A bar across the top of a page: an optional back arrow (closing the page as
// Esc does), the title with an optional subtitle, and actions at the end.
class TitleBar : public Gtk::Box {
 public:
  // `back` is called by the back arrow; without it there is no back arrow.
  explicit TitleBar(const std::string& title, std::function<void()> back = {});
  void setTitle(const std::string& title) { title_.set_text(title); }
  void setSubtitle(const std::string& subtitle);
  void addAction(Gtk::Widget& widget);  // managed; appended at the end
  Gtk::Label& titleLabel() { return title_; }

 private:
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label title_, subtitle_;
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 2};
};

// A running clock's text. It changes every second on screen, but a screen
// reader is told of a new tick at most once a minute: each change of a
// label's text is three events on the accessibility bus for every reader
// attached, and nobody follows a clock tick by tick. Readers see one label
// whose name, asked for, is always the current value; the label inside,
// which would announce each tick, is hidden from them.
class ClockLabelClassInit : public Glib::ExtraClassInit {
 protected:
  ClockLabelClassInit();
};

class ClockLabel : public ClockLabelClassInit, public Gtk::Box {
 public:
  ClockLabel();
  // `spoken` is what a screen reader says (the text itself when empty).
  void setTime(const std::string& text, const std::string& spoken = "");
  std::string spokenNow() const;
  // For its style classes, alignment and name.
  Gtk::Label& label() { return label_; }

 private:
  Gtk::Label label_;
  std::string spoken_;
  std::string told_;   // the value readers were last told
  gint64 toldAt_ = 0;  // and when, monotonic µs
};

// A linear progress bar, determinate (fraction) or indeterminate (pulsing).
class LinearProgress : public Gtk::ProgressBar {
 public:
  LinearProgress();
  ~LinearProgress() override;
  void setFraction(double fraction);  // stops pulsing
  void setIndeterminate();

 private:
  sigc::connection pulse_;
};

// The vertically scrolling column a page puts its content in, packed to fill
// `page` below what is already there (the title bar).
Gtk::Box* addScrollingColumn(Gtk::Box& page, int spacing, int sideMargin, int topMargin, int bottomMargin);

// An indeterminate circular progress indicator drawn with cairo in the text
// colour. Unlike Gtk::Spinner it needs no icon theme image, so a page that
// shows one at start-up does not pull in the SVG loader.
class ProgressRing : public Gtk::DrawingArea {
 public:
  explicit ProgressRing(int size = 24);
  ~ProgressRing() override;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  guint tick_ = 0;
  gint64 start_ = 0;
};

// A picture drawn at its own size, centred in its space. Unlike Gtk::Image
// it asks nothing of the fonts (an image measures the default font for its
// baseline), which a first frame would otherwise wait for.
// `picture` without the wholly transparent columns at its left and right;
// its height is kept.
Glib::RefPtr<Gdk::Pixbuf> trimSides(const Glib::RefPtr<Gdk::Pixbuf>& picture);

class StillImage : public Gtk::DrawingArea {
 public:
  explicit StillImage(Glib::RefPtr<Gdk::Pixbuf> pixbuf);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
};

// Takes a managed widget out of its parent now and destroys it on idle, so
// that it may be the one whose signal is running. (In gtkmm 3, removing a
// managed widget from its container does not destroy it.)
void discardLater(Gtk::Widget* widget);

// Small factories; the widgets are managed and shown.
Gtk::Label* makeText(const std::string& text, const std::vector<std::string>& classes = {},
                     bool selectable = false);
Gtk::Separator* makeDivider(Gtk::Orientation orientation = Gtk::ORIENTATION_HORIZONTAL);
Gtk::Spinner* makeSpinner(int size = 16);
// A round badge with an icon; `variant` "" (primary container), "success",
// "warning", "error" or "neutral".
Gtk::Widget* makeBadge(const std::string& icon, const std::string& variant = "", int size = 40);
// The asset `name` scaled to `height`, without the transparent columns at its
// sides (so that centring it centres what shows); when it cannot be loaded,
// the themed icon `fallbackIcon` at `fallbackSize` in the primary colour.
Gtk::Image* makeAssetImage(const std::string& name, int height, const std::string& fallbackIcon,
                           int fallbackSize);

}  // namespace quolt
