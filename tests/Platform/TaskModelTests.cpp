// The task model: cancellation tokens, cancellable sleeps, task handles and schedulers.
#include "Platform/CancellableSleep.h"
#include "Platform/CancellationError.h"
#include "Platform/QtScheduler.h"
#include "Platform/SystemClock.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"
#include "support/TestEnvironment.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

TEST(CancellationToken, HandlersRunOnceAndAtOnceWhenRegisteredLate)
{
    CancellationToken token;
    int early = 0;
    int removed = 0;
    token.onCancel([&] { ++early; });
    const auto id = token.onCancel([&] { ++removed; });
    // The removed handler never runs, though it was registered.
    token.removeHandler(id);

    token.cancel();
    // A second cancel runs no handler again.
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(early, 1);
    EXPECT_EQ(removed, 0);

    int late = 0;
    // Registering on a cancelled token runs the handler at once and returns id 0.
    EXPECT_EQ(token.onCancel([&] { ++late; }), 0u);
    EXPECT_EQ(late, 1) << "a handler registered on a cancelled token runs at once";
    EXPECT_THROW(token.throwIfCancelled(), CancellationError);
}

TEST(CancellableSleep, CompletesAfterItsDurationOrEndsEarlyWhenCancelled)
{
    FakeScheduler scheduler;
    // Each call spawns a task that sleeps on the fake scheduler with the token the task was given.
    auto sleeper = [&scheduler](double seconds) {
        return TaskHandle<void>::spawn(scheduler, [&scheduler, seconds](CancellationToken token) -> QCoro::Task<void> {
            co_await sleepFor(scheduler, seconds, token);
        });
    };

    auto full = sleeper(2.0);
    auto cut = sleeper(2.0);
    scheduler.advance(1.0);
    EXPECT_FALSE(full.isFinished());
    cut.cancel();
    // runPending lets the cancelled task resume without moving the clock.
    scheduler.runPending();
    ASSERT_TRUE(cut.isFinished());
    EXPECT_THROW(cut.finishedValue(), CancellationError);
    EXPECT_EQ(scheduler.pendingTimers(), 1) << "the cancelled sleep's timer is stopped";

    scheduler.advance(0.999);
    EXPECT_FALSE(full.isFinished());
    // 1.0 + 0.999 = 1.999 s is short of 2 s; another 0.002 s passes the due time.
    scheduler.advance(0.002);
    ASSERT_TRUE(full.isFinished());
    EXPECT_NO_THROW(full.finishedValue());
}

TEST(CancellableSleep, AlreadyCancelledTokenFailsWithoutSleeping)
{
    FakeScheduler scheduler;
    CancellationToken cancelled;
    cancelled.cancel();
    // The third argument hands the task an already-cancelled token, so the sleep fails before it
    // creates a timer.
    auto task = TaskHandle<void>::spawn(
        scheduler,
        [&scheduler](CancellationToken token) -> QCoro::Task<void> { co_await sleepFor(scheduler, 5, token); },
        cancelled);
    scheduler.runPending();
    ASSERT_TRUE(task.isFinished());
    EXPECT_THROW(task.finishedValue(), CancellationError);
    EXPECT_EQ(scheduler.pendingTimers(), 0);
}

TEST(TaskHandle, ResultCanBeAwaitedByManyAndCarriesErrors)
{
    FakeScheduler scheduler;
    auto producer = TaskHandle<int>::spawn(scheduler, [&scheduler](CancellationToken token) -> QCoro::Task<int> {
        co_await sleepFor(scheduler, 1, token);
        co_return 42;
    });
    std::vector<int> seen;
    auto consumer = [&] {
        return TaskHandle<void>::spawn(scheduler, [&](CancellationToken) -> QCoro::Task<void> {
            seen.push_back(co_await producer.result());
        });
    };
    auto first = consumer();
    auto second = consumer();
    // Both consumers suspended on the result, and both resume when the producer returns 42 at 1 s.
    scheduler.advance(1);
    EXPECT_EQ(seen, (std::vector<int>{42, 42}));
    auto late = consumer();
    scheduler.runPending();
    EXPECT_EQ(seen.size(), 3u) << "awaiting a finished task answers at once";

    auto failing = TaskHandle<int>::spawn(scheduler, [](CancellationToken) -> QCoro::Task<int> {
        throw std::runtime_error("boom");
        co_return 0;
    });
    // No runPending is needed: the body throws before its first suspension, so spawn already holds
    // the failure.
    ASSERT_TRUE(failing.isFinished());
    EXPECT_THROW(failing.finishedValue(), std::runtime_error);
}

TEST(FakeScheduler, FiresTimersInTimeOrderWithTheClockAtEachDueTime)
{
    FakeScheduler scheduler;
    const double start = scheduler.now();
    std::vector<std::pair<QString, double>> fired;
    auto record = [&](const char* name) {
        return [&, name] { fired.emplace_back(QString::fromLatin1(name), scheduler.now() - start); };
    };
    scheduler.after(0.5, record("b"));
    scheduler.after(0.2, record("a"));
    scheduler.after(0.5, record("c")); // same time: order scheduled
    const auto cancelled = scheduler.after(0.3, record("never"));
    scheduler.cancel(cancelled);
    int ticks = 0;
    Scheduler::TimerId repeating = 0;
    // The repeating timer fires at 0.25, 0.5 and 0.75 s and cancels itself on the third tick.
    repeating = scheduler.every(0.25, [&] {
        if (++ticks == 3)
            scheduler.cancel(repeating);
    });
    // NaN and negative delays clamp to zero, so these two fire first, in the order they were
    // scheduled.
    scheduler.after(std::nan(""), record("nan"));
    scheduler.after(-4, record("negative"));

    scheduler.advance(2.0);
    // Five recorded timers fire: the cancelled one never does, and the repeating one records
    // nothing.
    ASSERT_EQ(fired.size(), 5u);
    EXPECT_EQ(fired[0].first, QStringLiteral("nan"));
    EXPECT_EQ(fired[1].first, QStringLiteral("negative"));
    EXPECT_EQ(fired[2].first, QStringLiteral("a"));
    EXPECT_NEAR(fired[2].second, 0.2, 1e-9);
    EXPECT_EQ(fired[3].first, QStringLiteral("b"));
    EXPECT_EQ(fired[4].first, QStringLiteral("c"));
    EXPECT_EQ(ticks, 3);
    EXPECT_NEAR(scheduler.now() - start, 2.0, 1e-9);
    EXPECT_EQ(scheduler.pendingTimers(), 0);
}

TEST(Scheduler, ClampsDurations)
{
    // 0.7 s is 700,000,000 ns.
    EXPECT_EQ(Scheduler::clampedNanoseconds(0.7), 700'000'000);
    EXPECT_EQ(Scheduler::clampedNanoseconds(-1), 0);
    EXPECT_EQ(Scheduler::clampedNanoseconds(std::nan("")), 0);
    EXPECT_EQ(Scheduler::clampedNanoseconds(1.9999999999), 1'999'999'999) << "truncated toward zero";
    // Infinity saturates to the largest int64 rather than overflowing.
    EXPECT_EQ(Scheduler::clampedNanoseconds(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::int64_t>::max());
}

TEST(QtScheduler, RunsTimersAndWorkPostedFromOtherThreadsOnItsOwnThread)
{
    QtScheduler scheduler(SystemClock::shared());
    bool timerFired = false;
    bool cancelledFired = false;
    scheduler.after(0.01, [&] { timerFired = true; });
    scheduler.cancel(scheduler.after(0.01, [&] { cancelledFired = true; }));

    std::atomic<QThread*> ranOn{nullptr};
    // post is called from a worker thread, but the work must run on the thread that owns the
    // scheduler.
    QThread* worker = QThread::create([&] { scheduler.post([&] { ranOn = QThread::currentThread(); }); });
    worker->start();
    worker->wait();
    delete worker;

    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return timerFired && ranOn.load() != nullptr; }));
    EXPECT_EQ(ranOn.load(), QThread::currentThread());
    // The predicate never holds, so this only waits a while longer, giving the cancelled 10 ms
    // timer time to have fired if it was still pending.
    TestEnvironment::waitUntil([] { return false; }, 30);
    EXPECT_FALSE(cancelledFired);
}
