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

namespace quolt {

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

// Schedules `h.resume()` from an idle source on the thread-default context.
void resumeLater(std::coroutine_handle<> h);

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

template <typename T>
struct PromiseBase {
  ResultSlot<T> result;
  std::coroutine_handle<> continuation;
  bool finished = false;
  bool detached = false;

  std::suspend_never initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto& p = h.promise();
      p.finished = true;
      if (p.continuation) return p.continuation;
      if (p.detached) {
        if (p.result.hasError() && unhandledHook()) {
          try {
            p.result.take();
          } catch (...) {
            unhandledHook()(std::current_exception());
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
};

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseBase<T> {
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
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
    if (h_.promise().finished) {
      auto h = std::exchange(h_, {});
      if (h.promise().result.hasError() && detail::unhandledHook()) {
        try {
          h.promise().result.take();
        } catch (...) {
          detail::unhandledHook()(std::current_exception());
        }
      }
      h.destroy();
      return;
    }
    h_.promise().detached = true;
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
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  void release() {
    if (!h_) return;
    // A task dropped while still running keeps running detached: its frame
    // owns its own state and ends on its own.
    detach();
  }
  std::coroutine_handle<promise_type> h_;
};

template <>
struct Task<void>::promise_type : detail::PromiseBase<void> {
  Task get_return_object() {
    return Task(std::coroutine_handle<promise_type>::from_promise(*this));
  }
  void return_void() {}
};

// Runs a task without waiting for it.
template <typename T>
void spawn(Task<T>&& t) {
  t.detach();
}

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
    requires(!std::is_void_v<U>)
  void resolve(U value) const {
    if (s_->settled) return;
    s_->result.setValue(std::move(value));
    settle();
  }
  void resolve() const
    requires std::is_void_v<T>
  {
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
      bool await_ready() const noexcept { return s->settled; }
      void await_suspend(std::coroutine_handle<> h) noexcept { s->waiter = h; }
      T await_resume() { return s->result.take(); }
    };
    return Awaiter{s_};
  }

 private:
  void settle() const {
    s_->settled = true;
    if (auto w = std::exchange(s_->waiter, {})) detail::resumeLater(w);
  }
  std::shared_ptr<State> s_;
};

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
bool runUntil(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

template <typename T>
T runTask(Task<T>& t, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (!runUntil([&] { return t.done(); }, limit)) throw TimeoutError("runTask: task did not finish");
  return t.get();
}

}  // namespace quolt
