#include "ui/after_frame.h"

#include <utility>

namespace quolt {

namespace {

struct Pending {
  GtkWidget* widget = nullptr;  // weak
  std::function<void()> action;
  bool evenIfGone = false;  // run the action even when the widget went first
  gulong mapHandler = 0;
  ~Pending() {
    if (widget) g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
    if (evenIfGone && action) action();
  }
};

void onAfterPaint(GdkFrameClock* clock, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  auto action = std::move(p->action);
  p->action = nullptr;
  bool run = p->widget != nullptr || p->evenIfGone;
  // Disconnecting frees `p` (the handler's destroy notify).
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&onAfterPaint), data);
  if (run && action) action();
}

void waitForPaint(Pending* p) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(p->widget);
  g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(&onAfterPaint), p,
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  // Make sure a frame comes even when nothing else changes.
  gtk_widget_queue_draw(p->widget);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

void onMapped(GtkWidget* widget, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  gulong handler = std::exchange(p->mapHandler, 0);  // so its notify keeps `p`
  g_signal_handler_disconnect(widget, handler);
  waitForPaint(p);
}

void schedule(Gtk::Widget& widget, std::function<void()> action, bool evenIfGone) {
  auto* p = new Pending;
  p->widget = widget.gobj();
  g_object_add_weak_pointer(G_OBJECT(p->widget), reinterpret_cast<gpointer*>(&p->widget));
  p->action = std::move(action);
  p->evenIfGone = evenIfGone;
  if (gtk_widget_get_mapped(p->widget) && gtk_widget_get_frame_clock(p->widget)) {
    waitForPaint(p);
    return;
  }
  // Not on screen yet: the first frame after it is mapped. The map handler
  // owns `p` until it hands it to the frame clock; a widget destroyed before
  // that drops it with its handlers.
  p->mapHandler = g_signal_connect_data(
      p->widget, "map", G_CALLBACK(&onMapped), p,
      [](gpointer data, GClosure*) {
        auto* pending = static_cast<Pending*>(data);
        if (pending->mapHandler) delete pending;  // destroyed before mapping
      },
      GConnectFlags(0));
}

}  // namespace

void afterNextFrame(Gtk::Widget& widget, std::function<void()> action) {
  schedule(widget, std::move(action), false);
}

Deferred<void> nextFrame(Gtk::Widget& widget) {
  Deferred<void> done;
  schedule(
      widget, [done] { done.resolve(); }, true);
  return done;
}

Deferred<void> whenIdle() {
  Deferred<void> done;
  // Below GTK's redraw priority, so a frame is never held by what waits here.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer d) {
        static_cast<Deferred<void>*>(d)->resolve();
        return G_SOURCE_REMOVE;
      },
      new Deferred<void>(done), [](gpointer d) { delete static_cast<Deferred<void>*>(d); });
  return done;
}

}  // namespace quolt
