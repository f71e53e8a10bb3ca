#include "core/async.h"

namespace quolt {
namespace detail {

UnhandledHook& unhandledHook() {
  static UnhandledHook hook;
  return hook;
}

void resumeLater(std::coroutine_handle<> h) {
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      src,
      [](gpointer data) -> gboolean {
        std::coroutine_handle<>::from_address(data).resume();
        return G_SOURCE_REMOVE;
      },
      h.address(), nullptr);
  g_source_attach(src, g_main_context_get_thread_default());
  g_source_unref(src);
}

}  // namespace detail

Deferred<void> sleepFor(std::chrono::milliseconds ms) {
  Deferred<void> d;
  auto* keep = new Deferred<void>(d);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms.count() < 0 ? 0 : ms.count()),
      [](gpointer data) -> gboolean {
        static_cast<Deferred<void>*>(data)->resolve();
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<Deferred<void>*>(data); });
  return d;
}

void RepeatingTimer::start(std::chrono::milliseconds period, std::function<void()> tick) {
  stop();
  tick_ = std::move(tick);
  id_ = g_timeout_add(static_cast<guint>(period.count()), &RepeatingTimer::fire, this);
}

void RepeatingTimer::stop() {
  if (id_ != 0) g_source_remove(id_);
  id_ = 0;
}

gboolean RepeatingTimer::fire(gpointer self) {
  auto* t = static_cast<RepeatingTimer*>(self);
  // The tick may stop, restart or destroy the timer: run a copy, and rely on
  // g_source_remove() inside it to end this source whatever we return.
  auto tick = t->tick_;
  tick();
  return G_SOURCE_CONTINUE;
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  GMainContext* ctx = g_main_context_default();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    g_main_context_iteration(ctx, FALSE);
    if (!done() && !g_main_context_pending(ctx)) {
      // Nothing ready: block briefly instead of burning a core.
      g_usleep(1000);
    }
  }
  return true;
}

}  // namespace quolt
