/*
 * Runs coroutine tasks, timers, deferred values and task scopes on one main loop and judges them
 * by a shared string log of what ran and in which order. A task runs from the moment it is called
 * up to its first wait; runTask and runUntil then turn the loop so that timers and resolved values
 * can resume it. The Owner tests add lifetime: cancelling a scope must end its tasks where they
 * wait, which shows as lines absent from the log.
 */
#include "core/async.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quolt;
using namespace std::chrono_literals;

namespace {

// Logs on both sides of the wait, so a test can tell the start of the task from its resumption by
// the timer. The log is held by reference and must outlive the task.
Task<int> delayedValue(int v, std::chrono::milliseconds d, std::vector<std::string>& log) {
  log.push_back("start " + std::to_string(v));
  co_await sleepFor(d);
  log.push_back("end " + std::to_string(v));
  co_return v;
}

Task<int> failing() {
  co_await sleepFor(1ms);
  throw std::runtime_error("boom");
}

Task<int> sumOfTwo(std::vector<std::string>& log) {
  int a = co_await delayedValue(1, 20ms, log);
  int b = co_await delayedValue(2, 1ms, log);
  co_return a + b;
}

}  // namespace

TEST(Async, AwaitedTasksRunInOrderAndReturnValues) {
  std::vector<std::string> log;
  auto t = sumOfTwo(log);
  EXPECT_FALSE(t.done());
  EXPECT_EQ(runTask(t), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
}

TEST(Async, TimersFireInDeadlineOrder) {
  std::vector<std::string> log;
  auto slow = delayedValue(1, 40ms, log);
  auto fast = delayedValue(2, 5ms, log);
  // Only slow is run, yet fast ends too: both timers were armed when the tasks were called, so
  // turning the loop for 40 ms also serves the 5 ms deadline.
  runTask(slow);
  ASSERT_TRUE(fast.done());
  EXPECT_EQ(log, (std::vector<std::string>{"start 1", "start 2", "end 2", "end 1"}));
}

TEST(Async, ExceptionReachesTheAwaitingCaller) {
  auto outer = []() -> Task<std::string> {
    try {
      co_await failing();
      co_return "no error";
    } catch (const std::runtime_error& e) {
      co_return std::string("caught ") + e.what();
    }
  }();
  EXPECT_EQ(runTask(outer), "caught boom");
}

TEST(Async, GuardClearedWhileSuspendedStopsTheTask) {
  std::vector<std::string> log;
  auto owner = std::make_unique<Lifetime>();
  // The guard and the log are parameters, which live in the coroutine frame; captures would live
  // in the temporary lambda object, which is gone when the wait ends.
  auto task = [](Guard g, std::vector<std::string>& log) -> Task<void> {
    log.push_back("before wait");
    co_await sleepFor(10ms);
    if (!g) co_return;  // the page is gone: touch nothing
    log.push_back("after wait");
  }(owner->guard(), log);
  owner.reset();  // the screen closes while its task waits
  runTask(task);
  EXPECT_EQ(log, (std::vector<std::string>{"before wait"}));
}

TEST(Async, DeferredResolvedBeforeOrAfterAwaitAndResumesFromTheLoop) {
  Deferred<int> early, late;
  early.resolve(7);
  bool resumedInline = true;
  // The task gets copies of both values, yet late.resolve(5) below reaches it, so copies share one
  // state. The sum is 7 + 5 = 12.
  auto t = [](Deferred<int> a, Deferred<int> b, bool& inl) -> Task<int> {
    int x = co_await a;
    bool inside = true;
    int y = 0;
    {
      auto w = [&]() -> Task<int> { co_return co_await b; }();
      inside = false;
      y = co_await std::move(w);
    }
    inl = inside;
    co_return x + y;
  }(early, late, resumedInline);
  EXPECT_FALSE(t.done());
  late.resolve(5);
  EXPECT_FALSE(t.done()) << "resolution must not resume the waiter on the resolver's stack";
  EXPECT_EQ(runTask(t), 12);
  EXPECT_FALSE(resumedInline);
  late.resolve(9);  // a second resolution is ignored
}

TEST(Async, DetachedTaskRunsToItsEnd) {
  int steps = 0;
  spawnDetached([](int& s) -> Task<void> {
    co_await sleepFor(1ms);
    ++s;
    co_await sleepFor(1ms);
    ++s;
  }(steps));
  EXPECT_TRUE(runUntil([&] { return steps == 2; }, 2s));
}

TEST(Async, RepeatingTimerStopsFromInsideItsTick) {
  int ticks = 0;
  RepeatingTimer timer;
  timer.start(2ms, [&] {
    if (++ticks == 3) timer.stop();
  });
  // The condition never holds, so the loop turns for the full 60 ms, time for about 30 ticks of 2
  // ms if stop() failed.
  runUntil([] { return false; }, 60ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.running());
}

// An owner whose tasks touch its own memory after every wait: under the
// sanitizer build a resumed frame of a dead owner is a heap-use-after-free.
struct Owner {
  TaskScope tasks;
  std::vector<std::string>& log;
  explicit Owner(std::vector<std::string>& l) : log(l) {}
  ~Owner() { tasks.cancel(); }

  // Waits one level below outer, so a cancelled scope has a chain of two frames to tear down
  // although just outer was spawned.
  Task<int> inner(Deferred<int> d) {
    int v = co_await d;
    log.push_back("inner " + std::to_string(v));
    co_return v;
  }
  Task<void> outer(Deferred<int> d) {
    int v = co_await inner(d);
    log.push_back("outer " + std::to_string(v));
  }
  Task<void> endsOwnerThenWaits(std::unique_ptr<Owner>& slot) {
    co_await sleepFor(1ms);
    // The owner's scope is cancelled while this frame runs: it stops at its
    // next wait instead of being destroyed under itself.
    tasks.cancel();
    log.push_back("still running");
    co_await sleepFor(1ms);
    slot.reset();
    log.push_back("never");
  }
};

TEST(Async, ScopedTasksAreDestroyedWhereTheyWaitNotResumed) {
  struct Case {
    const char* name;
    bool settleBeforeCancel;  // the answer is already queued for resumption
  };
  for (Case c : {Case{"answer after the owner went", false}, Case{"answer queued when it went", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    auto owner = std::make_unique<Owner>(log);
    Deferred<int> answer;
    owner->tasks.spawn(owner->outer(answer));
    EXPECT_EQ(owner->tasks.size(), 1u);
    // Resolving merely queues the resumption, as waiters resume from the loop; the reset that
    // follows has to withdraw it before the loop turns.
    if (c.settleBeforeCancel) answer.resolve(7);
    owner.reset();
    if (!c.settleBeforeCancel) answer.resolve(7);
    runUntil([] { return false; }, 20ms);
    // The streamed log.front() is evaluated only when the check fails, hence never on an empty
    // vector.
    EXPECT_TRUE(log.empty()) << log.front();
  }
}

TEST(Async, ScopedTaskRunsNormallyAndLeavesTheScope) {
  std::vector<std::string> log;
  Owner owner(log);
  Deferred<int> answer;
  owner.tasks.spawn(owner.outer(answer));
  answer.resolve(3);
  EXPECT_TRUE(runUntil([&] { return owner.tasks.size() == 0; }, 2s));
  EXPECT_EQ(log, (std::vector<std::string>{"inner 3", "outer 3"}));
}

TEST(Async, ScopeCancelledFromItsOwnRunningTask) {
  std::vector<std::string> log;
  auto owner = std::make_unique<Owner>(log);
  std::unique_ptr<Owner>* slot = &owner;
  owner->tasks.spawn(owner->endsOwnerThenWaits(*slot));
  runUntil([] { return false; }, 30ms);
  EXPECT_EQ(log, std::vector<std::string>{"still running"});
  // A task spawned into a cancelled scope ends at its first wait.
  Deferred<int> d;
  owner->tasks.spawn(owner->outer(d));
  d.resolve(1);
  runUntil([] { return false; }, 10ms);
  // The size stays 1 because outer ended at its wait for d, before either of its log lines.
  EXPECT_EQ(log.size(), 1u);
}
