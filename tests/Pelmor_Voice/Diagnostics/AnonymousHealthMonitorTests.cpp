// The health monitor feeding "crash" and "hang" into real anonymous statistics: the crash
// scan over a folder of reports on a fake clock, and the watchdog against a main thread
// that is really blocked, with short ticks.
#include "Pelmor_Voice/AnonymousHealthMonitor.h"
#include "Pelmor_Voice/AnonymousStats.h"
#include "Platform/Defaults.h"
#include "Platform/SystemClock.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSessionEvents.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// The bundle identifier a report must carry to be counted; the skip cases swap in another
// identifier to show that reports from other apps are ignored.
const QString ourIdentifier = QStringLiteral("ca.pelmorable.pelmor-voice");
// The fixed time the fake monitor clock reports; scan tests place report times and markers
// relative to it, and a first scan writes this value as the marker.
const QDateTime launchTime = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

// Builds a two-part report: a first JSON line with the app name, then a JSON object whose
// bundleInfo carries the given identifier and a SIGSEGV exception.
QByteArray reportOf(const QString& identifier)
{
    return "{\"app_name\":\"Pelmor Roduv\"}\n{\"bundleInfo\":{\"CFBundleIdentifier\":\"" + identifier.toUtf8()
        + "\"},\"exception\":{\"type\":\"SEGV_MAPERR\",\"signal\":\"SIGSEGV\"}}";
}

// Statistics that keep what they would send, a folder of reports and a monitor over them.
struct MonitorRig {
    // By default the monitor sees the shared fake clock set to launchTime, and WatchdogRig passes
    // the real clock instead. The statistics URL is a fixed invalid host, and the sender only
    // records each body's error_code, so nothing leaves the process. Members initialise in
    // declaration order, so folder exists before defaults takes its path.
    explicit MonitorRig(const Clock& monitorClock = fakeClockFor(launchTime))
        : defaults(folder.filePath(QStringLiteral("settings.json")))
        , stats(AnonymousStats::collaboratorsOver(
              defaults, [] { return std::optional<QUrl>(QUrl(QStringLiteral("https://stats.invalid/v1"))); },
              statsClock, [this](const QNetworkRequest&, const QByteArray& body) {
                  // Each statistic sent becomes one entry here; the tests compare this list
                  // against "crash" or "hang".
                  sentCodes.append(QJsonDocument::fromJson(body).object().value("error_code").toString());
              }))
        , clock(monitorClock)
    {
        // Statistics start on so the scan and the watchdog run; tests that need them off switch
        // the choice afterwards.
        AnonymousStats::setUserChoice(true, defaults);
        // The reports folder exists by default; one test removes it to show that disabled
        // statistics create nothing.
        QDir().mkpath(reportsFolder());
    }

    // A single static FakeClock serves every rig and is reset on each call: uptime goes to zero
    // and the wall clock to the given time. It must be static because the rig keeps only a
    // reference to it.
    static const FakeClock& fakeClockFor(const QDateTime& now)
    {
        static FakeClock clock;
        clock.setUptime(0);
        clock.setWallClockBase(now);
        return clock;
    }

    QString reportsFolder() const { return folder.filePath(QStringLiteral("CrashReports")); }
    // The marker holds the seconds since the epoch up to which crash reports have been counted; a
    // first scan creates its Diagnostics/anonymous folder.
    QString markerPath() const { return folder.filePath(QStringLiteral("Diagnostics/anonymous/anon-crash-since")); }

    // This is rebuilt for each monitor, so tickInterval and hangThresholdSeconds only take effect
    // if they are changed before makeMonitor.
    AnonymousHealthMonitor::Settings settings() const
    {
        return {
            .reportsFolder = reportsFolder(),
            .markerPath = markerPath(),
            .displayName = QStringLiteral("Pelmor Roduv"),
            .bundleIdentifier = ourIdentifier,
            .tickInterval = tickInterval,
            .hangThresholdSeconds = hangThresholdSeconds,
        };
    }

    std::unique_ptr<AnonymousHealthMonitor> makeMonitor()
    {
        // statisticsEnabled rereads the stored choice on every call, so turning statistics off
        // after start is still seen; recordError goes to the real AnonymousStats, whose sender
        // fills sentCodes.
        return std::make_unique<AnonymousHealthMonitor>(
            settings(), AnonymousHealthMonitor::Collaborators {
                            .statisticsEnabled = [this] { return AnonymousStats::enabledSetting(defaults); },
                            .recordError = [this](const QString& code, bool localMode) { stats.recordError(code, localMode); },
                            .clock = clock,
                            .sessionEvents = &sessionEvents,
                        });
    }

    // Runs one launch's scan to the end, statistics calls included.
    void launch()
    {
        // The monitor is destroyed when this call returns, so each launch() stands for one process
        // run; only the marker file carries state to the next launch.
        auto monitor = makeMonitor();
        monitor->start([] { return false; });
        QFuture<bool> scan = monitor->scanFinished();
        // Waiting on the future finishes only the scan; processEvents then delivers the statistics
        // call to this thread before the test reads sentCodes.
        scan.waitForFinished();
        QCoreApplication::processEvents();
    }

    void writeReport(const QString& name, const QByteArray& bytes, const QDateTime& modified)
    {
        QFile file(reportsFolder() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.flush(); // a later flush would set the time again
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    void writeMarker(const QDateTime& since)
    {
        // The marker's folder may not exist yet, because no scan has run in this rig.
        QDir().mkpath(QFileInfo(markerPath()).absolutePath());
        QFile file(markerPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // This uses the monitor's own markerText, so the file has the format parseMarker reads;
        // the value is in whole seconds.
        file.write(AnonymousHealthMonitor::markerText(double(since.toSecsSinceEpoch())).toUtf8());
    }

    // Returns nullopt when there is no marker file; otherwise returns whatever parseMarker makes
    // of its contents.
    std::optional<double> marker() const
    {
        QFile file(markerPath());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return AnonymousHealthMonitor::parseMarker(file.readAll());
    }

    // Each rig gets a fresh temporary folder, which QTemporaryDir deletes along with its contents
    // when the rig is destroyed.
    QTemporaryDir folder;
    Defaults defaults;
    FakeClock statsClock;
    AnonymousStats stats;
    QStringList sentCodes;
    // This must refer to a clock that outlives the rig: either the static fake or
    // SystemClock::shared().
    const Clock& clock;
    FakeSessionEvents sessionEvents;
    // These are the scan tests' values; WatchdogRig shortens them to 40 ms and 0.3 s before making
    // its monitor.
    std::chrono::milliseconds tickInterval = 5000ms;
    double hangThresholdSeconds = 9.0;
};

// Gives whole seconds, the unit of both the markers written here and the report times set through
// QDateTime.
double secondsOf(const QDateTime& time) { return double(time.toSecsSinceEpoch()); }

// With no marker, the first scan only records launchTime as its starting point, so a report from a
// day earlier is not counted. The test also checks owner-only permissions: 0600 on the marker file
// and 0700 on its folder.
TEST(AnonymousHealthMonitorScan, FirstScanWritesTheMarkerWithNowAndCountsNothing)
{
    MonitorRig rig;
    rig.writeReport(QStringLiteral("Pelmor Roduv-a.ips"), reportOf(ourIdentifier), launchTime.addDays(-1));
    rig.launch();
    EXPECT_TRUE(rig.sentCodes.isEmpty());
    EXPECT_EQ(rig.marker(), secondsOf(launchTime));

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(rig.markerPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(rig.markerPath()).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// With the marker three days back, both reports (30 h and 26 h old) are newer, yet only one
// "crash" is sent. The marker moves to the newer report's time, so the second launch finds nothing
// after it.
TEST(AnonymousHealthMonitorScan, TwoNewReportsCountAsOneCrashOnce)
{
    MonitorRig rig;
    rig.writeMarker(launchTime.addDays(-3));
    const QDateTime older = launchTime.addSecs(-30 * 3600);
    const QDateTime newer = launchTime.addSecs(-26 * 3600);
    rig.writeReport(QStringLiteral("Pelmor Roduv-1.ips"), reportOf(ourIdentifier), older);
    rig.writeReport(QStringLiteral("Pelmor Roduv-2.ips"), reportOf(ourIdentifier), newer);

    rig.launch();
    EXPECT_EQ(rig.sentCodes, QStringList { QStringLiteral("crash") });
    EXPECT_EQ(rig.marker(), secondsOf(newer));

    rig.launch();
    EXPECT_EQ(rig.sentCodes.size(), 1) << "the next launch counts neither again";
    EXPECT_EQ(rig.marker(), secondsOf(newer));
}

// One skip case: a label for test output, a file name, the report bytes, and how many seconds
// before launchTime the report was modified.
struct SkippedReport {
    const char* name;
    const char* fileName;
    QByteArray bytes;
    qint64 ageSeconds;
};

// gtest prints the label instead of the report bytes when a case fails.
void PrintTo(const SkippedReport& c, std::ostream* out) { *out << c.name; }

class AnonymousHealthMonitorSkips : public testing::TestWithParam<SkippedReport> { };

// The marker is ten days back, so every report is newer than it; only the case's own flaw may
// exclude the report, and the marker must stay where it was.
TEST_P(AnonymousHealthMonitorSkips, NeitherCountsNorMovesTheMarker)
{
    const SkippedReport& c = GetParam();
    MonitorRig rig;
    const QDateTime since = launchTime.addDays(-10);
    rig.writeMarker(since);
    rig.writeReport(QLatin1String(c.fileName), c.bytes, launchTime.addSecs(-c.ageSeconds));
    rig.launch();
    EXPECT_TRUE(rig.sentCodes.isEmpty());
    EXPECT_EQ(rig.marker(), secondsOf(since));
}

// size must be at least report.size(); the added bytes are trailing spaces after the JSON.
QByteArray paddedTo(QByteArray report, qsizetype size)
{
    report.append(QByteArray(size - report.size(), ' '));
    return report;
}

// The five cases are: 8 days old (past a 7-day window), exactly 2,000,000 bytes, a name without
// the "Pelmor Roduv" prefix, a name not ending in ".ips", and another app's identifier. Cases are
// named case0 to case4 because the labels hold spaces and commas.
INSTANTIATE_TEST_SUITE_P(
    Reports, AnonymousHealthMonitorSkips,
    testing::Values(
        SkippedReport { "older than 7 days", "Pelmor Roduv-old.ips", reportOf(ourIdentifier), 8 * 24 * 3600 },
        SkippedReport { "2,000,000 bytes", "Pelmor Roduv-big.ips", paddedTo(reportOf(ourIdentifier), 2'000'000), 3600 },
        SkippedReport { "wrong prefix", "Other App-1.ips", reportOf(ourIdentifier), 3600 },
        SkippedReport { "wrong extension", "Pelmor Roduv-1.ips.txt", reportOf(ourIdentifier), 3600 },
        SkippedReport { "another application", "Pelmor Roduv-other.ips", reportOf("org.example.other"), 3600 }),
    [](const testing::TestParamInfo<SkippedReport>& info) { return "case" + std::to_string(info.index); });

// Paired with the 2,000,000-byte skip case, this shows that 1,999,999 bytes still counts, so the
// size cut-off falls between the two.
TEST(AnonymousHealthMonitorScan, JustUnderTheSizeLimitStillCounts)
{
    MonitorRig rig;
    rig.writeMarker(launchTime.addDays(-3));
    rig.writeReport(QStringLiteral("Pelmor Roduv-big.ips"), paddedTo(reportOf(ourIdentifier), 1'999'999),
                    launchTime.addSecs(-60));
    rig.launch();
    EXPECT_EQ(rig.sentCodes, QStringList { QStringLiteral("crash") });
}

// The link has a matching name, and its target is a valid report of ours outside the reports
// folder, so only its being a link keeps it from counting.
TEST(AnonymousHealthMonitorScan, NeverReadsThroughASymbolicLink)
{
    MonitorRig rig;
    rig.writeMarker(launchTime.addDays(-3));
    const QString outside = rig.folder.filePath(QStringLiteral("outside.ips"));
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reportOf(ourIdentifier));
    file.close();
    ASSERT_TRUE(QFile::link(outside, rig.reportsFolder() + QStringLiteral("/Pelmor Roduv-link.ips")));
    rig.launch();
    EXPECT_TRUE(rig.sentCodes.isEmpty());
}

TEST(AnonymousHealthMonitorScan, TakesOnlyTheTenGreatestNames)
{
    MonitorRig rig;
    rig.writeMarker(launchTime.addDays(-3));
    // The one report of ours sorts lowest among eleven: the scan never reaches it.
    rig.writeReport(QStringLiteral("Pelmor Roduv-00.ips"), reportOf(ourIdentifier), launchTime.addSecs(-60));
    // Ten reports from another app, zero-padded to two digits so name order matches number order:
    // 01 to 10.
    for (int i = 1; i <= 10; ++i)
        rig.writeReport(QStringLiteral("Pelmor Roduv-%1.ips").arg(i, 2, 10, QLatin1Char('0')),
                        reportOf("org.example.other"), launchTime.addSecs(-60));
    rig.launch();
    EXPECT_TRUE(rig.sentCodes.isEmpty());
}

// With statistics off and no reports folder, the scan creates no Diagnostics folder (so no marker)
// and sends nothing.
TEST(AnonymousHealthMonitorScan, StatisticsOffReadsAndWritesNothing)
{
    MonitorRig rig;
    AnonymousStats::setUserChoice(false, rig.defaults);
    QDir(rig.folder.path()).rmpath(QStringLiteral("CrashReports"));
    rig.launch();
    EXPECT_FALSE(QFileInfo::exists(rig.folder.filePath(QStringLiteral("Diagnostics"))));
    EXPECT_TRUE(rig.sentCodes.isEmpty());
}

// The three contents are text, "nan", and an empty file; each is treated as no marker at all, so a
// report a minute old is not counted and the marker becomes launchTime. A fresh rig per pass
// resets the static fake clock.
TEST(AnonymousHealthMonitorScan, AMarkerThatIsNotANumberStartsAgainFromNow)
{
    for (const QByteArray& marker : { QByteArray("yesterday"), QByteArray("nan"), QByteArray() }) {
        MonitorRig rig;
        QDir().mkpath(QFileInfo(rig.markerPath()).absolutePath());
        QFile file(rig.markerPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(marker);
        file.close();
        rig.writeReport(QStringLiteral("Pelmor Roduv-1.ips"), reportOf(ourIdentifier), launchTime.addSecs(-60));
        rig.launch();
        EXPECT_TRUE(rig.sentCodes.isEmpty()) << marker.toStdString();
        EXPECT_EQ(rig.marker(), secondsOf(launchTime)) << marker.toStdString();
    }
}

// markerText always writes a decimal point, giving ".0" for whole seconds, and parseMarker reads a
// fractional value back exactly, as with 1773144000.25.
TEST(AnonymousHealthMonitorMarker, IsADecimalNumberWithAPoint)
{
    EXPECT_EQ(AnonymousHealthMonitor::markerText(1773144000.0), QStringLiteral("1773144000.0"));
    EXPECT_EQ(AnonymousHealthMonitor::markerText(1773144000.25), QStringLiteral("1773144000.25"));
    EXPECT_EQ(AnonymousHealthMonitor::parseMarker("1773144000.25"), 1773144000.25);
}

// ---- the watchdog, against a main thread that is really blocked

// Blocks the main thread (this one) without answering any event.
void blockMainThread(std::chrono::milliseconds duration) { QThread::msleep(quint64(duration.count())); }

// Lets queued calls from the watchdog reach the main thread for a while.
void serveEvents(std::chrono::milliseconds duration)
{
    // The condition is never true, so this serves events for the whole duration.
    TestEnvironment::waitUntil([] { return false; }, int(duration.count()));
}

// The real clock is used because the watchdog must measure real blocking. With 40 ms ticks and a
// 0.3 s threshold, a 900 ms block exceeds it and a 50 ms block does not.
struct WatchdogRig : MonitorRig {
    WatchdogRig()
        : MonitorRig(SystemClock::shared())
    {
        tickInterval = 40ms;
        hangThresholdSeconds = 0.3;
        // No crash scan in the way: statistics are on, the marker makes the scan a no-op.
        writeMarker(QDateTime::currentDateTimeUtc());
        // The tick and threshold are set before this line because settings() is read when the
        // monitor is made.
        monitor = makeMonitor();
        monitor->start([] { return true; });
        // 200 ms of served events let the start-up scan and the first ticks settle before any test
        // blocks the thread.
        serveEvents(200ms);
    }

    std::unique_ptr<AnonymousHealthMonitor> monitor;
};

// The second 900 ms block also exceeds the threshold, yet sentCodes keeps a single "hang", so one
// monitor reports at most one.
TEST(AnonymousHealthMonitorWatchdog, ABlockedMainThreadIsOneHangPerProcess)
{
    WatchdogRig rig;
    ASSERT_TRUE(rig.sentCodes.isEmpty());
    // 900 ms is three times the 0.3 s threshold; the 300 ms of served events that follow let the
    // queued report arrive.
    blockMainThread(900ms);
    serveEvents(300ms);
    EXPECT_EQ(rig.sentCodes, QStringList { QStringLiteral("hang") });

    blockMainThread(900ms);
    serveEvents(300ms);
    EXPECT_EQ(rig.sentCodes, QStringList { QStringLiteral("hang") }) << "only the first hang is reported";
}

// Six 50 ms blocks, each far under the 0.3 s threshold, with events served between them.
TEST(AnonymousHealthMonitorWatchdog, AnAnsweringMainThreadIsNoHang)
{
    WatchdogRig rig;
    for (int i = 0; i < 6; ++i) {
        blockMainThread(50ms);
        serveEvents(100ms);
    }
    EXPECT_TRUE(rig.sentCodes.isEmpty());
}

// A block bracketed by willSleep and didWake is not counted, but a later block without them is, so
// sleep only pauses the watchdog.
TEST(AnonymousHealthMonitorWatchdog, TimeAsleepIsNoHang)
{
    WatchdogRig rig;
    rig.sessionEvents.post(SessionEvents::Kind::willSleep);
    blockMainThread(900ms);
    rig.sessionEvents.post(SessionEvents::Kind::didWake);
    serveEvents(300ms);
    EXPECT_TRUE(rig.sentCodes.isEmpty());

    // Awake again, the watchdog still works.
    blockMainThread(900ms);
    serveEvents(300ms);
    EXPECT_EQ(rig.sentCodes, QStringList { QStringLiteral("hang") });
}

// The choice is switched off after start; statisticsEnabled rereads it, so the hang is never sent.
TEST(AnonymousHealthMonitorWatchdog, StatisticsOffDropTheHang)
{
    WatchdogRig rig;
    AnonymousStats::setUserChoice(false, rig.defaults);
    blockMainThread(900ms);
    serveEvents(300ms);
    EXPECT_TRUE(rig.sentCodes.isEmpty());
}

// After the marker is removed, a second scan would write it again. It stays absent, the observer
// count stays at 1, and the later block yields a single hang, so no second timer was added.
TEST(AnonymousHealthMonitorWatchdog, ASecondStartAddsNoTimerObserverOrScan)
{
    WatchdogRig rig;
    EXPECT_EQ(rig.sessionEvents.observerCount(), 1);
    QFile::remove(rig.markerPath());
    rig.monitor->start([] { return true; });
    EXPECT_EQ(rig.sessionEvents.observerCount(), 1);
    serveEvents(200ms);
    EXPECT_FALSE(QFileInfo::exists(rig.markerPath())) << "no second scan";

    // A second timer would report a second hang.
    blockMainThread(900ms);
    serveEvents(300ms);
    EXPECT_EQ(rig.sentCodes, QStringList { QStringLiteral("hang") });
}

} // namespace
