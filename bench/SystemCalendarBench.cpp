// The system calendar source over a private Evolution Data Server holding 5,000 events
// (about 1 MB) spread over 30 days around now.
//
//   SystemCalendarBench
//
// Refresh: one lookup of the coming 24 hours and its conversion to meetings, on the store's
// thread; the baseline is a lookup of an empty window in the same calendar, in the same
// run. MainThread: the main thread's work per delivered list. Burst: 30 events imported
// in three writes while the source runs, the change notices they cause and the lookups.
#include "Pelmor_Voice/MeetingCalendar.h"
#include "Platform/QtScheduler.h"
#include "Platform/SystemClock.h"
#include "Platform/linux/EdsCalendarStore.h"
#include "support/PrivateCalendarService.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace {

// The seeded event count, and also the divisor that spaces the events: 30 days of 86,400 seconds
// over 5,000 events puts starts 518 seconds apart.
constexpr int kEvents = 5000;

// getloadavg returns how many samples it filled, so anything other than 1 yields -1 instead of a
// one-minute load figure.
double loadAverage()
{
    double load[1] {};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

QString stamp(const QDateTime& utc)
{
    // The 'Z' is literal text and no conversion happens, so callers must pass a UTC time; for
    // example 14:30:00 UTC on 5 March 2026 becomes 20260305T143000Z.
    return utc.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// Builds one 30-minute VEVENT whose UID comes from the index, so the same index always gives the
// same UID. .arg(index) fills every %1, then %2 to %4 take the two stamps and the location. Index
// 3 gets the link ending in 003, because the width of 3 is a minimum. Index 41 gets "Room 1". The
// commas are escaped as iCalendar text requires.
QString eventText(int index, const QDateTime& start)
{
    // About 200 bytes each; every third one is a video meeting.
    const QString location = index % 3 == 0 ? QStringLiteral("https://meet.google.com/abc-defg-%1").arg(index, 3, 10, QLatin1Char('0'))
                                            : QStringLiteral("Room %1").arg(index % 40);
    return QStringLiteral("BEGIN:VEVENT\r\nUID:bench-%1@example.com\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:%2\r\n"
                          "DTEND:%3\r\nSUMMARY:Meeting %1\r\nLOCATION:%4\r\nDESCRIPTION:Agenda for meeting %1: "
                          "updates\\, decisions\\, next steps.\r\nEND:VEVENT")
        .arg(index)
        .arg(stamp(start), stamp(start.addSecs(1800)), location);
}

PrivateCalendarService* filledService()
{
    // A function-local static, so the service is started and filled only on the first call; every
    // later call returns the same pointer, including a cached null when the service could not
    // start.
    static PrivateCalendarService* service = [] {
        QString whyNot;
        PrivateCalendarService* started = PrivateCalendarService::shared(&whyNot);
        if (!started) {
            fprintf(stderr, "no private calendar service: %s\n", qPrintable(whyNot));
            return static_cast<PrivateCalendarService*>(nullptr);
        }
        // Clears earlier events so the seeded count does not grow from one run to the next.
        started->removeAllEvents();
        // Starts 15 days back, so the 30-day spread covers both sides of now.
        const QDateTime first = QDateTime::currentDateTimeUtc().addDays(-15);
        QStringList batch;
        for (int i = 0; i < kEvents; ++i) {
            // The product is taken in 64 bits because 4,999 × 2,592,000 is about 1.3e10, past the
            // int range; the division follows, so i = 1 gives 518 s and i = 2 gives 1,036 s.
            batch.append(eventText(i, first.addSecs(qint64(i) * 30 * 86400 / kEvents)));
            // Events are only sent in full batches of 500, so every event is added only while
            // kEvents stays a multiple of 500.
            if (batch.size() == 500) {
                started->addEvents(batch);
                batch.clear();
            }
        }
        return started;
    }();
    return service;
}

// Turns the callback fetch into a blocking call. The promise lives in a shared_ptr that the
// handler owns, so a handler that runs after the 60-second timeout still has a live promise. On
// timeout an empty snapshot comes back. The wait does not run the event loop, so the handler has
// to be called from another thread, or before fetch returns.
CalendarStore::Snapshot fetchNow(CalendarStore& store, const QDateTime& from, const QDateTime& to)
{
    auto answer = std::make_shared<std::promise<CalendarStore::Snapshot>>();
    std::future<CalendarStore::Snapshot> answered = answer->get_future();
    store.fetch(from, to, [answer](CalendarStore::Snapshot snapshot) { answer->set_value(std::move(snapshot)); });
    if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return {};
    return answered.get();
}

void Refresh(benchmark::State& state)
{
    if (!filledService()) {
        state.SkipWithError("no private calendar service");
        return;
    }
    EdsCalendarStore store;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // One untimed lookup of a one-minute window, so connecting stays out of the measured loop.
    fetchNow(store, now, now.addSecs(60)); // connects
    double refreshSeconds = 0;
    double baselineSeconds = 0;
    size_t meetings = 0;
    size_t occurrences = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // This 24-hour window, starting two minutes back, holds roughly 86,400 / 518 ≈ 167 event
        // starts, plus events that began earlier and are still running.
        const CalendarStore::Snapshot snapshot = fetchNow(store, now.addSecs(-120), now.addSecs(86400));
        meetings = 0;
        for (const CalendarOccurrence& occurrence : snapshot.occurrences)
            meetings += MeetingCalendar::meeting(occurrence, snapshot.userAddresses).has_value();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        occurrences = snapshot.occurrences.size();
        refreshSeconds += seconds;
        // Only the refresh is reported as the iteration time; the empty-window lookup below is
        // timed separately.
        state.SetIterationTime(seconds);

        timer.restart();
        // The seeded events span only ±15 days, so a window 400 days back is empty and measures
        // the fixed cost of a lookup.
        fetchNow(store, now.addDays(-400), now.addDays(-399));
        baselineSeconds += double(timer.nsecsElapsed()) / 1e9;
    }
    const double iterations = double(state.iterations());
    state.counters["refresh_ms"] = refreshSeconds / iterations * 1000;
    state.counters["empty_window_ms"] = baselineSeconds / iterations * 1000;
    // The guard yields 0 instead of dividing by zero when no baseline time was measured.
    state.counters["ratio_to_empty"] = baselineSeconds > 0 ? refreshSeconds / baselineSeconds : 0;
    // Both counts come from the last iteration only.
    state.counters["occurrences"] = double(occurrences);
    state.counters["meetings"] = double(meetings);
    state.counters["load_average"] = loadAverage();
}
// UseManualTime makes the reported time the sum of SetIterationTime values, over a fixed 10
// iterations.
BENCHMARK(Refresh)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Times the work the source posts to the main thread.
class TimingScheduler final : public Scheduler {
public:
    explicit TimingScheduler(Scheduler& inner)
        : m_inner(inner)
    {
    }
    const Clock& clock() const override { return m_inner.clock(); }
    TimerId after(double seconds, std::function<void()> work) override { return m_inner.after(seconds, std::move(work)); }
    TimerId every(double interval, std::function<void()> work) override
    {
        return m_inner.every(interval, std::move(work));
    }
    void cancel(TimerId id) override { m_inner.cancel(id); }
    bool isCurrentThread() const override { return m_inner.isCurrentThread(); }
    // Only posted work is timed; timers from after() and every() pass straight through. The
    // wrapper runs on the inner scheduler's thread and captures this, so the scheduler must
    // outlive any pending post. The plain fields are updated there.
    void post(std::function<void()> work) override
    {
        m_inner.post([this, work = std::move(work)] {
            QElapsedTimer timer;
            timer.start();
            work();
            worstSeconds = std::max(worstSeconds, double(timer.nsecsElapsed()) / 1e9);
            totalSeconds += double(timer.nsecsElapsed()) / 1e9;
            ++posts;
        });
    }

    double worstSeconds = 0;
    double totalSeconds = 0;
    int posts = 0;

private:
    Scheduler& m_inner;
};

// Counts the change notices the store hands on.
class CountingStore final : public CalendarStore {
public:
    void fetch(const QDateTime& from, const QDateTime& to, SnapshotHandler handler) override
    {
        m_inner.fetch(from, to, std::move(handler));
    }
    void requestAccess(AccessHandler handler) override { m_inner.requestAccess(std::move(handler)); }
    void setOnChanged(ChangeHandler handler) override
    {
        // The wrapper counts every notice even when no handler was given. notices is atomic, so
        // the reads in MainThreadAndBurst don't race the thread that calls the wrapper.
        m_inner.setOnChanged([this, handler = std::move(handler)] {
            ++notices;
            if (handler)
                handler();
        });
    }
    void startWatching() override { m_inner.startWatching(); }
    void stopWatching() override { m_inner.stopWatching(); }
    void reset() override { m_inner.reset(); }

    std::atomic<int> notices = 0;

private:
    EdsCalendarStore m_inner;
};

void MainThreadAndBurst(benchmark::State& state)
{
    PrivateCalendarService* service = filledService();
    if (!service) {
        state.SkipWithError("no private calendar service");
        return;
    }
    QtScheduler mainScheduler(SystemClock::shared());
    // Wrapping the main scheduler means every piece of work MeetingCalendar posts is timed.
    TimingScheduler scheduler(mainScheduler);
    int deliveries = 0;
    size_t delivered = 0;
    double burstRefreshes = 0;
    double burstSeconds = 0;
    double burstNotices = 0;
    int burst = 0;
    for (auto _ : state) {
        // A fresh store and source in each iteration, so each one pays for connecting again.
        auto store = std::make_shared<CountingStore>();
        MeetingCalendar source(store, scheduler);
        source.setOnEvents([&](const std::vector<CalendarMeeting>& meetings) {
            ++deliveries;
            // delivered keeps the largest list seen over all iterations, not the last one.
            delivered = std::max(delivered, meetings.size());
        });
        const int before = deliveries;
        source.start();
        // Waits up to 60 s for the first list after start().
        TestEnvironment::waitUntil([&] { return deliveries > before; }, 60000);
        // Let the change notices of connecting settle.
        TestEnvironment::waitUntil([] { return false; }, 2000);

        const int refreshesBefore = source.refreshCount();
        const int noticesBefore = store->notices;
        // All 30 burst events share one start, an hour from now.
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(3600);
        QElapsedTimer timer;
        timer.start();
        // 30 events in three imports of ten, as a calendar program's import writes them.
        for (int part = 0; part < 3; ++part) {
            QStringList events;
            for (int i = 0; i < 10; ++i)
                events.append(eventText(100000 + burst * 100 + part * 10 + i, start));
            service->addEvents(events);
            // Runs pending main-thread work between writes, so notices and posts can interleave
            // with the import.
            QCoreApplication::processEvents();
        }
        // burstSeconds covers only the three writes.
        burstSeconds += double(timer.nsecsElapsed()) / 1e9;
        // A predicate that is never true just keeps the event loop turning for the full 3 s, so
        // late notices and refreshes are counted.
        TestEnvironment::waitUntil([] { return false; }, 3000);
        burstRefreshes += source.refreshCount() - refreshesBefore;
        burstNotices += store->notices - noticesBefore;
        ++burst;
        // The iteration time includes both the writes and the 3-second settle.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Stopped before source and store go out of scope at the end of the iteration.
        source.stop();
    }
    state.counters["main_thread_worst_ms"] = scheduler.worstSeconds * 1000;
    state.counters["main_thread_mean_ms"] = scheduler.posts ? scheduler.totalSeconds / scheduler.posts * 1000 : 0;
    state.counters["meetings_per_list"] = double(delivered);
    state.counters["burst_seconds"] = burstSeconds / double(state.iterations());
    state.counters["refreshes_per_burst"] = burstRefreshes / double(state.iterations());
    state.counters["notices_per_burst"] = burstNotices / double(state.iterations());
    state.counters["load_average"] = loadAverage();
}
BENCHMARK(MainThreadAndBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepareProcess();
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Runs in registration order, so Refresh sees only the seeded events, before any burst adds
    // more.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
