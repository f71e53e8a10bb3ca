// Page layout: Clamp, Card, TitleBar and the scrolling column.
#include "ui/controls.h"

#include <algorithm>

namespace quolt {

// Holds its one child to maxWidth and centres it in whatever is left over. Without a GDK window of
// its own it shares its parent's, so the child's position must include the clamp's own offset, as
// on_size_allocate() does.
Clamp::Clamp(int maxWidth) : maxWidth_(maxWidth) {
  set_has_window(false);
  set_hexpand(true);
}

// Wrapped text grows taller as it gets narrower, so the width must be settled before the height is
// asked for.
Gtk::SizeRequestMode Clamp::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void Clamp::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible())
    child->get_preferred_width(minimum, natural);
}

void Clamp::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  // Measures at the width the child is expected to get: offered 1000 with a limit of 600, it asks
  // for the height at 600. Measuring at 1000 would leave wrapped text too little height. The inner
  // max keeps the limit at 1 or more.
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
  // The limit gives way to the child's minimum, and both give way to the space there is. With 1000
  // available, a limit of 600 and a minimum of 300, the width is 600 and the left offset 200. A
  // minimum of 700 gives 700, but with just 500 available the result is 500.
  int width = std::max(std::min(allocation.get_width(), maxWidth_), std::min(minW, allocation.get_width()));
  Gtk::Allocation inner(allocation.get_x() + (allocation.get_width() - width) / 2, allocation.get_y(), width,
                        allocation.get_height());
  child->size_allocate(inner);
}

Card::Card(int spacing) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing) {
  get_style_context()->add_class("q-card");
}

TitleBar::TitleBar(const std::string& title, std::function<void()> back)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4) {
  get_style_context()->add_class("q-title-bar");
  // An empty function means there is nowhere to go back to: no arrow is made, and the texts get a
  // margin in its place.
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
  // Keeps a show_all() from outside from revealing an empty second line; setSubtitle() alone
  // decides whether it shows.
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

// Only the clamp is shown here. The scroller and the returned column stay hidden until the caller
// shows them, for instance with show_all() on the page. Both are managed, so the caller must not
// delete the column.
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

}  // namespace quolt
