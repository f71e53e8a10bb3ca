// A page of the root page stack: a screen. Screens derive from Page and own
// their widgets and state. A page's operations run as its own tasks (spawn):
// once the page leaves the stack they are destroyed where they wait, so code
// after a co_await in them only ever runs for a page that is still there.
#pragma once

#include <gtkmm.h>

#include <any>
#include <string>

#include "core/async.h"

namespace quolt {

class PageStack;

class Page : public Gtk::Box {
 public:
  Page() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {}
  ~Page() override { end(); }

  // False while the page refuses to be left with Esc or the back arrow.
  virtual bool canPop() const { return true; }
  // Called once the page is on the stack (its stack() is set).
  virtual void onShown() {}
  // A page whose content usually comes within moments may be shown with it
  // rather than empty first: the stack goes on showing what was there until
  // the page calls contentReady(), for a tenth of a second at most.
  virtual bool waitsForContent() const { return false; }

  PageStack* stack() const { return stack_; }
  Guard guard() const { return life.guard(); }

  // Runs one of this page's operations as a task of the page.
  template <typename T>
  void spawn(Task<T>&& task) {
    tasks.spawn(std::move(task));
  }

  // Its content is in place (or will not come soon): the page is shown now.
  void contentReady();

  // The page is gone for its tasks: those waiting are destroyed now, the one
  // running (if it called this) at its next wait.
  void end() {
    life.end();
    tasks.cancel();
  }

 protected:
  Lifetime life;
  TaskScope tasks;

 private:
  friend class PageStack;
  PageStack* stack_ = nullptr;
};

}  // namespace quolt
