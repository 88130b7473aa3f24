/*
 * Checks that the GLib-backed stall probe measures how long the event loop was kept from waiting,
 * that it adds no wake-ups to an idle loop, and that the stall reporter logs on a schedule. The
 * probe tests block a real QEventLoop by sleeping inside queued work. The reporter test uses a
 * fake scheduler and a fake probe, and reads what the reporter logged from a captured log sink.
 */
#include "Platform/StallReporter.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeStallProbe.h"
#include "Platform/fake/TestLogSink.h"
#include "Platform/linux/GlibStallProbe.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs the loop until `work` has run, then once more round.
void runOnLoop(const std::function<void()>& work)
{
    QEventLoop loop;
    // The quit is queued behind the work rather than called directly, so the loop takes one more
    // turn after the work returns and the turn that held the work is closed before exec returns.
    QTimer::singleShot(0, &loop, [&] {
        work();
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    loop.exec();
}

void block(int milliseconds)
{
    // Sleeping keeps the thread from processing events and from waiting in the dispatcher, which
    // is what a stall is to the probe.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace

TEST(GlibStallProbeTest, MeasuresHowLongTheLoopWasKeptFromWaiting)
{
    GlibStallProbe probe;
    if (!probe.isAvailable())
        GTEST_SKIP() << "the event loop is not GLib's";
    // A warm-up run followed by a reset keeps the setup turns out of the figures that are checked
    // below.
    runOnLoop([] {});
    probe.reset();

    runOnLoop([] { block(30); });
    StallFigures figures = probe.figures();
    EXPECT_GE(figures.longestMs, 30.0);
    EXPECT_LT(figures.longestMs, 50.0);
    // A 30 ms block exceeds the 16 ms threshold but not the 50 ms one.
    EXPECT_EQ(figures.over16, 1);
    EXPECT_EQ(figures.over50, 0);

    runOnLoop([] { block(70); });
    figures = probe.figures();
    EXPECT_GE(figures.longestMs, 70.0);
    // The figures accumulate without a reset: 30 ms and 70 ms are both over 16 (count 2), and only
    // 70 ms is over 50 (count 1).
    EXPECT_EQ(figures.over16, 2);
    EXPECT_EQ(figures.over50, 1);

    // A nested loop that waits is no stall: the wait itself is not counted.
    probe.reset();
    runOnLoop([] {
        QEventLoop nested;
        QTimer::singleShot(80, &nested, &QEventLoop::quit);
        nested.exec();
    });
    EXPECT_LT(probe.figures().longestMs, 16.0);
    EXPECT_EQ(probe.figures().over16, 0);
}

TEST(GlibStallProbeTest, AnIdleLoopIsNotWokenByTheProbe)
{
    GlibStallProbe probe;
    int turns = 0;
    QEventLoop loop;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    // Every loop turn emits aboutToBlock or passes the probe's hooks; an idle 300 ms
    // should take a handful of turns, not one per few milliseconds.
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, [&] { ++turns; });
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    // Fewer than 10 aboutToBlock signals in 300 ms shows that the probe schedules no periodic
    // timer of its own.
    EXPECT_LT(turns, 10);
    EXPECT_LT(probe.figures().over16, 1);
}

TEST(StallReporterTest, LogsOnceAMinuteOnlyAfterASevereStallAndAlwaysWhenAsked)
{
    FakeScheduler scheduler;
    FakeStallProbe probe;
    const auto log = TestLogSink::install();
    StallReporter reporter(scheduler, probe, Logger(QStringLiteral("app")));
    reporter.start();

    // The fields are longest milliseconds, count over 16 ms and count over 50 ms, matching the log
    // line below; with no stall over 50 ms the interval passes without a log line.
    probe.setFigures({ 20.0, 3, 0 });
    scheduler.advance(StallReporter::intervalSeconds);
    EXPECT_TRUE(log->lines(QStringLiteral("app")).isEmpty());

    probe.setFigures({ 72.5, 4, 1 });
    scheduler.advance(StallReporter::intervalSeconds);
    EXPECT_EQ(log->lines(QStringLiteral("app")),
              QStringList { QStringLiteral("main_thread_stall longest_ms=72.5 count_16=4 count_50=1") });
    // The figures are unchanged since the last line, so the next interval adds nothing.
    scheduler.advance(StallReporter::intervalSeconds); // nothing new
    EXPECT_EQ(log->lines(QStringLiteral("app")).size(), 1);

    // reportNow logs even though nothing is new.
    reporter.reportNow();
    EXPECT_EQ(log->lines(QStringLiteral("app")).size(), 2);

    // When the probe reports itself unavailable, even reportNow writes nothing.
    probe.setAvailable(false);
    reporter.reportNow();
    EXPECT_EQ(log->lines(QStringLiteral("app")).size(), 2);
}
