#include "ui/page_stack.h"

#include <algorithm>
#include <utility>

#include "ui/controls.h"
#include "ui/theme_css.h"

namespace quolt {

WeakWidget::WeakWidget(Gtk::Widget* widget) {
  if (!widget) return;
  slot_ = std::make_unique<GtkWidget*>(widget->gobj());
  g_object_add_weak_pointer(G_OBJECT(*slot_), reinterpret_cast<gpointer*>(slot_.get()));
}

WeakWidget& WeakWidget::operator=(WeakWidget&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

WeakWidget::~WeakWidget() { release(); }

void WeakWidget::release() {
  if (slot_ && *slot_)
    g_object_remove_weak_pointer(G_OBJECT(*slot_), reinterpret_cast<gpointer*>(slot_.get()));
  slot_.reset();
}

Gtk::Widget* WeakWidget::get() const { return slot_ && *slot_ ? Glib::wrap(*slot_) : nullptr; }

namespace {

bool canTakeFocus(Gtk::Widget& w) { return w.get_mapped() && w.is_sensitive() && w.get_can_focus(); }

// Focuses `w` now, or, when it is disabled or hidden for the moment (busy
// while the action it opened runs), as soon as it can take the focus again
// provided nothing else has taken it meanwhile.
void focusWhenReady(Gtk::Widget& w) {
  if (canTakeFocus(w)) {
    w.grab_focus();
    return;
  }
  auto once = std::make_shared<sigc::connection>();
  auto retry = [&w, once] {
    if (!canTakeFocus(w)) return;
    once->disconnect();
    auto* window = dynamic_cast<Gtk::Window*>(w.get_toplevel());
    if (window && !window->get_focus()) w.grab_focus();
  };
  *once = w.signal_state_flags_changed().connect([retry](Gtk::StateFlags) { retry(); });
}

void restoreFocus(const WeakWidget& weak) {
  if (Gtk::Widget* w = weak.get()) focusWhenReady(*w);
}

bool isField(Gtk::Widget& w) {
  return dynamic_cast<Gtk::Entry*>(&w) || dynamic_cast<Gtk::TextView*>(&w) ||
         dynamic_cast<Gtk::ComboBox*>(&w);
}

// Depth-first, in child order: the first text field (or combo) that can take
// the keyboard focus.
Gtk::Widget* firstField(Gtk::Widget& root) {
  if (!root.get_visible() || !root.is_sensitive()) return nullptr;
  if (isField(root) && root.get_can_focus()) return &root;
  if (auto* c = dynamic_cast<Gtk::Container*>(&root)) {
    if (dynamic_cast<Gtk::ComboBox*>(&root)) return nullptr;
    for (Gtk::Widget* child : c->get_children())
      if (Gtk::Widget* f = firstField(*child)) return f;
  }
  return nullptr;
}

}  // namespace

PageStack::PageStack() {
  installTheme();
  get_style_context()->add_class("q-root");
  pageArea_.set_hhomogeneous(false);
  pageArea_.set_vhomogeneous(false);
  pageArea_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  base_.pack_start(pageArea_, Gtk::PACK_EXPAND_WIDGET);
  add(base_);
  base_.show();
  pageArea_.show();

  noticeLabel_.set_name("notice");
  noticeLabel_.set_xalign(0);
  noticeLabel_.set_line_wrap(true);
  noticeLabel_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  noticeLabel_.set_max_width_chars(1);  // wraps within the window's width, never widens it
  noticeLabel_.set_hexpand(true);
  noticeLabel_.show();
  noticeBar_.set_name("notice.bar");
  noticeBar_.get_style_context()->add_class("q-notice");
  noticeBar_.set_margin_start(12);
  noticeBar_.set_margin_end(12);
  noticeBar_.set_margin_top(8);
  noticeBar_.set_margin_bottom(12);
  noticeBar_.pack_start(noticeLabel_);
  if (auto acc = noticeBar_.get_accessible()) acc->set_role(Atk::ROLE_NOTIFICATION);
  // Part of the layout, not drawn over it: the page shrinks above it, so the
  // buttons at the page's bottom stay visible and usable.
  base_.pack_end(noticeBar_, Gtk::PACK_SHRINK);
  noticeBar_.set_no_show_all(true);  // shown only for a notice, whatever show_all() says
  noticeBar_.hide();

  signal_get_child_position().connect(sigc::mem_fun(*this, &PageStack::placeChild), false);
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { watchFocus(); });
  destroyHandler_ = g_signal_connect(
      gobj(), "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<PageStack*>(self)->teardown(); }), this);
}

// The control with the focus, or the one that lost it to a busy action.
Gtk::Widget* PageStack::focusNow() const {
  auto* window = dynamic_cast<const Gtk::Window*>(get_toplevel());
  if (const Gtk::Widget* f = window ? window->get_focus() : nullptr) return const_cast<Gtk::Widget*>(f);
  Gtk::Widget* last = lastFocus_.get();
  return last && last->is_ancestor(*const_cast<PageStack*>(this)) ? last : nullptr;
}

void PageStack::watchFocus() {
  setFocus_.disconnect();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  setFocus_ = window->signal_set_focus().connect([this](Gtk::Widget* focus) {
    Gtk::Widget* last = lastFocus_.get();
    if (!focus && last && !last->is_sensitive() && last->is_ancestor(*this)) focusWhenReady(*last);
    // Kept while nothing has the focus: a dialog opened by a busy action
    // still knows where to give it back.
    if (focus) lastFocus_ = WeakWidget(focus);
  });
}

PageStack::~PageStack() {
  setFocus_.disconnect();
  if (gobj()) g_signal_handler_disconnect(gobj(), destroyHandler_);
  teardown();
}

// Runs before GTK destroys the children (from the "destroy" signal when GTK
// disposes the stack first, or from the destructor): pages and layers end
// while their widgets still exist, and their waiters get none.
void PageStack::teardown() {
  if (tornDown_) return;
  tornDown_ = true;
  held_ = nullptr;
  heldTimer_.disconnect();
  noticeTimer_.disconnect();
  noticeOwner_ = nullptr;
  while (!modals_.empty()) closeModal(modals_.back());
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) {
    it->page->end();
    it->waiter.resolve(std::any{});
  }
  flushGraveyard();
  graveyardIdle_.disconnect();
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) {
    pageArea_.remove(*it->page);
    it->page.reset();
  }
  pages_.clear();
}

Page* PageStack::top() const { return pages_.empty() ? nullptr : pages_.back().page.get(); }

Deferred<std::any> PageStack::push(std::unique_ptr<Page> page) {
  reveal();
  Page* p = page.get();
  Entry entry{std::move(page), {}, {}};
  auto waiter = entry.waiter;
  if (!pages_.empty()) pages_.back().focusBefore = WeakWidget(focusNow());
  const bool hold = p->waitsForContent() && !pages_.empty();
  attach(std::move(entry), !hold);
  if (hold)
    holdUntilReady(*p);
  else
    showTop();
  p->onShown();
  return waiter;
}

// Painting the page empty and then again with its content would cost a frame
// more than painting it once, so the page stays hidden (and so paints nothing)
// while its content comes, and what was shown stays.
void PageStack::holdUntilReady(Page& page) {
  constexpr unsigned kLongestHoldMs = 100;
  held_ = &page;
  heldTimer_ = Glib::signal_timeout().connect(
      [this] {
        reveal();
        return false;
      },
      kLongestHoldMs);
}

void PageStack::reveal() {
  if (!held_) return;
  Page* page = std::exchange(held_, nullptr);
  heldTimer_.disconnect();
  page->show();
  showTop();
}

void Page::contentReady() {
  if (stack_ && stack_->held_ == this) stack_->reveal();
}

void PageStack::replace(std::unique_ptr<Page> page) {
  reveal();
  Page* p = page.get();
  if (pages_.empty()) {
    attach(Entry{std::move(page), {}, {}});
    showTop();
    p->onShown();
    return;
  }
  Entry old = std::move(pages_.back());
  pages_.pop_back();
  attach(Entry{std::move(page), {}, {}});
  showTop();
  retire(old, std::any{});
  p->onShown();
}

void PageStack::pop(std::any value) {
  reveal();
  if (pages_.size() <= 1) return;
  Entry old = std::move(pages_.back());
  pages_.pop_back();
  showTop();
  retire(old, std::move(value));
  restoreFocus(pages_.back().focusBefore);
}

void PageStack::maybePop() {
  reveal();
  if (!modals_.empty()) {
    auto layer = modals_.back();
    if (layer->dismissible) closeModal(layer);
    return;
  }
  if (pages_.size() > 1 && top()->canPop()) pop();
}

void PageStack::attach(Entry entry, bool shown) {
  entry.page->stack_ = this;
  entry.page->get_style_context()->add_class("q-page");
  pageArea_.add(*entry.page);
  if (shown) entry.page->show();
  pages_.push_back(std::move(entry));
}

void PageStack::showTop() {
  Page* p = top();
  if (p) pageArea_.set_visible_child(*p);
  // Keys must not go on reaching a field of a page that is no longer shown.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()); window && p) {
    Gtk::Widget* focus = window->get_focus();
    if (focus && focus->is_ancestor(pageArea_) && !focus->is_ancestor(*p)) window->unset_focus();
  }
  refreshNotice();
}

// The page is gone for its coroutines at once; its widgets go on idle, as the
// pop may come from one of its own signal handlers.
void PageStack::retire(Entry& entry, std::any value) {
  Page* page = entry.page.get();
  page->end();
  std::vector<std::shared_ptr<ModalLayer>> owned;
  for (auto& m : modals_)
    if (m->owner == page) owned.push_back(m);
  for (auto& m : owned) closeModal(m);
  if (noticeOwner_ == page) clearNotice();
  page->set_no_show_all(true);
  page->hide();
  buryLater(std::move(entry.page));
  entry.waiter.resolve(std::move(value));
}

void PageStack::buryLater(std::unique_ptr<Page> page) {
  deadPages_.push_back(std::move(page));
  if (!graveyardIdle_.connected())
    graveyardIdle_ = Glib::signal_idle().connect([this] {
      flushGraveyard();
      return false;
    });
}

void PageStack::buryLater(Gtk::Widget* managed) {
  deadWidgets_.push_back(managed);
  if (!graveyardIdle_.connected())
    graveyardIdle_ = Glib::signal_idle().connect([this] {
      flushGraveyard();
      return false;
    });
}

void PageStack::flushGraveyard() {
  auto pages = std::move(deadPages_);
  auto widgets = std::move(deadWidgets_);
  deadPages_.clear();
  deadWidgets_.clear();
  // Removing a managed widget does not destroy it in gtkmm 3: delete it.
  for (Gtk::Widget* w : widgets) delete w;
  for (auto& p : pages) {
    pageArea_.remove(*p);
    p.reset();
  }
}

// ---------------------------------------------------------------------------
// Notices

int noticeDuration(const std::string& text, int ms) {
  constexpr double kCharsInTime = 50;  // what one reads in the time asked for
  constexpr int kLongest = 15000;
  double chars = static_cast<double>(g_utf8_strlen(text.c_str(), -1));
  double scaled = std::max(ms, 0) * std::max(1.0, chars / kCharsInTime);
  return static_cast<int>(std::min(scaled, static_cast<double>(std::max(ms, kLongest))));
}

void PageStack::showNotice(Page& owner, const std::string& text, int ms) {
  if (!owner.guard()) return;
  noticeTimer_.disconnect();
  noticeOwner_ = &owner;
  noticeGuard_ = owner.guard();
  noticeLabel_.set_text(text);
  noticeTimer_ = Glib::signal_timeout().connect(
      [this] {
        clearNotice();
        return false;
      },
      static_cast<unsigned>(noticeDuration(text, ms)));
  refreshNotice();
  // A screen reader reads a notification as it appears, and again when its
  // text changes while it stays up.
  if (noticeBar_.get_visible())
    if (auto acc = noticeBar_.get_accessible()) {
      acc->set_name(text);
      atk_object_notify_state_change(acc->gobj(), ATK_STATE_SHOWING, TRUE);
    }
}

bool PageStack::noticeShown() const { return noticeBar_.get_visible(); }

void PageStack::refreshNotice() {
  bool visible = noticeOwner_ && noticeGuard_ && top() == noticeOwner_ && held_ != noticeOwner_;
  noticeBar_.set_visible(visible);
}

void PageStack::clearNotice() {
  noticeTimer_.disconnect();
  noticeOwner_ = nullptr;
  noticeGuard_ = Guard();
  noticeLabel_.set_text("");
  noticeBar_.hide();
}

void showNotice(Page& page, const std::string& text, int ms) {
  if (PageStack* s = page.stack()) s->showNotice(page, text, ms);
}

// ---------------------------------------------------------------------------
// Modal layers

std::shared_ptr<ModalLayer> PageStack::openModal(Gtk::Widget& card, bool dismissible,
                                                 std::function<Gdk::Rectangle(const Gdk::Rectangle&)> place,
                                                 Gtk::Widget* safeFocus) {
  reveal();
  auto layer = std::make_shared<ModalLayer>();
  layer->card = &card;
  layer->owner = top();
  layer->dismissible = dismissible;
  layer->place = std::move(place);
  layer->focusBefore = WeakWidget(focusNow());

  auto* scrim = Gtk::make_managed<Gtk::EventBox>();
  scrim->get_style_context()->add_class("q-scrim");
  scrim->set_name("scrim");
  scrim->set_halign(Gtk::ALIGN_FILL);
  scrim->set_valign(Gtk::ALIGN_FILL);
  scrim->add_events(Gdk::BUTTON_PRESS_MASK);
  std::weak_ptr<ModalLayer> weak = layer;
  scrim->signal_button_press_event().connect([this, weak](GdkEventButton*) {
    if (auto l = weak.lock(); l && l->dismissible) closeModal(l);
    return true;
  });
  layer->scrim = scrim;

  add_overlay(*scrim);
  add_overlay(card);
  scrim->show();
  card.show();
  modals_.push_back(layer);
  focusInto(*layer, safeFocus);
  return layer;
}

void PageStack::closeModal(std::shared_ptr<ModalLayer> layer, std::any value) {
  if (!layer || !layer->open) return;
  layer->open = false;
  std::erase(modals_, layer);
  layer->scrim->set_no_show_all(true);
  layer->card->set_no_show_all(true);
  layer->scrim->hide();
  layer->card->hide();
  buryLater(layer->card);
  buryLater(layer->scrim);
  restoreFocus(layer->focusBefore);
  layer->closedWith = std::move(value);
  auto listeners = std::move(layer->closedListeners);
  layer->closedListeners.clear();
  for (auto& fn : listeners) fn(layer->closedWith);
}

void ModalLayer::whenClosed(std::function<void(const std::any&)> fn) {
  if (open)
    closedListeners.push_back(std::move(fn));
  else
    fn(closedWith);
}

void ModalHandle::close(std::any value) const {
  if (isOpen()) s_->stack->closeModal(s_->layer, std::move(value));
}

void ModalHandle::setBody(Gtk::Widget& body) const {
  if (!isOpen()) return;
  // The redraw may come from a signal of the old body: it goes on idle.
  discardLater(s_->body);
  s_->body = &body;
  s_->bodySlot->pack_start(body, Gtk::PACK_EXPAND_WIDGET);
  body.show();
}

void ModalHandle::onClosed(std::function<void(const std::any&)> fn) const {
  if (s_)
    s_->layer->whenClosed(std::move(fn));
  else
    fn(std::any{});
}

Deferred<std::any> ModalHandle::result() const {
  Deferred<std::any> out;
  if (!s_)
    out.resolve(std::any{});
  else
    s_->layer->whenClosed([out](const std::any& v) { out.resolve(v); });
  return out;
}

void PageStack::relayoutModals() {
  for (auto& m : modals_) m->card->queue_resize();
}

bool PageStack::placeChild(Gtk::Widget* widget, Gdk::Rectangle& allocation) {
  for (auto& m : modals_) {
    if (m->card != widget || !m->place) continue;
    allocation = m->place(Gdk::Rectangle(0, 0, get_allocated_width(), get_allocated_height()));
    return true;
  }
  return false;
}

void PageStack::focusInto(ModalLayer& layer, Gtk::Widget* safeFocus) {
  if (Gtk::Widget* f = firstField(*layer.card)) {
    f->grab_focus();
    return;
  }
  // Not a scroll pane or selectable text, and nothing that acts on Enter.
  if (safeFocus) {
    if (safeFocus == layer.card) layer.card->set_can_focus(true);
    safeFocus->grab_focus();
    if (safeFocus->has_focus()) return;
  }
  if (layer.card->child_focus(Gtk::DIR_TAB_FORWARD)) return;
  // Nothing focusable inside: hold the focus on the card itself, so that keys
  // do not reach the page underneath.
  layer.card->set_can_focus(true);
  layer.card->grab_focus();
}

// While a layer is open the keyboard cycles inside its card only.
bool PageStack::on_focus(Gtk::DirectionType direction) {
  if (modals_.empty()) return Gtk::Overlay::on_focus(direction);
  return modals_.back()->card->child_focus(direction);
}

}  // namespace quolt
