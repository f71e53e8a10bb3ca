// The console's root widget: the stack of pages, with the modal layers
// (dialogs, bottom sheets) and the transient notice drawn over it inside the
// window, so that Esc, focus and screenshots all see them.
#pragma once

#include <gtkmm.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "ui/page.h"

namespace quolt {

// A widget reference that turns null when the widget is destroyed.
class WeakWidget {
 public:
  WeakWidget() = default;
  explicit WeakWidget(Gtk::Widget* widget);
  WeakWidget(WeakWidget&&) noexcept = default;
  WeakWidget& operator=(WeakWidget&& other) noexcept;
  ~WeakWidget();
  Gtk::Widget* get() const;

 private:
  void release();
  std::unique_ptr<GtkWidget*> slot_;  // stable address for GObject
};

// One modal layer (a dialog or a sheet) as the stack sees it. Dialogs and
// sheets build the card; the stack owns the layer's widgets while it is open.
struct ModalLayer {
  Gtk::Widget* card = nullptr;     // managed; destroyed after closing
  Gtk::EventBox* scrim = nullptr;  // managed
  Page* owner = nullptr;           // closed with none when this page goes away
  bool dismissible = true;         // Esc and a click on the scrim close it
  bool open = true;
  std::any closedWith{};
  // Where the card goes inside the stack's area; empty: centred, natural size.
  std::function<Gdk::Rectangle(const Gdk::Rectangle& area)> place{};
  std::vector<std::function<void(const std::any&)>> closedListeners{};  // run once on closing
  WeakWidget focusBefore;                                               // focus to restore on closing

  // Runs `fn` with the closing value: at closing, or now when already closed.
  void whenClosed(std::function<void(const std::any&)> fn);
};

// What dialogs and sheets hand to their opener: a cheap-to-copy handle on the
// layer, to redraw its body while it is open, close it from code, and await
// the value it closes with.
class ModalHandle {
 public:
  bool isOpen() const { return s_ && s_->layer->open; }
  // Closes with `value` (empty: none). Does nothing once closed.
  void close(std::any value = {}) const;
  // Replaces the body with a managed widget; ignored once closed.
  void setBody(Gtk::Widget& body) const;
  Gtk::Widget* body() const { return isOpen() ? s_->body : nullptr; }
  Gtk::Widget* card() const { return isOpen() ? s_->layer->card : nullptr; }

  // The value it closed with (an empty any for none).
  Deferred<std::any> result() const;
  // Runs `fn` with the closing value when it closes (now, when already closed).
  void onClosed(std::function<void(const std::any&)> fn) const;
  // The value as a T; none when dismissed or closed with a value of another type.
  template <class T>
  Deferred<std::optional<T>> resultAs() const {
    Deferred<std::optional<T>> out;
    if (!s_) {
      out.resolve(std::optional<T>());
      return out;
    }
    s_->layer->whenClosed([out](const std::any& v) {
      if (auto* p = std::any_cast<T>(&v))
        out.resolve(std::optional<T>(*p));
      else
        out.resolve(std::optional<T>());
    });
    return out;
  }

 protected:
  struct State {
    std::shared_ptr<ModalLayer> layer;
    PageStack* stack = nullptr;
    Gtk::Box* bodySlot = nullptr;
    Gtk::Widget* body = nullptr;
  };
  std::shared_ptr<State> s_;
};

class PageStack : public Gtk::Overlay {
 public:
  PageStack();
  ~PageStack() override;
  PageStack(const PageStack&) = delete;
  PageStack& operator=(const PageStack&) = delete;

  // Shows `page` over the current one; yields the value it is popped with,
  // none (empty) when it is popped without one or replaced.
  Deferred<std::any> push(std::unique_ptr<Page> page);
  // The top page is destroyed for good and `page` takes its place (on an empty
  // stack it becomes the first page). A pending push of the old page gets none.
  void replace(std::unique_ptr<Page> page);
  // Pops the top page with `value`; the first page is never popped.
  void pop(std::any value = {});
  // Esc and the back arrow: closes the topmost dialog or sheet when it is
  // dismissible (a non-dismissible one keeps everything as it is); otherwise
  // pops the top page when its canPop() allows it, never the first page.
  void maybePop();

  Page* top() const;
  size_t depth() const { return pages_.size(); }

  // Transient notice for `owner` at the bottom, below the page (never over
  // its buttons), shown while `owner` is the top page, removed after `ms`
  // (longer for a long text, see noticeDuration) or when `owner` goes away.
  // A text too long for one line wraps. A new notice replaces the current one;
  // screen readers are told of each.
  void showNotice(Page& owner, const std::string& text, int ms = 4000);
  // The notice label (named "notice"); visible only while a notice shows.
  Gtk::Label& noticeLabel() { return noticeLabel_; }
  bool noticeShown() const;

  // Modal layers, for dialogs and sheets.
  // Focus goes to the card's first text field; without one, to `safeFocus`
  // (a dialog's first button, the sheet itself), else to the first control.
  std::shared_ptr<ModalLayer> openModal(Gtk::Widget& card, bool dismissible,
                                        std::function<Gdk::Rectangle(const Gdk::Rectangle&)> place = {},
                                        Gtk::Widget* safeFocus = nullptr);
  void closeModal(std::shared_ptr<ModalLayer> layer, std::any value = {});
  size_t modalCount() const { return modals_.size(); }
  // Re-runs the placement of the open layers (a sheet being dragged).
  void relayoutModals();

 protected:
  bool on_focus(Gtk::DirectionType direction) override;

 private:
  struct Entry {
    std::unique_ptr<Page> page;
    Deferred<std::any> waiter;
    WeakWidget focusBefore;  // focus to restore when it is uncovered
  };

  void attach(Entry entry, bool shown = true);
  friend class Page;
  void holdUntilReady(Page& page);
  // Shows the held page; any other change of the stack shows it first.
  void reveal();
  void retire(Entry& entry, std::any value);
  void showTop();
  void refreshNotice();
  void clearNotice();
  void buryLater(std::unique_ptr<Page> page);
  void buryLater(Gtk::Widget* managed);
  void flushGraveyard();
  void teardown();
  bool placeChild(Gtk::Widget* widget, Gdk::Rectangle& allocation);
  void focusInto(ModalLayer& layer, Gtk::Widget* safeFocus);

  Gtk::Box base_{Gtk::ORIENTATION_VERTICAL, 0};  // the pages, and the notice under them
  Gtk::Stack pageArea_;
  std::vector<Entry> pages_;
  // The top page, pushed but not shown until its content is in.
  Page* held_ = nullptr;
  sigc::connection heldTimer_;
  std::vector<std::shared_ptr<ModalLayer>> modals_;

  Gtk::Box noticeBar_;
  Gtk::Label noticeLabel_;
  Page* noticeOwner_ = nullptr;
  Guard noticeGuard_;
  sigc::connection noticeTimer_;

  // The control that had the focus, so that it gets it back when it lost it
  // by being disabled for a while (a button busy with its action).
  WeakWidget lastFocus_;
  sigc::connection setFocus_;
  void watchFocus();
  Gtk::Widget* focusNow() const;

  std::vector<std::unique_ptr<Page>> deadPages_;
  std::vector<Gtk::Widget*> deadWidgets_;
  sigc::connection graveyardIdle_;
  gulong destroyHandler_ = 0;
  bool tornDown_ = false;
};

// The value a page or layer closed with, as a T; none when it closed without
// one or with a value of another type:
//   auto saved = valueAs<bool>(co_await stack()->push(std::move(page)));
template <class T>
std::optional<T> valueAs(const std::any& value) {
  if (auto* p = std::any_cast<T>(&value)) return *p;
  return std::nullopt;
}

// How long a notice asked for `ms` stays up: `ms` for a text that reads in
// about that time, proportionally longer for a longer one (at most 15 s).
int noticeDuration(const std::string& text, int ms);

// Shorthands for screens: the notice of `page` (ignored when the page is not
// on a stack).
void showNotice(Page& page, const std::string& text, int ms = 4000);

}  // namespace quolt
