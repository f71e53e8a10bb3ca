// Coroutines on the GLib main loop.
//
// Task<T> starts running at once (eager) and can be awaited by another
// coroutine, or detached. Every awaitable here resumes its coroutine from a
// main-loop source, never from inside the caller's stack, so a completion that
// fires inside a signal handler cannot tear down the emitting object under it.
#pragma once

#include <glib.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quolt {

class TaskScope;

// Raised when an operation runs past its time limit.
class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised into a waiter whose operation was abandoned (its owner went away).
class CancelledError : public std::runtime_error {
 public:
  CancelledError() : std::runtime_error("cancelled") {}
};

namespace detail {

// Schedules, from an idle source on the thread-default context, the resumption
// of whatever waiter `*slot` holds then (none: its frame was destroyed).
// `keep` keeps the slot alive until then.
void resumeWaiterLater(std::shared_ptr<void> keep, std::coroutine_handle<>* slot);

template <typename T>
struct ResultSlot {
  std::variant<std::monostate, T, std::exception_ptr> v;
  void setValue(T value) { v.template emplace<1>(std::move(value)); }
  void setError(std::exception_ptr e) { v.template emplace<2>(std::move(e)); }
  // Consumes the result: an error once taken counts as handled.
  T take() {
    if (auto* e = std::get_if<2>(&v)) {
      auto err = std::move(*e);
      v.template emplace<0>();
      std::rethrow_exception(err);
    }
    return std::move(std::get<1>(v));
  }
  bool hasError() const { return v.index() == 2; }
};

template <>
struct ResultSlot<void> {
  std::exception_ptr error;
  bool hasError() const { return error != nullptr; }
  void setError(std::exception_ptr e) { error = std::move(e); }
  void take() {
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
  }
};

// Called when a detached task ends with an exception nobody caught. The
// default does nothing; tests install a hook to make such faults visible.
using UnhandledHook = std::function<void(std::exception_ptr)>;
UnhandledHook& unhandledHook();

// What every task frame knows of itself, whatever its result type.
struct FrameState {
  std::coroutine_handle<> self;
  std::coroutine_handle<> continuation;
  TaskScope* scope = nullptr;  // the owner that ends it, for a scoped task
  bool finished = false;
  bool detached = false;
  bool suspended = false;  // waiting at a co_await (so it may be destroyed)
  bool cancelled = false;  // to be destroyed at its next suspension, never resumed
};

// Ends a frame for good: destroyed now when it waits, else at its next wait
// or at its end (it is running further up the stack).
void cancelFrame(FrameState& f);

// The awaiter of `a`: its operator co_await() when it has one.
template <typename A>
decltype(auto) awaiterOf(A&& a) {
  if constexpr (requires { std::forward<A>(a).operator co_await(); })
    return std::forward<A>(a).operator co_await();
  else
    return std::forward<A>(a);
}

// Wraps every co_await of a task, so the frame knows when it is suspended
// and a cancelled frame never runs past its next wait.
template <typename Aw>
struct Tracked {
  Aw inner;
  FrameState* frame;

  bool await_ready() { return !frame->cancelled && inner.await_ready(); }
  template <typename P>
  auto await_suspend(std::coroutine_handle<P> h) {
    using R = decltype(inner.await_suspend(h));
    if (frame->cancelled) {
      h.destroy();  // nothing of this awaiter is touched afterwards
      if constexpr (std::is_void_v<R>)
        return;
      else if constexpr (std::is_same_v<R, bool>)
        return true;
      else
        return std::coroutine_handle<>(std::noop_coroutine());
    } else {
      frame->suspended = true;
      if constexpr (std::is_same_v<R, bool>) {
        bool s = inner.await_suspend(h);
        if (!s) frame->suspended = false;
        return s;
      } else if constexpr (std::is_void_v<R>) {
        inner.await_suspend(h);
      } else {
        return std::coroutine_handle<>(inner.await_suspend(h));
      }
    }
  }
  decltype(auto) await_resume() {
    frame->suspended = false;
    return inner.await_resume();
  }
};

void reportUnhandled(FrameState& f, std::exception_ptr e);
void forgetFromScope(FrameState& f);

template <typename T>
struct PromiseBase : FrameState {
  ResultSlot<T> result;

  std::suspend_never initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto& p = h.promise();
      p.finished = true;
      p.suspended = true;
      if (p.scope) forgetFromScope(p);
      if (p.continuation) return p.continuation;
      if (p.detached) {
        if (p.result.hasError() && !p.cancelled) {
          try {
            p.result.take();
          } catch (...) {
            reportUnhandled(p, std::current_exception());
          }
        }
        h.destroy();
      }
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { result.setError(std::current_exception()); }

  template <typename A>
  auto await_transform(A&& a) {
    using Aw = std::remove_cvref_t<decltype(awaiterOf(std::forward<A>(a)))>;
    return Tracked<Aw>{awaiterOf(std::forward<A>(a)), this};
  }
};

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseBase<T> {
    Task get_return_object() {
      auto h = std::coroutine_handle<promise_type>::from_promise(*this);
      this->self = h;
      return Task(h);
    }
    template <typename U>
    void return_value(U&& value) {
      this->result.setValue(std::forward<U>(value));
    }
  };

  Task() = default;
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      release();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() { release(); }

  bool done() const { return !h_ || h_.promise().finished; }
  // Only valid once done(): the value, or the exception rethrown.
  T get() { return h_.promise().result.take(); }

  // Lets the task run to its end on its own; its frame frees itself.
  void detach() {
    if (!h_) return;
    auto& p = h_.promise();
    if (p.finished) {
      auto h = std::exchange(h_, {});
      if (p.result.hasError()) {
        try {
          p.result.take();
        } catch (...) {
          detail::reportUnhandled(p, std::current_exception());
        }
      }
      h.destroy();
      return;
    }
    p.detached = true;
    h_ = {};
  }

  auto operator co_await() && noexcept {
    struct Awaiter {
      std::coroutine_handle<promise_type> h;
      bool await_ready() const noexcept { return h.promise().finished; }
      void await_suspend(std::coroutine_handle<> c) noexcept { h.promise().continuation = c; }
      T await_resume() { return h.promise().result.take(); }
    };
    return Awaiter{h_};
  }

 private:
  friend class TaskScope;
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  void release() {
    if (!h_) return;
    auto& p = h_.promise();
    if (!p.finished && p.continuation) {
      // Dropped while awaited: the awaiting frame is being destroyed, so this
      // one has nobody to resume and ends with it.
      p.continuation = {};
      h_ = {};
      detail::cancelFrame(p);
      return;
    }
    // A task dropped while still running keeps running detached: its frame
    // owns its own state and ends on its own.
    detach();
  }
  std::coroutine_handle<promise_type> h_;
};

template <>
struct Task<void>::promise_type : detail::PromiseBase<void> {
  Task get_return_object() {
    auto h = std::coroutine_handle<promise_type>::from_promise(*this);
    self = h;
    return Task(h);
  }
  void return_void() {}
};

// Runs a task that belongs to nobody: it runs to its end whatever happens to
// the objects it uses. An owner's work goes into its TaskScope instead.
template <typename T>
void spawnDetached(Task<T>&& t) {
  t.detach();
}

// The tasks an owner (a page, a client) runs. When the scope is cancelled or
// destroyed, its tasks are destroyed where they wait, never resumed: the code
// after a co_await of a scoped task runs only while its owner lives. Cancel it
// first thing when the owner goes (before its members are destroyed); a task
// spawned into a cancelled scope ends at its first wait.
class TaskScope {
 public:
  TaskScope() = default;
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope() { cancel(); }

  template <typename T>
  void spawn(Task<T>&& t) {
    if (!t.h_) return;
    auto& p = t.h_.promise();
    if (p.finished) {
      t.detach();
      return;
    }
    t.h_ = {};
    p.detached = true;
    if (cancelled_) {
      detail::cancelFrame(p);
      return;
    }
    p.scope = this;
    frames_.push_back(&p);
  }

  void cancel();
  bool cancelled() const { return cancelled_; }
  // Tasks still running.
  std::size_t size() const { return frames_.size(); }

 private:
  friend void detail::forgetFromScope(detail::FrameState&);
  std::vector<detail::FrameState*> frames_;
  bool cancelled_ = false;
};

// ---------------------------------------------------------------------------
// Deferred<T>: a one-shot result that callback code fills in and a coroutine
// awaits. Both sides hold the shared state, so either may go first.

template <typename T>
class Deferred {
  struct State {
    detail::ResultSlot<T> result;
    bool settled = false;
    std::coroutine_handle<> waiter;
  };

 public:
  Deferred() : s_(std::make_shared<State>()) {}

  bool settled() const { return s_->settled; }

  template <typename U = T>
  requires(!std::is_void_v<U>) void resolve(U value) const {
    if (s_->settled) return;
    s_->result.setValue(std::move(value));
    settle();
  }
  void resolve() const requires std::is_void_v<T> {
    if (s_->settled) return;
    settle();
  }
  void reject(std::exception_ptr e) const {
    if (s_->settled) return;
    s_->result.setError(std::move(e));
    settle();
  }
  template <typename E>
  void fail(E error) const {
    reject(std::make_exception_ptr(std::move(error)));
  }

  auto operator co_await() const noexcept {
    struct Awaiter {
      std::shared_ptr<State> s;
      std::coroutine_handle<> h{};
      Awaiter(std::shared_ptr<State> state) : s(std::move(state)) {}
      Awaiter(const Awaiter&) = delete;
      // A waiter destroyed while waiting (its frame was cancelled) is
      // forgotten, so a later settle resumes nothing.
      ~Awaiter() {
        if (h && s->waiter == h) s->waiter = {};
      }
      bool await_ready() const noexcept { return s->settled; }
      void await_suspend(std::coroutine_handle<> c) noexcept {
        h = c;
        s->waiter = c;
      }
      T await_resume() { return s->result.take(); }
    };
    return Awaiter{s_};
  }

 private:
  void settle() const {
    s_->settled = true;
    if (s_->waiter) detail::resumeWaiterLater(s_, &s_->waiter);
  }
  std::shared_ptr<State> s_;
};

// Runs `t` to its end whatever happens to whoever awaits the result: work
// that must not be cut short when a page goes (a write and its bookkeeping).
// It must use nothing that the page owns.
template <typename T>
Deferred<T> runToEnd(Task<T> t) {
  Deferred<T> out;
  spawnDetached([](Task<T> task, Deferred<T> d) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        d.resolve();
      } else {
        d.resolve(co_await std::move(task));
      }
    } catch (...) {
      d.reject(std::current_exception());
    }
  }(std::move(t), out));
  return out;
}

// ---------------------------------------------------------------------------
// Timers.

// Waits `ms` on the main loop.
Deferred<void> sleepFor(std::chrono::milliseconds ms);

// A repeating timer owned by a screen: stops when destroyed or stop()ped.
class RepeatingTimer {
 public:
  RepeatingTimer() = default;
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  ~RepeatingTimer() { stop(); }
  void start(std::chrono::milliseconds period, std::function<void()> tick);
  void stop();
  bool running() const { return id_ != 0; }

 private:
  static gboolean fire(gpointer self);
  guint id_ = 0;
  std::function<void()> tick_;
};

// ---------------------------------------------------------------------------
// Lifetime guard: an owner (a screen) holds a Lifetime; its coroutines hold a
// Guard and check it after every wait. The owner's destructor clears it.

class Guard {
 public:
  Guard() = default;
  explicit Guard(std::shared_ptr<const bool> a) : alive_(std::move(a)) {}
  explicit operator bool() const { return alive_ && *alive_; }
  bool alive() const { return static_cast<bool>(*this); }

 private:
  std::shared_ptr<const bool> alive_;
};

class Lifetime {
 public:
  Lifetime() : alive_(std::make_shared<bool>(true)) {}
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
  ~Lifetime() { end(); }
  Guard guard() const { return Guard(alive_); }
  void end() { *alive_ = false; }
  bool alive() const { return *alive_; }

 private:
  std::shared_ptr<bool> alive_;
};

// ---------------------------------------------------------------------------
// For tests and tools only: drive the default main context until `done`
// returns true or `limit` passes. Product code never spins a nested loop.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

template <typename T>
T runTask(Task<T>& t, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (!runUntil([&] { return t.done(); }, limit)) throw TimeoutError("runTask: task did not finish");
  return t.get();
}

}  // namespace quolt
