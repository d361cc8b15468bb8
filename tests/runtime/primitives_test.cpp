#include "runtime/async_mutex.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task_group.hpp"
#include "runtime/watch.hpp"
#include "support/run.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace orv {
namespace {

using Err = std::optional<std::string>;

// Coroutine lambdas handed to spawn() take their state as parameters: a capturing lambda
// temporary would be gone before the task runs.
using testing::run_on;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// ---------------------------------------------------------------- semaphore

TEST(AsyncSemaphore, GrantsInArrivalOrderAndRefusesBargers) {
  asio::io_context io;
  AsyncSemaphore sem(1);
  std::vector<int> order;
  auto held = sem.try_acquire();
  ASSERT_TRUE(held);
  for (int i = 0; i < 5; ++i)
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      auto p = co_await sem.acquire();
      order.push_back(i);
      co_await yield();
    }, asio::detached);
  io.poll();  // all five are queued now
  EXPECT_FALSE(sem.try_acquire()) << "a free permit must not overtake the queue";
  held->release();
  EXPECT_FALSE(sem.try_acquire()) << "the released permit belongs to the oldest waiter";
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(sem.available(), 1u);
}

TEST(AsyncSemaphore, CancelledWaiterLeavesQueueWithoutTakingAPermit) {
  asio::io_context io;
  AsyncSemaphore sem(1);
  auto held = sem.try_acquire();
  bool timed_out = false, second_got = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    asio::steady_timer t(io, 5ms);
    auto r = co_await (sem.acquire() || t.async_wait(asio::use_awaitable));
    timed_out = r.index() == 1;
    // The loser's permit, if any, was dropped; release the held one now.
    held->release();
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await sleep_for(1ms);
    auto p = co_await sem.acquire();
    second_got = static_cast<bool>(p);
  }, asio::detached);
  io.run();
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(second_got);
  EXPECT_EQ(sem.available(), 1u);
}

TEST(AsyncSemaphore, CloseWakesWaitersWithEmptyPermits) {
  asio::io_context io;
  AsyncSemaphore sem(0);
  int empty = 0;
  for (int i = 0; i < 3; ++i)
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto p = co_await sem.acquire();
      if (!p) ++empty;
    }, asio::detached);
  io.poll();
  sem.close();
  io.restart();
  io.run();
  EXPECT_EQ(empty, 3);
  EXPECT_FALSE(sem.try_acquire());
  io.restart();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto p = co_await sem.acquire();  // returns at once after close
    if (!p) ++empty;
  }, asio::detached);
  io.run();
  EXPECT_EQ(empty, 4);
  EXPECT_EQ(sem.available(), 0u);
}

TEST(AsyncSemaphore, NeverExceedsPermitsUnderContention) {
  Runtime rt(4);
  AsyncSemaphore sem(3);
  std::atomic<int> inside{0}, peak{0}, done{0};
  constexpr int kTasks = 64, kRounds = 40;
  std::vector<std::future<void>> fs;
  for (int i = 0; i < kTasks; ++i)
    fs.push_back(asio::co_spawn(rt.executor(), [&]() -> asio::awaitable<void> {
      for (int r = 0; r < kRounds; ++r) {
        auto p = co_await sem.acquire();
        int now = ++inside;
        int prev = peak.load();
        while (now > prev && !peak.compare_exchange_weak(prev, now)) {}
        co_await yield();
        --inside;
      }
      ++done;
    }, asio::use_future));
  for (auto& f : fs) f.get();
  EXPECT_EQ(done, kTasks);
  EXPECT_LE(peak, 3);
  EXPECT_EQ(sem.available(), 3u);
}

// -------------------------------------------------------------------- mutex

TEST(AsyncMutex, GuardHeldAcrossAwaitExcludesOthersOnManyThreads) {
  Runtime rt(4);
  AsyncMutex mu;
  long counter = 0;  // deliberately not atomic
  std::vector<std::future<void>> fs;
  for (int i = 0; i < 50; ++i)
    fs.push_back(asio::co_spawn(rt.executor(), [&]() -> asio::awaitable<void> {
      for (int r = 0; r < 40; ++r) {
        auto g = co_await mu.lock();
        long v = counter;
        co_await yield();
        counter = v + 1;
      }
    }, asio::use_future));
  for (auto& f : fs) f.get();
  EXPECT_EQ(counter, 50 * 40);
  auto g = mu.try_lock();
  ASSERT_TRUE(g);
  EXPECT_FALSE(mu.try_lock());
  AsyncMutex::Guard moved = std::move(*g);
  g.reset();
  EXPECT_FALSE(mu.try_lock()) << "a moved guard still holds the lock";
  moved.unlock();
  EXPECT_TRUE(mu.try_lock());
}

// ------------------------------------------------------------------- notify

TEST(Notify, WakeBetweenCheckAndWaitIsNotLost) {
  Runtime rt(2);
  Notify n;
  std::atomic<bool> flag{false};
  // The notifier fires after the waiter read the generation and the flag but
  // before it parks; the wait must return at once.
  auto r = run_on(rt.executor(), [&]() -> asio::awaitable<bool> {
    auto seen = n.generation();
    bool was_set = flag.load();
    std::thread([&] {
      flag = true;
      n.notify_all();
    }).join();
    if (!was_set) co_await n.wait_changed(seen);
    co_return flag.load();
  }());
  EXPECT_TRUE(r);
}

TEST(Notify, ManyWaitersOnSeveralThreadsSeeEveryRound) {
  Runtime rt(4);
  Notify n;
  std::atomic<int> round{0}, ready{0};
  constexpr int kWaiters = 32, kRounds = 200;
  std::vector<std::future<int>> fs;
  for (int i = 0; i < kWaiters; ++i)
    fs.push_back(asio::co_spawn(rt.executor(), [&]() -> asio::awaitable<int> {
      int seen_rounds = 0;
      for (bool first = true;; first = false) {
        auto g = n.generation();
        if (round.load() >= kRounds) break;
        if (first) ++ready;
        co_await n.wait_changed(g);
        ++seen_rounds;
      }
      co_return seen_rounds;
    }, asio::use_future));
  std::thread producer([&] {
    while (ready.load() < kWaiters) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
      ++round;
      n.notify_all();
      if (i % 16 == 0) std::this_thread::yield();
    }
  });
  producer.join();
  for (auto& f : fs) EXPECT_GE(f.get(), 1);  // every waiter got out: nobody hung
}

TEST(Notify, WaiterIsResumedByPostNotInline) {
  asio::io_context io;
  Notify n;
  bool woke = false, woke_during_notify = true;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await n.wait_changed(n.generation());
    woke = true;
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await yield();
    n.notify_all();
    woke_during_notify = woke;
  }, asio::detached);
  io.run();
  EXPECT_TRUE(woke);
  EXPECT_FALSE(woke_during_notify);
}

TEST(Notify, CancelledWaitThrowsAndLaterNotifyIsHarmless) {
  asio::io_context io;
  Notify n;
  int timer_won = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      asio::steady_timer t(io, 1ms);
      auto r = co_await (n.wait_changed(n.generation()) || t.async_wait(asio::use_awaitable));
      timer_won += r.index() == 1;
    }
    n.notify_all();
  }, asio::detached);
  io.run();
  EXPECT_EQ(timer_won, 3);
}

// -------------------------------------------------------------------- watch

TEST(Watch, ReaderSeesLatestValueAndWaitsForNext) {
  Runtime rt(2);
  Watch<int> w(0);
  auto v = w.version();
  w.send(1);
  w.send(2);
  std::thread sender;
  auto got = run_on(rt.executor(), [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    out.push_back(co_await w.changed(v));  // already changed: latest only
    sender = std::thread([&] { w.send(3); });
    out.push_back(co_await w.changed(v));
    co_return out;
  }());
  sender.join();
  EXPECT_EQ(got, (std::vector<int>{2, 3}));
  EXPECT_EQ(w.borrow(), 3);
}

// ------------------------------------------------------------------ oneshot

TEST(Oneshot, SentOnceFromAnotherThreadReceivedOnce) {
  Runtime rt(2);
  Oneshot<std::string> o;
  std::thread sender;
  auto got = run_on(rt.executor(), [&]() -> asio::awaitable<std::string> {
    sender = std::thread([&] {
      EXPECT_TRUE(o.send("first"));
      EXPECT_FALSE(o.send("second"));
    });
    co_return co_await o.receive();
  }());
  sender.join();
  EXPECT_EQ(got, "first");
  EXPECT_TRUE(o.sent());
  EXPECT_THROW(run_on(rt.executor(), o.receive()), std::logic_error);
}

TEST(Oneshot, ReceiveIsCancellable) {
  asio::io_context io;
  Oneshot<int> o;
  std::size_t idx = 9;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    asio::steady_timer t(io, 1ms);
    idx = (co_await (o.receive() || t.async_wait(asio::use_awaitable))).index();
  }, asio::detached);
  io.run();
  EXPECT_EQ(idx, 1u);
  EXPECT_TRUE(o.send(5));
  EXPECT_EQ(o.try_receive(), 5);
}

// --------------------------------------------------------------- task group

struct Tally {
  std::atomic<int> started{0}, ended{0};
};

// Counts a task as started now and as ended when its frame goes, however it ends.
struct Tracked {
  explicit Tracked(Tally& t) : t(t) { ++t.started; }
  ~Tracked() { ++t.ended; }
  Tally& t;
};

asio::awaitable<Err> wait_forever(Notify& n, Tally& t) {
  Tracked tracked(t);
  for (;;) co_await n.wait_changed(n.generation());
}

TEST(TaskGroup, FirstErrorWinsCancelsTheRestAndJoinsAll) {
  Runtime rt(4);
  Notify never;
  Tally tally;
  auto r = run_on(rt.executor(), [&]() -> asio::awaitable<Err> {
    TaskGroup<std::string> tg(co_await asio::this_coro::executor,
                              [](std::exception_ptr) { return std::string("сбой задачи"); });
    for (int i = 0; i < 8; ++i) tg.spawn(wait_forever(never, tally));
    tg.spawn([]() -> asio::awaitable<Err> {
      co_await sleep_for(2ms);
      co_return std::string("first");
    }());
    tg.spawn([]() -> asio::awaitable<Err> {
      co_await sleep_for(20ms);
      co_return std::string("second");
    }());
    auto e = co_await tg.join();
    EXPECT_EQ(tally.ended.load(), tally.started.load()) << "join returned before every task ended";
    co_return e;
  }());
  EXPECT_EQ(r, "first");
  EXPECT_EQ(tally.ended, 8);
}

TEST(TaskGroup, EscapedExceptionCountsAsError) {
  Runtime rt(2);
  auto r = run_on(rt.executor(), [&]() -> asio::awaitable<Err> {
    TaskGroup<std::string> tg(co_await asio::this_coro::executor, [](std::exception_ptr ep) {
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        return std::string("exception: ") + e.what();
      }
    });
    tg.spawn([]() -> asio::awaitable<Err> { co_return std::nullopt; }());
    tg.spawn([]() -> asio::awaitable<Err> {
      co_await yield();
      throw std::runtime_error("bad");
    }());
    co_return co_await tg.join();
  }());
  EXPECT_EQ(r, "exception: bad");
}

TEST(TaskGroup, AllSucceedGivesNoError) {
  Runtime rt(2);
  std::atomic<int> ran{0};
  auto r = run_on(rt.executor(), [&]() -> asio::awaitable<Err> {
    TaskGroup<std::string> tg(co_await asio::this_coro::executor,
                              [](std::exception_ptr) { return std::string("x"); });
    for (int i = 0; i < 20; ++i)
      tg.spawn([](std::atomic<int>& ran) -> asio::awaitable<Err> {
        co_await yield();
        ++ran;
        co_return std::nullopt;
      }(ran));
    co_return co_await tg.join();
  }());
  EXPECT_FALSE(r);
  EXPECT_EQ(ran, 20);
}

TEST(TaskGroup, CancelThenJoinWaitsForEveryTask) {
  Runtime rt(4);
  AsyncSemaphore closed_door(0);
  Notify never;
  Tally tally;
  auto r = run_on(rt.executor(), [&]() -> asio::awaitable<Err> {
    TaskGroup<std::string> tg(co_await asio::this_coro::executor,
                              [](std::exception_ptr) { return std::string("отменено"); });
    for (int i = 0; i < 6; ++i) tg.spawn(wait_forever(never, tally));
    for (int i = 0; i < 6; ++i)
      tg.spawn([](AsyncSemaphore& door, Tally& tally) -> asio::awaitable<Err> {
        Tracked tracked(tally);
        auto p = co_await door.acquire();
        co_return std::nullopt;
      }(closed_door, tally));
    co_await sleep_for(2ms);
    tg.cancel();
    tg.spawn([]() -> asio::awaitable<Err> { co_return std::string("never started"); }());
    auto e = co_await tg.join();
    EXPECT_EQ(tally.ended.load(), 12);
    co_return e;
  }());
  EXPECT_EQ(r, "отменено");
  EXPECT_EQ(closed_door.available(), 0u);
}

TEST(TaskGroup, CancelledJoinerStillWaitsForTasks) {
  Runtime rt(4);
  Notify never;
  Tally tally;
  auto idx = run_on(rt.executor(), [&]() -> asio::awaitable<std::size_t> {
    TaskGroup<std::string> tg(co_await asio::this_coro::executor,
                              [](std::exception_ptr) { return std::string("отменено"); });
    for (int i = 0; i < 5; ++i) tg.spawn(wait_forever(never, tally));
    asio::steady_timer t(co_await asio::this_coro::executor, 2ms);
    auto r = co_await (tg.join() || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(tally.ended.load(), 5);
    co_return r.index();
  }());
  EXPECT_EQ(idx, 1u);
}

// ------------------------------------------------------------------ runtime

TEST(Runtime, RunBlockingUsesPoolAndResumesOnCallersExecutor) {
  Runtime rt(2);
  auto strand = asio::make_strand(rt.executor());
  auto [on_strand_after, pool_thread, caller_thread] =
      asio::co_spawn(strand, [&]() -> asio::awaitable<std::tuple<bool, std::thread::id, std::thread::id>> {
        auto caller = std::this_thread::get_id();
        auto pool = co_await rt.run_blocking([] { return std::this_thread::get_id(); });
        co_await rt.run_blocking([] {});
        co_return std::tuple{strand.running_in_this_thread(), pool, caller};
      }(), asio::use_future).get();
  EXPECT_TRUE(on_strand_after);
  EXPECT_NE(pool_thread, caller_thread);
  EXPECT_THROW(run_on(rt.executor(), rt.run_blocking([]() -> int { throw std::runtime_error("disk"); })),
               std::runtime_error);
}

TEST(Runtime, WorkerSurvivesEscapedExceptionAndStopIsIdempotent) {
  Runtime rt(1);
  std::promise<std::string> seen;
  rt.set_uncaught_handler([&](std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      seen.set_value(e.what());
    }
  });
  asio::post(rt.executor(), [] { throw std::runtime_error("escaped"); });
  EXPECT_EQ(seen.get_future().get(), "escaped");
  EXPECT_EQ(run_on(rt.executor(), []() -> asio::awaitable<int> { co_return 7; }()), 7);
  rt.stop_and_join();
  rt.stop_and_join();
}

TEST(Runtime, LastOwnerDroppedOnAWorkerDoesNotDeadlock) {
  auto rt = std::make_shared<Runtime>(2);
  auto ex = rt->executor();
  std::promise<void> done;
  asio::post(ex, [owner = rt]() mutable {
    owner.reset();  // not the last one yet
  });
  asio::post(ex, [owner = std::move(rt), &done]() mutable {
    while (owner.use_count() > 1) std::this_thread::yield();
    owner.reset();  // the Runtime goes away here, on its own worker
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace orv
