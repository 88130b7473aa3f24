/*
 * Two parts run from `start`: a watchdog object moved to its own low-priority thread, and a
 * one-off scan on a thread-pool worker. Each watchdog tick queues a ping to the main thread. The
 * main thread's answer time is queued back to the watchdog thread, so `m_lastPongUptime` is
 * written only there, and any hang report is queued to the main thread, where `recordError` and
 * `m_localMode` run. The scan works on copied settings and hands its result to a continuation
 * bound to this object on the main thread. The destructor removes the session observer, stops the
 * watchdog thread and waits for the scan, in that order.
 */
#include "Pelmor_Voice/AnonymousHealthMonitor.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/CrashReportFolder.h"
#include "Pelmor_Voice/Diagnostics.h"
#include "Platform/AppPaths.h"
#include "Platform/BuildSettings.h"
#include "Platform/Clock.h"
#include "Platform/PrivateFiles.h"
#include "Platform/SessionEvents.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

// The watchdog's state, touched only on its own thread.
class AnonymousHealthMonitor::Watchdog final : public QObject {
public:
    Watchdog(AnonymousHealthMonitor& monitor, const Clock& clock, std::chrono::milliseconds interval,
             double thresholdSeconds)
        : m_monitor(&monitor)
        , m_clock(clock)
        , m_interval(interval)
        , m_thresholdSeconds(thresholdSeconds)
        , m_lastPongUptime(clock.uptime())
    {
    }

    // On the watchdog thread.
    void begin()
    {
        auto* timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(m_interval);
        // The timer is created in `begin`, which runs on the watchdog thread, so the timer belongs
        // to that thread and fires there.
        connect(timer, &QTimer::timeout, this, [this] { tick(); });
        timer->start();
    }

    void systemWillSleep() { m_isSystemSleeping = true; }

    void systemDidWake()
    {
        m_isSystemSleeping = false;
        // The time asleep is no hang.
        m_lastPongUptime = m_clock.uptime();
    }

private:
    void tick()
    {
        if (m_isSystemSleeping)
            return;
        const double now = m_clock.uptime();
        AnonymousHealthMonitor* monitor = m_monitor;
        // With 5 s ticks and a 9 s threshold, a main thread that last answered at 10 s is found
        // hung at the tick at 20 s; a hang is found between 9 s and about 14 s after the last
        // answer.
        if (!m_reportedHangThisSession && now - m_lastPongUptime > m_thresholdSeconds) {
            m_reportedHangThisSession = true;
            // The report is queued to the monitor's thread, so it is recorded only once the main
            // thread runs again.
            QMetaObject::invokeMethod(
                monitor, [monitor] { monitor->m_c.recordError(QStringLiteral("hang"), monitor->m_localMode()); },
                Qt::QueuedConnection);
        }
        // The pong must wait its turn on the main thread: a busy main thread delays it.
        QPointer<Watchdog> self(this);
        // The ping is sent even after a hang was reported, so the last answer keeps moving once
        // the main thread recovers.
        QMetaObject::invokeMethod(
            monitor,
            [monitor, self] {
                // The time is taken when the main thread runs the ping, not when the ping was
                // sent, so a delayed ping yields a late answer.
                const double answered = monitor->m_c.clock.uptime();
                // The watchdog may already be deleted when its thread finished; the `QPointer` is
                // checked on both hops before it is used.
                if (self)
                    QMetaObject::invokeMethod(
                        self.data(), [self, answered] { if (self) self->m_lastPongUptime = answered; },
                        Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    AnonymousHealthMonitor* m_monitor;
    const Clock& m_clock;
    const std::chrono::milliseconds m_interval;
    const double m_thresholdSeconds;
    bool m_isSystemSleeping = false;
    bool m_reportedHangThisSession = false;
    double m_lastPongUptime;
};

AnonymousHealthMonitor::AnonymousHealthMonitor(Settings settings, Collaborators collaborators)
    : m_settings(std::move(settings))
    , m_c(std::move(collaborators))
{
}

AnonymousHealthMonitor::~AnonymousHealthMonitor()
{
    // The observer is removed first, so no new sleep or wake call is queued to the watchdog once
    // its thread stops.
    if (m_sessionObserver != 0 && m_c.sessionEvents != nullptr)
        m_c.sessionEvents->removeObserver(m_sessionObserver);
    if (m_watchdogThread != nullptr) {
        m_watchdogThread->quit();
        m_watchdogThread->wait(); // the watchdog was deleted on its thread as it finished
        delete m_watchdogThread;
    }
    // The scan's worker touches no member; its continuation dies with this object.
    m_scan.waitForFinished();
}

AnonymousHealthMonitor::Settings AnonymousHealthMonitor::standardSettings()
{
    const QString support = AppPaths::applicationSupportFolder();
    return Settings {
        .reportsFolder = CrashReportFolder::path(),
        .markerPath = support + QStringLiteral("/Diagnostics/anonymous/anon-crash-since"),
        .displayName = appDisplayName(),
        .bundleIdentifier = BuildSettings::current().identifier,
    };
}

void AnonymousHealthMonitor::start(std::function<bool()> localMode)
{
    if (m_started)
        return;
    m_started = true;
    // Without a provider, the default that answers true stays in place.
    if (localMode)
        m_localMode = std::move(localMode);
    startWatchdog();
    startScan();
}

void AnonymousHealthMonitor::startWatchdog()
{
    m_watchdogThread = new QThread;
    m_watchdogThread->setObjectName(QStringLiteral("PelmorVoice.hang-watchdog"));
    m_watchdog = new Watchdog(*this, m_c.clock, m_settings.tickInterval, m_settings.hangThresholdSeconds);
    m_watchdog->moveToThread(m_watchdogThread);
    // The watchdog is deleted on its own thread once that thread finishes, which the destructor
    // waits for.
    connect(m_watchdogThread, &QThread::finished, m_watchdog, &QObject::deleteLater);
    m_watchdogThread->start(QThread::LowPriority);
    Watchdog* watchdog = m_watchdog;
    // `begin` is queued, so it runs on the watchdog thread after that thread's event loop starts.
    QMetaObject::invokeMethod(watchdog, [watchdog] { watchdog->begin(); }, Qt::QueuedConnection);

    if (m_c.sessionEvents != nullptr) {
        m_sessionObserver = m_c.sessionEvents->addObserver([watchdog](SessionEvents::Kind kind) {
            if (kind == SessionEvents::Kind::willSleep)
                QMetaObject::invokeMethod(watchdog, [watchdog] { watchdog->systemWillSleep(); }, Qt::QueuedConnection);
            else if (kind == SessionEvents::Kind::didWake)
                QMetaObject::invokeMethod(watchdog, [watchdog] { watchdog->systemDidWake(); }, Qt::QueuedConnection);
        });
    }
}

void AnonymousHealthMonitor::startScan()
{
    // Statistics off: nothing is read or written.
    if (!m_c.statisticsEnabled || !m_c.statisticsEnabled()) {
        m_scan = QtFuture::makeReadyFuture(false);
        return;
    }
    const QDateTime now = m_c.clock.now();
    // The worker gets copies of the settings, the time and the ready future, so it reads no member
    // of this object.
    m_scan = QtConcurrent::run([settings = m_settings, now, ready = m_c.reportsReady]() mutable {
        ready.waitForFinished();
        return scanReports(settings, now);
    });
    // With this object as the context, the continuation runs on the main thread and only while
    // this object exists.
    m_scan.then(this, [this](bool found) {
        if (found)
            m_c.recordError(QStringLiteral("crash"), m_localMode());
    });
}

bool AnonymousHealthMonitor::scanReports(const Settings& settings, const QDateTime& now)
{
    // Every file-system failure here is silent: the step or the report is skipped.
    PrivateFiles::ensurePrivateFolder(QFileInfo(settings.markerPath).absolutePath());
    const double nowSeconds = double(now.toMSecsSinceEpoch()) / 1000.0;
    // The marker is read up to 4096 bytes; a missing, unreadable or non-numeric marker leads to
    // the first-scan branch.
    const std::optional<QByteArray> marker = CrashReportFolder::read(settings.markerPath, 4096);
    const std::optional<double> since = marker ? parseMarker(*marker) : std::nullopt;
    if (!since) {
        // The first scan of an installation counts nothing that came before it.
        PrivateFiles::write(settings.markerPath, markerText(nowSeconds).toUtf8());
        return false;
    }

    QHash<QString, CrashReportFolder::Entry> byName;
    for (const CrashReportFolder::Entry& entry : CrashReportFolder::entries(settings.reportsFolder, QStringLiteral(".ips"))) {
        if (entry.name.startsWith(settings.displayName))
            byName.insert(entry.name, entry);
    }

    double newest = *since;
    bool found = false;
    for (const QString& name : Diagnostics::crashScanOrder(byName.keys())) {
        const CrashReportFolder::Entry& entry = byName[name];
        const double modified = double(entry.modified.toMSecsSinceEpoch()) / 1000.0;
        // E.g. with a marker at 1000 s and now at 2000000 s, a report modified at 1500 s is
        // skipped: it is newer than the marker but older than the 7-day window starting at 1395200
        // s.
        if (!(modified > *since) || !(modified > nowSeconds - double(settings.maxReportAgeSeconds))
            || entry.size >= settings.maxReportBytes)
            continue;
        const std::optional<QByteArray> bytes
            = CrashReportFolder::read(settings.reportsFolder + QLatin1Char('/') + name, settings.maxReportBytes);
        if (!bytes || !Diagnostics::crashSignature(*bytes, settings.bundleIdentifier))
            continue;
        found = true;
        // Only counted reports move the marker forward, so a new report that failed the signature
        // check is read again at the next launch.
        newest = std::max(newest, modified);
    }
    // The marker is written even when nothing was found, keeping its old value.
    PrivateFiles::write(settings.markerPath, markerText(newest).toUtf8());
    return found;
}

QString AnonymousHealthMonitor::markerText(double secondsSince1970)
{
    QString text = QString::number(secondsSince1970, 'f', QLocale::FloatingPointShortest);
    // E.g. 1773144000 prints as "1773144000" and becomes "1773144000.0", so the marker always has
    // a decimal point.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

std::optional<double> AnonymousHealthMonitor::parseMarker(const QByteArray& bytes)
{
    bool ok = false;
    const double value = QString::fromUtf8(bytes).toDouble(&ok);
    // Not a number, or one no time can pass ("nan", "inf"), starts counting afresh.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}
