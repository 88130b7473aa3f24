// The Google Calendar sync against the loopback server playing the Calendar API, served
// from a thread of its own so the main thread carries only the program's work: 10 chosen
// calendars of 4 pages × 250 events (a quarter of them upcoming Meet calls).
//
//   GoogleCalendarSyncBench
//
// FullPass: a pass of a new source (every calendar fetched in full); the baseline is the
// same 41 pages fetched through the same transport without reading them. IncrementalPass:
// a pass with every sync token current and no change; the baseline is the same 11 empty
// answers fetched raw. Both report the main thread's longest slice (the largest gap of a
// 1 ms main-thread ticker, less its period). Publish: handing the 2,500 cached meetings to
// the coordinator's callback; the baseline is copying as many meetings into a list.
// Targets: full ≤ 3 s, incremental ≤ 0.3 s, no slice over 20 ms, publish ≤ 5 ms.
#include "Pelmor_Voice/GoogleCalendarAuthorizing.h"
#include "Pelmor_Voice/GoogleHTTPTransport.h"
#include "Pelmor_Voice/GoogleMeetingCalendar.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/SystemClock.h"
#include "Platform/TaskHandle.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// 10 calendars × 4 pages × 250 events give 10,000 events, a quarter of them with a Meet link,
// hence the 2,500 meetings checked below; a full pass is 1 list + 40 pages = 41 requests, an
// incremental one 1 + 10 = 11.
constexpr int kCalendars = 10;
constexpr int kPages = 4;
constexpr int kPerPage = 250;

double loadAverage()
{
    // getloadavg returns how many samples it filled; -1 is reported when the one-minute average is
    // unavailable.
    double load[1] {};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

QString stamp(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString calendarID(int index)
{
    // Zero-padded to two digits ("cal00" to "cal09"), the same text used in page keys and the
    // selection list.
    return QStringLiteral("cal%1").arg(index, 2, 10, QLatin1Char('0'));
}

// One page of a calendar's events: every fourth a Meet call in the coming week, the rest
// plain events with attendees and notes.
QByteArray eventPage(int calendar, int page, const QDateTime& now)
{
    QJsonArray items;
    for (int i = 0; i < kPerPage; ++i) {
        // n numbers events across all pages of a calendar; starts are 4 minutes apart from 10
        // minutes ahead, shifted by the calendar's index in seconds, e.g. calendar 3, page 1, item
        // 0 starts now + 600 + 250 × 240 + 3 = now + 60,603 s.
        const int n = page * kPerPage + i;
        const QDateTime start = now.addSecs(600 + qint64(n) * 240 + calendar);
        QJsonObject event{{"id", QStringLiteral("e%1-%2").arg(calendar).arg(n)},
                          {"status", "confirmed"},
                          {"summary", QStringLiteral("Meeting %1").arg(n)},
                          {"start", QJsonObject{{"dateTime", stamp(start)}}},
                          {"end", QJsonObject{{"dateTime", stamp(start.addSecs(1800))}}},
                          {"description", "Agenda: updates, decisions, next steps."},
                          {"attendees", QJsonArray{QJsonObject{{"email", "ada@example.com"}, {"self", true},
                                                               {"responseStatus", "accepted"}},
                                                   QJsonObject{{"email", "bob@example.com"}, {"displayName", "Bob"}}}}};
        // Every fourth n carries a link, 250 per calendar, which makes the 2,500 meetings.
        if (n % 4 == 0)
            event.insert("hangoutLink", QStringLiteral("https://meet.google.com/abc-%1-%2").arg(calendar).arg(n));
        items.append(event);
    }
    QJsonObject body{{"items", items}};
    // Pages 0 to 2 point to "p1" to "p3"; only the last page carries a sync token, which is what
    // the incremental pass sends back.
    if (page + 1 < kPages)
        body.insert("nextPageToken", QStringLiteral("p%1").arg(page + 1));
    else
        body.insert("nextSyncToken", QStringLiteral("sync-%1").arg(calendar));
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The Calendar API on a loopback server living on its own thread.
class CalendarServer {
public:
    CalendarServer()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QJsonArray calendars;
        for (int c = 0; c < kCalendars; ++c) {
            calendars.append(QJsonObject{{"id", calendarID(c)}, {"summary", QStringLiteral("Calendar %1").arg(c)},
                                         {"accessRole", "owner"}, {"primary", c == 0}});
            for (int p = 0; p < kPages; ++p)
                m_pages.insert(QStringLiteral("%1/%2").arg(calendarID(c)).arg(p), eventPage(c, p, now));
        }
        m_list = QJsonDocument(QJsonObject{{"items", calendars}, {"nextSyncToken", "list-1"}}).toJson(QJsonDocument::Compact);
        m_unchanged = QJsonDocument(QJsonObject{{"items", QJsonArray()}, {"nextSyncToken", "same"}}).toJson(QJsonDocument::Compact);

        // The context moves to the server thread before it starts; the blocking queued call runs
        // start() there and waits, so the server lives on that thread and m_base is set when the
        // constructor returns.
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(&m_context, [this] { start(); }, Qt::BlockingQueuedConnection);
    }
    ~CalendarServer()
    {
        // The server is destroyed on its own thread, before that thread's event loop stops.
        QMetaObject::invokeMethod(&m_context, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QUrl calendarAPI() const { return m_base; }

private:
    void start()
    {
        m_server = std::make_unique<LoopbackServer>();
        // The handler captures these local copies by value, so it reads no member of this object
        // from the server thread.
        const QByteArray list = m_list;
        const QByteArray unchanged = m_unchanged;
        const QHash<QString, QByteArray> pages = m_pages;
        m_server->route(QStringLiteral("GET"), QStringLiteral("/calendar/v3/*"), [=](const RecordedRequest& request) {
            // Checked first: any request with a syncToken, list or events alike, gets the empty
            // "same" answer.
            if (request.query.hasQueryItem(QStringLiteral("syncToken")))
                return ScriptedResponse::text(200, unchanged, "application/json");
            if (request.path.endsWith(QLatin1String("/calendarList")))
                return ScriptedResponse::text(200, list, "application/json");
            // The calendar id is the second-to-last path segment, e.g.
            // ".../calendars/cal03/events" gives "cal03"; "p2" gives page 2, no token page 0, and
            // an unknown key an empty body.
            const QString calendar = request.path.section(QLatin1Char('/'), -2, -2);
            const QString token = request.query.queryItemValue(QStringLiteral("pageToken"));
            const int page = token.isEmpty() ? 0 : token.mid(1).toInt();
            return ScriptedResponse::text(200, pages.value(QStringLiteral("%1/%2").arg(calendar).arg(page)),
                                          "application/json");
        });
        m_base = m_server->url(QStringLiteral("/calendar/v3/"));
    }

    QThread m_thread;
    // Runs the server's setup and teardown on its thread.
    QObject m_context;
    std::unique_ptr<LoopbackServer> m_server;
    QUrl m_base;
    QByteArray m_list;
    QByteArray m_unchanged;
    QHash<QString, QByteArray> m_pages;
};

CalendarServer& server()
{
    // One server for the whole process, started on first use and shared by all three benchmarks.
    static CalendarServer shared;
    return shared;
}

// A connected account whose token is always current.
class BenchAuthorizer final : public GoogleCalendarAuthorizing {
public:
    QCoro::Task<std::optional<GoogleCalendarAccount>> currentAccount() override
    {
        co_return GoogleCalendarAccount{QStringLiteral("u-ada"), QStringLiteral("ada@example.com")};
    }
    QCoro::Task<QString> accessToken(bool, CancellationToken) override { co_return QStringLiteral("bench-token"); }
    QCoro::Task<GoogleCalendarAccount> connect(std::optional<QString>, CancellationToken) override
    {
        co_return GoogleCalendarAccount{};
    }
    void signOut() override {}
};

// The main thread's longest slice while it runs.
class SliceWatch {
public:
    SliceWatch()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        // Each tick records the gap since the last one; if the main thread is busy for 30 ms, the
        // tick comes about 30 ms late and worstMilliseconds later reports 29. The maximum is never
        // reset, so it spans every iteration.
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            worstSeconds = std::max(worstSeconds, double(m_sinceTick.nsecsElapsed()) / 1e9);
            m_sinceTick.restart();
        });
    }
    void start()
    {
        m_ticker.start(1);
        // Restarting the timer here keeps the time between stop() and start(), such as the raw
        // fetch, out of the measurement.
        m_sinceTick.start();
    }
    void stop() { m_ticker.stop(); }
    double worstMilliseconds() const { return std::max(0.0, worstSeconds * 1000 - 1); }

    double worstSeconds = 0;

private:
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
};

struct Rig {
    // Members are built in declaration order, so folder must stay declared before defaults, whose
    // file lies inside it, and scheduler before transport.
    Rig()
        : scheduler(SystemClock::shared())
        , transport(scheduler)
        , defaults(folder.filePath(QStringLiteral("settings.json")))
    {
        QStringList all;
        for (int c = 0; c < kCalendars; ++c)
            all.append(calendarID(c));
        // Selects all ten calendars for the account "u-ada" that BenchAuthorizer reports, so a
        // pass fetches every one.
        defaults.setStringList(GoogleMeetingCalendar::selectionKey(QStringLiteral("u-ada")), all);
    }

    std::unique_ptr<GoogleMeetingCalendar> makeSource()
    {
        auto source = std::make_unique<GoogleMeetingCalendar>(GoogleMeetingCalendar::Collaborators{
            scheduler, defaults, std::make_shared<BenchAuthorizer>(), transport.requestFunction(), server().calendarAPI()});
        // published holds the size of the most recent callback's list, which the benchmarks
        // compare with 2,500.
        source->setOnEvents([this](const std::vector<CalendarMeeting>& meetings) { published = meetings.size(); });
        return source;
    }

    // One pass; its wall-clock seconds.
    double pass(GoogleMeetingCalendar& source)
    {
        QElapsedTimer timer;
        timer.start();
        // The sync runs as a task on the scheduler; the main loop pumps events, waiting at most 5
        // ms at a time, until the task finishes.
        TaskHandle<void> running = TaskHandle<void>::spawn(scheduler, [&source](CancellationToken) {
            return source.sync(QDateTime::currentDateTimeUtc());
        });
        while (!running.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return double(timer.nsecsElapsed()) / 1e9;
    }

    // The pages of a pass fetched and not read.
    double rawFetch(bool incremental)
    {
        QElapsedTimer timer;
        timer.start();
        // Sends the same 41 (full) or 11 (incremental) URLs one after another, awaiting each reply
        // without parsing it; "x" only needs to be present for the server to answer "unchanged".
        TaskHandle<void> running = TaskHandle<void>::spawn(scheduler, [this, incremental](CancellationToken) -> QCoro::Task<void> {
            const QUrl base = server().calendarAPI();
            QList<QUrl> urls{base.resolved(QUrl(incremental ? "users/me/calendarList?syncToken=x" : "users/me/calendarList"))};
            for (int c = 0; c < kCalendars; ++c) {
                for (int p = 0; p < (incremental ? 1 : kPages); ++p) {
                    const QString query = incremental ? QStringLiteral("?syncToken=x") : QStringLiteral("?pageToken=p%1").arg(p);
                    urls.append(base.resolved(QUrl(QStringLiteral("calendars/%1/events").arg(calendarID(c)) + query)));
                }
            }
            for (const QUrl& url : urls) {
                QNetworkRequest request(url);
                const QByteArray method = "GET";
                const QByteArray body;
                QCoro::Task<GoogleHTTPReply> sending = transport.send(request, method, body, CancellationToken());
                co_await std::move(sending);
            }
        });
        while (!running.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return double(timer.nsecsElapsed()) / 1e9;
    }

    QtScheduler scheduler;
    GoogleHTTPTransport transport;
    QTemporaryDir folder;
    Defaults defaults;
    size_t published = 0;
};

void FullPass(benchmark::State& state)
{
    Rig rig;
    SliceWatch slices;
    double total = 0;
    double baseline = 0;
    for (auto _ : state) {
        // A new source each iteration, so every calendar is fetched in full; only the pass's
        // seconds go into the iteration time, while the raw fetch only feeds the baseline.
        auto source = rig.makeSource();
        slices.start();
        const double seconds = rig.pass(*source);
        slices.stop();
        total += seconds;
        state.SetIterationTime(seconds);
        if (source->status() != GoogleMeetingCalendar::connectedStatus() || rig.published != 2500)
            state.SkipWithError("the pass did not cache the expected meetings");
        baseline += rig.rawFetch(false);
    }
    const double iterations = double(state.iterations());
    state.counters["pass_ms"] = total / iterations * 1000;
    state.counters["raw_fetch_ms"] = baseline / iterations * 1000;
    // 0 is reported when no baseline time was measured, rather than dividing by zero.
    state.counters["ratio_to_raw_fetch"] = baseline > 0 ? total / baseline : 0;
    state.counters["worst_main_slice_ms"] = slices.worstMilliseconds();
    state.counters["meetings"] = double(rig.published);
    state.counters["load_average"] = loadAverage();
}
BENCHMARK(FullPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void IncrementalPass(benchmark::State& state)
{
    Rig rig;
    // The untimed first pass fills the caches and sync tokens, so each timed pass gets only the
    // empty answers.
    auto source = rig.makeSource();
    rig.pass(*source);
    SliceWatch slices;
    double total = 0;
    double baseline = 0;
    for (auto _ : state) {
        slices.start();
        const double seconds = rig.pass(*source);
        slices.stop();
        total += seconds;
        state.SetIterationTime(seconds);
        baseline += rig.rawFetch(true);
    }
    // Checked once after the loop: the empty answers must leave all 2,500 meetings in place.
    if (rig.published != 2500)
        state.SkipWithError("the incremental pass lost meetings");
    const double iterations = double(state.iterations());
    state.counters["pass_ms"] = total / iterations * 1000;
    state.counters["raw_fetch_ms"] = baseline / iterations * 1000;
    state.counters["ratio_to_raw_fetch"] = baseline > 0 ? total / baseline : 0;
    state.counters["worst_main_slice_ms"] = slices.worstMilliseconds();
    state.counters["load_average"] = loadAverage();
}
BENCHMARK(IncrementalPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void Publish(benchmark::State& state)
{
    Rig rig;
    auto source = rig.makeSource();
    rig.pass(*source);
    std::vector<CalendarMeeting> copies;
    // Copies of the cached meetings, so the baseline copies as many meetings as publishing hands
    // over.
    for (const auto& entry : source->caches())
        for (const auto& meeting : entry.second.meetings)
            copies.push_back(meeting.second);
    double total = 0;
    double baseline = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        source->publishCachedMeetings(QDateTime::currentDateTimeUtc());
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        total += seconds;
        state.SetIterationTime(seconds);
        timer.restart();
        std::vector<CalendarMeeting> list(copies.begin(), copies.end());
        // Keeps the copy from being optimised away, so the baseline measures real work.
        benchmark::DoNotOptimize(list);
        baseline += double(timer.nsecsElapsed()) / 1e9;
    }
    if (rig.published != 2500)
        state.SkipWithError("not 2,500 meetings");
    const double iterations = double(state.iterations());
    state.counters["publish_ms"] = total / iterations * 1000;
    state.counters["copy_ms"] = baseline / iterations * 1000;
    state.counters["ratio_to_copy"] = baseline > 0 ? total / baseline : 0;
    state.counters["meetings"] = double(rig.published);
    state.counters["load_average"] = loadAverage();
}
BENCHMARK(Publish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepareProcess();
    // The application object must exist before any benchmark runs, since the benchmarks use timers
    // and the event loop; benchmark::Initialize then takes its own flags.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
