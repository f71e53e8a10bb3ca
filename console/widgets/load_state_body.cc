/*
 * Keeps three centred messages and a scrolled content area in one vertical box, with at most one
 * of the four visible. The constructor shows none of them; show() works out every visibility
 * afresh from its arguments, so the page may move between states in any order. addSidePageBar()
 * stands apart from that class and packs a title bar into a page.
 */
#include "widgets/load_state_body.h"

#include "ui/page_stack.h"

namespace quolt {

LoadStateBody::LoadStateBody(const std::string& prefix, const std::string& emptyText, Gtk::Widget& content)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  progress_ = Gtk::make_managed<ProgressRing>(32);
  progress_->set_name(prefix + ".loading");
  error_ = makeText("", {"q-error-text"});
  error_->set_name(prefix + ".error");
  error_->set_line_wrap(true);
  error_->set_justify(Gtk::JUSTIFY_CENTER);
  error_->set_margin_start(24);
  error_->set_margin_end(24);
  empty_ = makeText(emptyText, {"q-dim"});
  empty_->set_name(prefix + ".empty");
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{progress_, error_, empty_}) {
    w->set_halign(Gtk::ALIGN_CENTER);
    w->set_valign(Gtk::ALIGN_CENTER);
    // Keeps a show_all() on the page from revealing every state at once; only show() decides.
    w->set_no_show_all(true);
    pack_start(*w, Gtk::PACK_EXPAND_WIDGET);
  }
  scroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_->add(content);
  scroller_->set_no_show_all(true);
  // show_all() passes over the scroller and all inside it, so the content is made visible here,
  // ready for when the scroller appears.
  content.show();
  pack_start(*scroller_, Gtk::PACK_EXPAND_WIDGET);
}

void LoadStateBody::show(bool loading, const std::optional<std::string>& error, bool empty) {
  progress_->set_visible(loading);
  error_->set_text(error.value_or(""));
  error_->set_visible(!loading && error);
  // With no empty text given, an empty result leaves the body blank, as the scroller is hidden
  // too.
  empty_->set_visible(!loading && !error && empty && !empty_->get_text().empty());
  scroller_->set_visible(!loading && !error && !empty);
}

IconButton* addSidePageBar(Page& page, const std::string& title, const std::string& prefix,
                           std::function<void()> refresh, Gtk::Widget* extraAction) {
  auto* bar = Gtk::make_managed<TitleBar>(title, [&page] {
    if (page.stack()) page.stack()->maybePop();
  });
  auto* button = Gtk::make_managed<IconButton>("view-refresh-symbolic", "Atualizar", prefix + ".refresh");
  button->signal_clicked().connect(std::move(refresh));
  if (extraAction) bar->addAction(*extraAction);
  bar->addAction(*button);
  page.pack_start(*bar, Gtk::PACK_SHRINK);
  return button;
}

}  // namespace quolt
