// AsyncSemaphore, AsyncFlag, Once, Locked and withDeadline under virtual time.
#include "DictationEngine/Support/AsyncFlag.h"
#include "DictationEngine/Support/AsyncSemaphore.h"
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/Support/Locked.h"
#include "DictationEngine/Support/Once.h"
#include "DictationEngine/Support/WithDeadline.h"
#include "Platform/fake/FakeScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <set>
#include <thread>

namespace {

// What one awaited call ended with: "ok", "ok:<value>", a failure code or "CancellationError".
template<typename T>
QString outcomeOf(const TaskHandle<T>& task)
{
    // `finishedValue` rethrows whatever the task failed with, and `failureCode` turns that into
    // the short code compared against below.
    if (!task.isFinished())
        return QStringLiteral("pending");
    try {
        if constexpr (std::is_void_v<T>) {
            task.finishedValue();
            return QStringLiteral("ok");
        } else {
            return QStringLiteral("ok:") + task.finishedValue();
        }
    } catch (...) {
        return failureCode(std::current_exception());
    }
}

// `start` is read from the scheduler during construction. Declaration order guarantees the
// scheduler already exists at that point.
class Primitives : public ::testing::Test {
protected:
    FakeScheduler scheduler;
    double start = scheduler.now();
    double elapsed() const { return scheduler.now() - start; }
};

} // namespace

// With two slots, the first two tasks acquire during the first drain and the third queues. A
// release while someone waits hands the slot straight to that waiter, so `available()` stays 0.
// Only a release with no waiters frees a slot.
TEST_F(Primitives, SemaphoreLetsTwoThroughThenHandsOverSlotsInOrder)
{
    AsyncSemaphore semaphore(scheduler, 2);
    std::vector<TaskHandle<void>> tasks;
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(TaskHandle<void>::spawn(scheduler, [&, i](CancellationToken token) -> QCoro::Task<void> {
            co_await semaphore.acquire(token);
            order.push_back(i);
        }));
    }
    scheduler.runPending();
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_EQ(semaphore.available(), 0);
    EXPECT_EQ(semaphore.waiting(), 1);

    semaphore.release();
    scheduler.runPending();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(semaphore.available(), 0) << "the slot is handed over, not freed";

    semaphore.release();
    EXPECT_EQ(semaphore.available(), 1);
}

// With no slots, all three queue in spawn order. Cancelling the middle one removes it from the
// queue without consuming a slot. The two releases then serve "first" and "last" in order.
TEST_F(Primitives, SemaphoreCancellingAMiddleWaiterKeepsTheOthersInOrder)
{
    AsyncSemaphore semaphore(scheduler, 0);
    std::vector<QString> served;
    auto waiter = [&](const char* name) {
        return TaskHandle<void>::spawn(scheduler, [&, name](CancellationToken token) -> QCoro::Task<void> {
            co_await semaphore.acquire(token);
            served.push_back(QString::fromLatin1(name));
        });
    };
    auto first = waiter("first");
    auto middle = waiter("middle");
    auto last = waiter("last");
    scheduler.runPending();

    middle.cancel();
    scheduler.runPending();
    EXPECT_EQ(outcomeOf(middle), QStringLiteral("CancellationError"));
    EXPECT_EQ(semaphore.waiting(), 2);
    EXPECT_EQ(semaphore.available(), 0) << "a cancelled waiter takes no slot";

    semaphore.release();
    semaphore.release();
    scheduler.runPending();
    EXPECT_EQ(served, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("last")}));
    EXPECT_EQ(semaphore.available(), 0);
}

// A task spawned with an already cancelled token fails in `acquire` and leaves the one slot free.
// Then the holder takes that slot at spawn and the waiter queues. The release hands the slot to
// the waiter before its cancellation is seen, so the waiter completes and keeps the slot.
TEST_F(Primitives, SemaphoreAcquireInCancelledTaskFailsAndServedWaiterKeepsItsSlot)
{
    AsyncSemaphore semaphore(scheduler, 1);
    CancellationToken cancelled;
    cancelled.cancel();
    auto refused = TaskHandle<void>::spawn(
        scheduler, [&](CancellationToken token) -> QCoro::Task<void> { co_await semaphore.acquire(token); }, cancelled);
    scheduler.runPending();
    EXPECT_EQ(outcomeOf(refused), QStringLiteral("CancellationError"));
    EXPECT_EQ(semaphore.available(), 1);

    auto holder = TaskHandle<void>::spawn(scheduler, [&](CancellationToken t) -> QCoro::Task<void> { co_await semaphore.acquire(t); });
    auto waiter = TaskHandle<void>::spawn(scheduler, [&](CancellationToken t) -> QCoro::Task<void> { co_await semaphore.acquire(t); });
    semaphore.release(); // serves the waiter...
    waiter.cancel();     // ...before its cancellation is processed
    scheduler.runPending();
    EXPECT_EQ(outcomeOf(waiter), QStringLiteral("ok"));
    EXPECT_EQ(semaphore.available(), 0);
}

// Setting the flag twice resumes each of the two waiters exactly once. Because the flag stays set,
// a later wait returns at spawn, with no drain, even for a cancelled task. Advancing past the 10 s
// timeouts neither resumes anyone again nor leaves timers behind.
TEST_F(Primitives, FlagSetResumesEveryWaiterOnceAndLaterWaitsReturnAtOnce)
{
    AsyncFlag flag(scheduler);
    int resumed = 0;
    auto waiter = [&] {
        return TaskHandle<void>::spawn(scheduler, [&](CancellationToken token) -> QCoro::Task<void> {
            co_await flag.wait(10, token);
            ++resumed;
        });
    };
    auto a = waiter();
    auto b = waiter();
    flag.set();
    flag.set();
    scheduler.runPending();
    EXPECT_EQ(resumed, 2);

    CancellationToken cancelled;
    cancelled.cancel();
    auto late = TaskHandle<void>::spawn(
        scheduler, [&](CancellationToken token) -> QCoro::Task<void> { co_await flag.wait(0, token); }, cancelled);
    EXPECT_EQ(outcomeOf(late), QStringLiteral("ok")) << "a set flag answers even a cancelled task";
    scheduler.advance(20);
    EXPECT_EQ(resumed, 2);
    EXPECT_EQ(scheduler.pendingTimers(), 0) << "timeouts of resumed waiters are stopped";
}

// A fresh flag and task for each value: a zero, negative or NaN timeout fails the wait with
// "timeout" on the first drain and leaves the flag unset.
TEST_F(Primitives, FlagTimeoutsOfZeroNegativeAndNaNFireAtOnce)
{
    for (double timeout : {0.0, -3.0, std::nan("")}) {
        AsyncFlag flag(scheduler);
        auto task = TaskHandle<void>::spawn(scheduler, [&flag, timeout](CancellationToken token) -> QCoro::Task<void> {
            co_await flag.wait(timeout, token);
        });
        scheduler.runPending();
        EXPECT_EQ(outcomeOf(task), QStringLiteral("timeout")) << "timeout " << timeout;
        EXPECT_FALSE(flag.isSet());
    }
}

// The 1 s wait is still pending at 0.999 s and has timed out by 1.001 s. Cancelling one 5 s waiter
// ends only that one. The other is still pending and completes "ok" when the flag is set.
TEST_F(Primitives, FlagTimeoutOrCancellationEndsOnlyThatWaiter)
{
    AsyncFlag flag(scheduler);
    auto shortWait = TaskHandle<void>::spawn(scheduler, [&](CancellationToken t) -> QCoro::Task<void> { co_await flag.wait(1, t); });
    auto cancelledWait = TaskHandle<void>::spawn(scheduler, [&](CancellationToken t) -> QCoro::Task<void> { co_await flag.wait(5, t); });
    auto longWait = TaskHandle<void>::spawn(scheduler, [&](CancellationToken t) -> QCoro::Task<void> { co_await flag.wait(5, t); });

    scheduler.advance(0.999);
    EXPECT_EQ(outcomeOf(shortWait), QStringLiteral("pending"));
    scheduler.advance(0.002);
    EXPECT_EQ(outcomeOf(shortWait), QStringLiteral("timeout"));
    cancelledWait.cancel();
    scheduler.runPending();
    EXPECT_EQ(outcomeOf(cancelledWait), QStringLiteral("CancellationError"));
    EXPECT_EQ(outcomeOf(longWait), QStringLiteral("pending"));

    flag.set();
    scheduler.runPending();
    EXPECT_EQ(outcomeOf(longWait), QStringLiteral("ok"));
}

// The flag is destroyed while the waiter's 1 s timeout is still scheduled. Advancing 2 s leaves
// the task pending and does not fail it.
TEST_F(Primitives, FlagFreedWhileATimeoutIsPendingIsHarmless)
{
    auto flag = std::make_unique<AsyncFlag>(scheduler);
    auto task = TaskHandle<void>::spawn(scheduler, [&](CancellationToken t) -> QCoro::Task<void> { co_await flag->wait(1, t); });
    flag.reset();
    scheduler.advance(2);
    EXPECT_EQ(outcomeOf(task), QStringLiteral("pending"));
}

namespace {

// One race: `seconds` is the deadline and `grace` the extra time if `shouldExtend` says yes.
// `decidedAt` is when the call should end, and `extendAsked` how often `shouldExtend` is called.
struct DeadlineCase {
    const char* name;
    double seconds;
    double grace;
    bool extend;
    double operationTakes;  // seconds; < 0 means the operation fails at once
    bool operationHonoursCancellation;
    QString expected;       // outcome
    double decidedAt;       // seconds after the call
    int extendAsked;
};

} // namespace

// Traced from the table: with deadline 0.7 and grace 0.35, an extended call may run until 1.05. An
// operation taking 0.9 then wins at 0.9. Without extension the call times out at 0.7. An operation
// ignoring cancellation is cut off at 1.05. An immediate failure ends at 0 without asking, and so
// do a grace of 0 (timeout at 1.0) and an operation done by 0.2.
TEST_F(Primitives, DeadlineRaceTable)
{
    const std::vector<DeadlineCase> cases = {
        {"extended, operation wins", 0.7, 0.35, true, 0.9, true, QStringLiteral("ok:value"), 0.9, 1},
        {"not extended, times out", 0.7, 0.35, false, 0.9, false, QStringLiteral("timeout"), 0.7, 1},
        {"ignores cancellation, ends at deadline plus grace", 0.7, 0.35, true, 5.0, false, QStringLiteral("timeout"), 1.05, 1},
        {"fails at once", 0.7, 0.35, true, -1, true, QStringLiteral("rewrite_failed"), 0.0, 0},
        {"no grace never asks", 1.0, 0.0, true, 3.0, true, QStringLiteral("timeout"), 1.0, 0},
        {"quick operation", 1.0, 0.5, true, 0.2, true, QStringLiteral("ok:value"), 0.2, 0},
    };
    for (const DeadlineCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> asked{0};
        bool operationCancelled = false;
        bool operationFinished = false;
        auto call = TaskHandle<QString>::spawn(scheduler, [&, c](CancellationToken caller) -> QCoro::Task<QString> {
            // Named before the co_await: g++ 12 destroys temporaries made inside one twice.
            std::function<bool()> shouldExtend = [&] {
                ++asked;
                return c.extend;
            };
            std::function<QCoro::Task<QString>(CancellationToken)> operation
                = [&, c](CancellationToken token) -> QCoro::Task<QString> {
                // A negative duration throws before any suspension, so the failure is the call's
                // outcome at time 0.
                if (c.operationTakes < 0)
                    throw FailureCode(QStringLiteral("rewrite_failed"));
                // An operation that ignores cancellation sleeps on a token of its own.
                const CancellationToken sleepToken = c.operationHonoursCancellation ? token : CancellationToken();
                co_await sleepFor(scheduler, c.operationTakes, sleepToken);
                // Records whether `withDeadline` had cancelled the operation's own token by the
                // time the sleep ended.
                operationCancelled = token.isCancelled();
                operationFinished = true;
                co_return QStringLiteral("value");
            };
            co_return co_await withDeadline<QString>(scheduler, c.seconds, c.grace, shouldExtend, operation, caller);
        });

        // Decided within a millisecond of the expected moment, not before.
        if (c.decidedAt > 0) {
            // Stops 1 ms short of the expected moment; the next advance lands 1 ms past it.
            scheduler.advance(c.decidedAt - 0.001);
            EXPECT_FALSE(call.isFinished());
        }
        scheduler.advance(0.002);
        ASSERT_TRUE(call.isFinished());
        EXPECT_EQ(outcomeOf(call), c.expected);
        EXPECT_EQ(asked.load(), c.extendAsked);

        // Whatever the loser delivers later is dropped.
        scheduler.advance(10);
        EXPECT_EQ(outcomeOf(call), c.expected);
        // In both such timeout cases the operation still finishes during the extra 10 s. Its token
        // shows the cancellation sent when the deadline won.
        if (c.expected == QStringLiteral("timeout") && !c.operationHonoursCancellation) {
            EXPECT_TRUE(operationFinished);
            EXPECT_TRUE(operationCancelled);
        }
        // No deadline, grace or operation timer may outlive the race.
        EXPECT_EQ(scheduler.pendingTimers(), 0);
    }
}

TEST_F(Primitives, DeadlineCallerCancellation)
{
    // Cancelled while waiting: both tasks are cancelled.
    CancellationToken operationToken;
    // The operation keeps its token so the test can check that the caller's cancellation reached
    // it.
    auto call = TaskHandle<QString>::spawn(scheduler, [&](CancellationToken caller) -> QCoro::Task<QString> {
        std::function<QCoro::Task<QString>(CancellationToken)> operation
            = [&](CancellationToken token) -> QCoro::Task<QString> {
            operationToken = token;
            co_await sleepFor(scheduler, 3, token);
            co_return QStringLiteral("late");
        };
        // No grace and an empty `shouldExtend`, so only the 5 s deadline and the caller's token
        // can end the wait.
        co_return co_await withDeadline<QString>(scheduler, 5, 0, {}, operation, caller);
    });
    // Cancelled at 1 s, before both the 3 s sleep and the 5 s deadline.
    scheduler.advance(1);
    call.cancel();
    scheduler.runPending();
    EXPECT_EQ(outcomeOf(call), QStringLiteral("CancellationError"));
    EXPECT_TRUE(operationToken.isCancelled());
    EXPECT_EQ(scheduler.pendingTimers(), 0);

    // Already cancelled: fails at once, the operation is entered already cancelled.
    CancellationToken cancelled;
    cancelled.cancel();
    bool enteredCancelled = false;
    // The caller's token is cancelled before spawn. The operation still runs, already cancelled,
    // and its value is discarded in favour of the cancellation.
    auto early = TaskHandle<QString>::spawn(
        scheduler,
        [&](CancellationToken caller) -> QCoro::Task<QString> {
            std::function<bool()> shouldExtend = [] { return true; };
            std::function<QCoro::Task<QString>(CancellationToken)> operation
                = [&](CancellationToken token) -> QCoro::Task<QString> {
                enteredCancelled = token.isCancelled();
                co_return QStringLiteral("dropped");
            };
            co_return co_await withDeadline<QString>(scheduler, 5, 1, shouldExtend, operation, caller);
        },
        cancelled);
    scheduler.runPending();
    EXPECT_EQ(outcomeOf(early), QStringLiteral("CancellationError"));
    EXPECT_TRUE(enteredCancelled);
}

// Each of 50 rounds releases 8 threads through a barrier at once to make the claims contend.
// Exactly one claim succeeds, and a claim after that still fails.
TEST(Once, ExactlyOneOfManyThreadsClaims)
{
    for (int round = 0; round < 50; ++round) {
        Once once;
        std::atomic<int> winners{0};
        std::barrier gate(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                gate.arrive_and_wait();
                if (once.claim())
                    ++winners;
            });
        }
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(winners.load(), 1);
        EXPECT_FALSE(once.claim());
    }
}

// Four writers insert disjoint ranges, t*1000+i, covering 0..3999. Finding all 4000 values shows
// no guarded insert was lost.
TEST(Locked, GuardsReadsAndWritesAcrossThreads)
{
    Locked<std::set<qint64>> buttons;
    std::vector<std::thread> writers;
    for (qint64 t = 0; t < 4; ++t) {
        writers.emplace_back([&buttons, t] {
            for (qint64 i = 0; i < 1000; ++i)
                buttons.withLock([&](std::set<qint64>& set) { set.insert(t * 1000 + i); });
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(buttons.withLock([](std::set<qint64>& set) { return set.size(); }), 4000u);
}
