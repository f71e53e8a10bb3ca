#include "core/async.h"

namespace quolt {
namespace detail {

UnhandledHook& unhandledHook() {
  static UnhandledHook hook;
  return hook;
}

void resumeWaiterLater(std::shared_ptr<void> keep, std::coroutine_handle<>* slot) {
  struct Pending {
    std::shared_ptr<void> keep;
    std::coroutine_handle<>* slot;
  };
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      src,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        if (auto h = std::exchange(*p->slot, {})) h.resume();
        return G_SOURCE_REMOVE;
      },
      new Pending{std::move(keep), slot}, [](gpointer data) { delete static_cast<Pending*>(data); });
  g_source_attach(src, g_main_context_get_thread_default());
  g_source_unref(src);
}

void cancelFrame(FrameState& f) {
  f.cancelled = true;
  f.detached = true;
  f.continuation = {};
  if (f.scope) forgetFromScope(f);
  if (f.suspended && !f.finished) f.self.destroy();
}

void reportUnhandled(FrameState& f, std::exception_ptr e) {
  if (f.cancelled) return;
  if (unhandledHook()) unhandledHook()(std::move(e));
}

void forgetFromScope(FrameState& f) {
  TaskScope* scope = std::exchange(f.scope, nullptr);
  std::erase(scope->frames_, &f);
}

}  // namespace detail

void TaskScope::cancel() {
  cancelled_ = true;
  // Destroying one frame may end others (the tasks it awaited): take them one
  // at a time from the list as it stands.
  while (!frames_.empty()) detail::cancelFrame(*frames_.back());
}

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
