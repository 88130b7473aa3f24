#pragma once

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class QThread;
class SessionEvents;

// Counts crashes and main-thread hangs into the anonymous statistics, as the bare codes
// "crash" and "hang"; no report content, stack or file name leaves the machine.
//
// Two sources stand in for the system's diagnostic payloads, which Linux does not deliver:
// - a scan at launch of the program's own crash reports newer than the last scan
//   (marker "anon-crash-since"), counted once however many are new;
// - a watchdog thread ("PelmorVoice.hang-watchdog") that pings the main thread on every
//   tick and reports the first time in a process that the main thread has not answered
//   for longer than the threshold. While the machine sleeps the watchdog is quiet, and
//   waking resets its last answer.
//
// Created and started on the main thread, which also receives every statistics call and
// every call of the local-mode provider. The watchdog's state lives on its own thread
// only; the scan's file work runs on a worker.
class AnonymousHealthMonitor final : public QObject {
public:
    struct Settings {
        QString reportsFolder;    // the crash reports ("CrashReports")
        QString markerPath;       // ".../Diagnostics/anonymous/anon-crash-since"
        QString displayName;      // every counted report's name starts with it
        QString bundleIdentifier; // and its report names this identifier
        std::chrono::milliseconds tickInterval { 5000 };
        double hangThresholdSeconds = 9.0;
        qint64 maxReportAgeSeconds = 7LL * 24 * 3600;
        qint64 maxReportBytes = 2'000'000;
    };

    struct Collaborators {
        // Both on the main thread.
        std::function<bool()> statisticsEnabled;
        std::function<void(const QString& code, bool localMode)> recordError;
        // now() for the scan, uptime() from the watchdog thread: must be thread-safe.
        const Clock& clock;
        // Sleep and wake; none means the watchdog never hears of a sleep.
        SessionEvents* sessionEvents = nullptr;
        // Finished once the crash records of the last run have become reports; the scan
        // waits for it so a crash is counted at the launch that collects it.
        QFuture<void> reportsReady;
    };

    AnonymousHealthMonitor(Settings settings, Collaborators collaborators);
    ~AnonymousHealthMonitor() override;

    // The program's settings: the application support folder's "CrashReports" and
    // "Diagnostics/anonymous", this build's name and identifier, 5 s ticks, 9 s threshold.
    static Settings standardSettings();

    // Starts the watchdog and the scan, once; later calls do nothing. `localMode` is read
    // on the main thread for every event sent.
    void start(std::function<bool()> localMode);
    bool isStarted() const { return m_started; }

    // Whether the scan found something to count (false when it did not run); finished
    // once its file work is done. Not started before start().
    QFuture<bool> scanFinished() const { return m_scan; }

    // The scan's file work, on any thread but the main one: reads and rewrites the marker,
    // answers whether a new report counts.
    static bool scanReports(const Settings& settings, const QDateTime& now);

    // The marker's text: seconds since 1970 with a decimal point ("1773144000.0"). Absent
    // for text that is not a finite number.
    static QString markerText(double secondsSince1970);
    static std::optional<double> parseMarker(const QByteArray& bytes);

private:
    class Watchdog;

    void startWatchdog();
    void startScan();

    Settings m_settings;
    Collaborators m_c;
    bool m_started = false;
    std::function<bool()> m_localMode = [] { return true; };
    QThread* m_watchdogThread = nullptr;
    Watchdog* m_watchdog = nullptr; // lives on m_watchdogThread
    quint64 m_sessionObserver = 0;
    QFuture<bool> m_scan;
};
