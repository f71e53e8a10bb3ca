#include "ui/after_frame.h"

#include <utility>

namespace quolt {

namespace {

struct Pending {
  GtkWidget* widget = nullptr;  // weak
  std::function<void()> action;
  gulong mapHandler = 0;
  ~Pending() {
    if (widget) g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
  }
};

void onAfterPaint(GdkFrameClock* clock, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  auto action = std::move(p->action);
  bool alive = p->widget != nullptr;
  // Disconnecting frees `p` (the handler's destroy notify).
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&onAfterPaint), data);
  if (alive && action) action();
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

}  // namespace

void afterNextFrame(Gtk::Widget& widget, std::function<void()> action) {
  auto* p = new Pending;
  p->widget = widget.gobj();
  g_object_add_weak_pointer(G_OBJECT(p->widget), reinterpret_cast<gpointer*>(&p->widget));
  p->action = std::move(action);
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

}  // namespace quolt
