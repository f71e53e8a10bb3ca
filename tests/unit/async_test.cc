#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async.h"

using namespace quolt;
using namespace std::chrono_literals;

namespace {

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
  spawn([](int& s) -> Task<void> {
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
  runUntil([] { return false; }, 60ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.running());
}
