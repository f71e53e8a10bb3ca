/*
 * Builds the pieces side pages share: the back bar, the refresh button, scrolled areas, the error
 * line and a stack that switches between loading, error, empty and content. The widgets are
 * created managed and returned as plain pointers, so the container they are packed into owns them.
 * A page packs its bar first and the load body after it, then calls show on that body whenever its
 * load changes state.
 */
#include "ui/side_page.h"

#include "ui/page_stack.h"

namespace quolt {

// The stack is looked up on each click, not when the bar is built, so the bar can be made before
// the page is on a stack.
TitleBar* addBackBar(Page& page, const std::string& title) {
  auto* bar = Gtk::make_managed<TitleBar>(title, [&page] {
    if (page.stack()) page.stack()->maybePop();
  });
  bar->titleLabel().set_ellipsize(Pango::ELLIPSIZE_END);
  page.pack_start(*bar, Gtk::PACK_SHRINK);
  return bar;
}

IconButton* addRefreshAction(TitleBar& bar, const std::string& prefix, std::function<void()> refresh) {
  auto* button = Gtk::make_managed<IconButton>("view-refresh-symbolic", "Atualizar", prefix + ".refresh");
  button->signal_clicked().connect(std::move(refresh));
  bar.addAction(*button);
  return button;
}

Gtk::ScrolledWindow* makeScrollingColumn(Gtk::Box*& column, int spacing) {
  column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(12);
  column->set_margin_bottom(20);
  Gtk::ScrolledWindow* scroller = makeScrolling(*column);
  // A box does not scroll to its focused child by itself. Given the scroller's adjustment, GTK
  // moves it on focus changes; the adjustment exists only once the scroller has been made.
  column->set_focus_vadjustment(scroller->get_vadjustment());
  return scroller;
}

Gtk::ScrolledWindow* makeScrolling(Gtk::Widget& content) {
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(content);
  return scroller;
}

Gtk::ScrolledWindow* makeScrollingList(RowList& list) {
  Gtk::ScrolledWindow* scroller = makeScrolling(list);
  list.set_adjustment(scroller->get_vadjustment());
  return scroller;
}

void popWithNotice(Page& page, std::any value, const std::string& text, int ms) {
  // Taken before the pop, so that nothing reads page afterwards. A page on no stack drops both the
  // value and the notice.
  PageStack* pages = page.stack();
  if (!pages) return;
  pages->pop(std::move(value));
  // After the pop the top is the page beneath; when none is left the notice is skipped.
  if (Page* below = pages->top()) pages->showNotice(*below, text, ms);
}

Gtk::Label* makeErrorLine(const std::string& name) {
  auto* line = makeText("", {"q-error-text"});
  line->set_name(name);
  line->set_xalign(0);
  line->set_line_wrap(true);
  line->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Keeps a show_all on the page from revealing the empty line; set_visible in setErrorLine still
  // works.
  line->set_no_show_all(true);
  line->hide();
  return line;
}

// Whether text holds a value decides visibility, not its content: an empty string still shows a
// blank line, and nullopt hides it.
void setErrorLine(Gtk::Label& line, const std::optional<std::string>& text) {
  line.set_text(text.value_or(""));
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

LoadStateBody::LoadStateBody(const std::string& prefix, const std::string& emptyText, Gtk::Widget& content)
    : LoadStateBody(prefix, *centred(emptyText, "q-dim", prefix + ".empty"), content) {}

LoadStateBody::LoadStateBody(const std::string& prefix, Gtk::Widget& empty, Gtk::Widget& content) {
  set_vexpand(true);
  auto* ring = Gtk::make_managed<ProgressRing>(32);
  ring->set_name(prefix + ".loading");
  ring->set_halign(Gtk::ALIGN_CENTER);
  ring->set_valign(Gtk::ALIGN_CENTER);
  add(*ring, "loading");
  error_ = centred("", "q-error-text", prefix + ".error");
  add(*error_, "error");
  add(empty, "empty");
  add(content, "content");
  // Gtk::Stack switches only to a child that is visible, so the children are shown before the
  // first one is chosen.
  show_all_children();
  set_visible_child("loading");
}

// Loading wins over an error, and an error over empty, so a reload shows the ring even if the last
// load failed. This overload hides Gtk::Widget::show() for calls made through a LoadStateBody.
void LoadStateBody::show(bool loading, const std::optional<std::string>& error, bool empty) {
  error_->set_text(error.value_or(""));
  set_visible_child(loading ? "loading" : error ? "error" : empty ? "empty" : "content");
}

namespace {

LoadStateBody* packed(Page& page, LoadStateBody* body) {
  page.pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
  return body;
}

}  // namespace

LoadStateBody* addLoadStateBody(Page& page, const std::string& prefix, const std::string& emptyText,
                                Gtk::Widget& content) {
  return packed(page, Gtk::make_managed<LoadStateBody>(prefix, emptyText, content));
}

LoadStateBody* addLoadStateBody(Page& page, const std::string& prefix, Gtk::Widget& empty,
                                Gtk::Widget& content) {
  return packed(page, Gtk::make_managed<LoadStateBody>(prefix, empty, content));
}

}  // namespace quolt
