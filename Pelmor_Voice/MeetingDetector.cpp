/*
 * Drives the reader on a timer and hands its results to the handlers. `start()` arms a one-shot
 * first tick that replaces itself with a repeating timer. Each tick sends one reading to the
 * background runner, which posts the snapshot back through the scheduler to `received()`, where
 * the presence handler and the policy see it. `start()` and `stop()` bump a generation number that
 * each tick captures, so a reading from an earlier run is dropped. The weak `alive` token drops
 * readings that come back after the detector is destroyed.
 */
#include "Pelmor_Voice/MeetingDetector.h"

#include "Pelmor_Voice/MeetingDetectionReader.h"

#include "Platform/Clock.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

MeetingDetector::MeetingDetector(Scheduler& scheduler, std::shared_ptr<MeetingDetectionReader> reader,
                                 Background background)
    : m_scheduler(scheduler)
    , m_reader(std::move(reader))
    , m_background(std::move(background))
{
    // Without a given runner, work is queued on a plain QObject living on the detector's own
    // thread, so each functor passed to `invokeMethod` runs there.
    if (!m_background) {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("ca.pelmorable.meeting-detection"));
        m_worker = new QObject;
        m_worker->moveToThread(m_thread.get());
        // The worker is deleted only after the thread's event loop has ended.
        QObject::connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
        m_thread->start(QThread::LowPriority);
        // The runner holds only the worker pointer, not the detector.
        QObject* worker = m_worker;
        m_background = [worker](std::function<void()> work) {
            QMetaObject::invokeMethod(worker, std::move(work), Qt::QueuedConnection);
        };
    }
}

MeetingDetector::~MeetingDetector()
{
    // The timer is cancelled before the thread is stopped, so no new tick is started while it
    // winds down.
    if (m_timer)
        m_scheduler.cancel(*m_timer);
    if (m_thread) {
        // A reading under way finishes first; what it posts back finds the detector gone.
        m_thread->quit();
        m_thread->wait();
    }
}

void MeetingDetector::start()
{
    if (m_running)
        return;
    m_running = true;
    // Readings still under way from before a stop carry an older generation and are ignored.
    ++m_generation;
    // The one-shot timer swaps `m_timer` for the repeating one, so `stop()` and the destructor
    // cancel whichever is live: ticks at 1 s, 4 s, 7 s and so on.
    m_timer = m_scheduler.after(firstTickSeconds, [this] {
        m_timer = m_scheduler.every(tickSeconds, [this] { tick(); });
        tick();
    });
}

void MeetingDetector::stop()
{
    // `m_reading` is left set: a quick restart waits until the dropped reading has come back.
    ++m_generation;
    if (m_timer)
        m_scheduler.cancel(*m_timer);
    m_timer.reset();
    m_running = false;
    // A restart begins the policy over, with nothing offered and nothing to dismiss.
    m_policy.reset();
    m_latest.reset();
}

void MeetingDetector::dismissCurrent()
{
    if (m_latest)
        m_policy.offered.insert(m_latest->callID, m_latest->microphoneOwnerID);
}

void MeetingDetector::tick()
{
    // One reading at a time: a tick that finds the last one still under way is skipped.
    if (!m_running || m_reading)
        return;
    m_reading = true;
    // The runner gets copies only, and `this` is touched only after `alive` has been checked on
    // the scheduler's thread.
    const quint64 generation = m_generation;
    std::weak_ptr<int> alive = m_alive;
    std::shared_ptr<MeetingDetectionReader> reader = m_reader;
    Scheduler* scheduler = &m_scheduler;
    m_background([this, alive, reader, scheduler, generation] {
        std::optional<MeetingDetectionSnapshot> snapshot = reader->snapshot();
        if (alive.expired())
            return;
        // The snapshot is moved back to the scheduler's thread, where all detector state lives.
        scheduler->post([this, alive, generation, snapshot = std::move(snapshot)]() mutable {
            if (!alive.expired())
                received(generation, std::move(snapshot));
        });
    });
}

void MeetingDetector::received(quint64 generation, std::optional<MeetingDetectionSnapshot> snapshot)
{
    // Cleared before any early return, so even a dropped reading lets the next tick start.
    m_reading = false;
    // A failed reading changes nothing: no report, and the policy neither advances nor resets.
    if (!m_running || generation != m_generation || !snapshot)
        return;
    if (m_onPresence)
        m_onPresence(*snapshot);
    // The presence handler may have stopped the detector.
    if (!m_running || generation != m_generation)
        return;
    std::optional<MeetingObservation> offer = m_policy.evaluate(*snapshot, m_scheduler.clock().uptime());
    if (!offer)
        return;
    // Kept so that `dismissCurrent()` can mark this call as offered.
    m_latest = offer;
    if (m_onCandidate)
        m_onCandidate(offer->candidate);
}
