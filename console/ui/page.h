// A page of the root page stack: a screen. Screens derive from Page, own their
// widgets and state, and let their coroutines check `life` after every wait.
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
  ~Page() override { life.end(); }

  // False while the page refuses to be left with Esc or the back arrow.
  virtual bool canPop() const { return true; }
  // Called once the page is on the stack (its stack() is set).
  virtual void onShown() {}

  PageStack* stack() const { return stack_; }
  Guard guard() const { return life.guard(); }

 protected:
  Lifetime life;

 private:
  friend class PageStack;
  PageStack* stack_ = nullptr;
};

}  // namespace quolt
