/*
 * Implements Scheduler with one heap-allocated QTimer per timer, held in m_timers under an id that
 * only increases, so an id is never reused. after() and every() both go through start(), differing
 * only in whether the timer is single-shot. A one-shot timer removes itself from the map when it
 * fires, and cancel() removes and stops one. The destructor deletes whatever is still in the map.
 * post() queues work onto the event loop of the thread that owns this object.
 */
#include "Platform/QtScheduler.h"

#include "Platform/SystemClock.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {
// QTimer takes whole milliseconds; round up so a timer never fires early.
int timerMilliseconds(double seconds)
{
    // Clamping first turns negative and NaN delays into 0. For example, 0.0015 s becomes 1500000
    // ns, 1.5 ms, rounded up to 2 ms.
    const double ms = std::ceil(double(Scheduler::clampedNanoseconds(seconds)) / 1e6);
    // QTimer intervals are int, so very long delays are capped at about 24.8 days.
    return ms >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(ms);
}
} // namespace

QtScheduler::QtScheduler(const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
}

QtScheduler::~QtScheduler()
{
    // Deletes only timers still pending; fired one-shots and cancelled timers are already out of
    // the map and handed to deleteLater().
    qDeleteAll(m_timers);
}

Scheduler::TimerId QtScheduler::after(double seconds, std::function<void()> work)
{
    return start(seconds, false, std::move(work));
}

Scheduler::TimerId QtScheduler::every(double interval, std::function<void()> work)
{
    return start(interval, true, std::move(work));
}

Scheduler::TimerId QtScheduler::start(double seconds, bool repeating, std::function<void()> work)
{
    const TimerId id = m_nextId++;
    auto* timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    timer->setInterval(timerMilliseconds(seconds));
    // The timer has no parent, so its lifetime rests on the map. With this object as the
    // connection context, the work runs on the scheduler's thread.
    connect(timer, &QTimer::timeout, this, [this, id, repeating, work = std::move(work)] {
        if (!repeating) {
            // Forget the timer before running the work, which may schedule again.
            if (QTimer* finished = m_timers.take(id))
                finished->deleteLater();
        }
        work();
    });
    m_timers.insert(id, timer);
    timer->start();
    return id;
}

void QtScheduler::cancel(TimerId id)
{
    if (QTimer* timer = m_timers.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
}

void QtScheduler::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

bool QtScheduler::isCurrentThread() const
{
    return QThread::currentThread() == thread();
}

QtScheduler& QtScheduler::main()
{
    // Built once, on first call, by the thread-safe initialisation of a local static, and never
    // destroyed. It is moved to the application's thread when an application exists.
    static QtScheduler* scheduler = [] {
        auto* created = new QtScheduler(SystemClock::shared());
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return *scheduler;
}
