/*
 * Builds the widgets that the side pages have in common and formats times for them. The builders
 * return managed widgets, so the container they are packed into owns them. LoadView holds its four
 * states as named children of a stack, and its show methods switch between them. The error line is
 * separate from that: it sits inside a form and is shown or hidden by its optional text.
 */
#include "screens/side_page_kit.h"

#include <cstdio>

#include "ui/page_stack.h"

namespace quolt {

std::string twoDigits(int n) {
  // Sixteen bytes hold the longest 32-bit int with its sign and terminator. The width is a
  // minimum, so 7 gives "07" and 123 stays "123".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::string timeWithSeconds(int hour, int minute) {
  return twoDigits(hour) + ":" + twoDigits(minute) + ":00";
}

TitleBar* addBackBar(Page& page, const std::string& title) {
  auto* bar = Gtk::make_managed<TitleBar>(title, [&page] {
    // The stack is looked up at the click, because the bar is built in the page's constructor,
    // before the page is pushed.
    if (page.stack()) page.stack()->maybePop();
  });
  bar->titleLabel().set_ellipsize(Pango::ELLIPSIZE_END);
  page.pack_start(*bar, Gtk::PACK_SHRINK);
  return bar;
}

Gtk::ScrolledWindow* makeScrollingColumn(Gtk::Box*& column, int spacing) {
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // With no horizontal scrolling the column must fit the window's width, which makes long labels
  // wrap.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(12);
  column->set_margin_bottom(20);
  // This must be the scroller's own adjustment; it is what the box moves to reveal a focused
  // child.
  column->set_focus_vadjustment(scroller->get_vadjustment());
  scroller->add(*column);
  return scroller;
}

Gtk::ScrolledWindow* makeScrollingList(RowList& list) {
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(list);
  list.set_adjustment(scroller->get_vadjustment());
  return scroller;
}

void popWithNotice(Page& page, std::any value, const std::string& text, int ms) {
  // Fetched before the pop, which may destroy `page`. If no page is left beneath, the notice is
  // dropped.
  PageStack* pages = page.stack();
  if (!pages) return;
  pages->pop(std::move(value));
  if (Page* below = pages->top()) pages->showNotice(*below, text, ms);
}

Gtk::Label* makeErrorLine(const std::string& name) {
  auto* line = makeText("", {"q-error-text"});
  line->set_name(name);
  line->set_xalign(0);
  line->set_line_wrap(true);
  line->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // A page's show_all_children() would otherwise reveal the empty line.
  line->set_no_show_all(true);
  line->hide();
  return line;
}

void setErrorLine(Gtk::Label& line, const std::optional<std::string>& text) {
  line.set_text(text.value_or(""));
  // Visibility follows the optional and not the text's length: nullopt hides the line, an empty
  // string leaves it showing blank.
  line.set_visible(text.has_value());
}

namespace {

Gtk::Label* centred(const std::string& text, const char* cls, const std::string& name) {
  auto* label = makeText(text, {cls});
  label->set_name(name);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_valign(Gtk::ALIGN_CENTER);
  label->set_margin_start(24);
  label->set_margin_end(24);
  return label;
}

}  // namespace

LoadView::LoadView(Gtk::Widget& content, const std::string& emptyText, const std::string& name) {
  set_vexpand(true);
  auto* ring = Gtk::make_managed<ProgressRing>(28);
  ring->set_name(name + ".loading");
  ring->set_halign(Gtk::ALIGN_CENTER);
  ring->set_valign(Gtk::ALIGN_CENTER);
  add(*ring, "loading");
  // Kept in a member because showError() changes its text, while the empty text is fixed at
  // construction.
  error_ = centred("", "q-error-text", name + ".error");
  add(*error_, "error");
  add(*centred(emptyText, "q-dim", name + ".empty"), "empty");
  add(content, "content");
  // Comes before showLoading() because a GTK stack can switch only to a child that is itself
  // visible.
  show_all_children();
  showLoading();
}

void LoadView::showLoading() { set_visible_child("loading"); }

void LoadView::showError(const std::string& text) {
  error_->set_text(text);
  set_visible_child("error");
}

void LoadView::showEmpty() { set_visible_child("empty"); }

void LoadView::showContent() { set_visible_child("content"); }

}  // namespace quolt
