// The watch-recording calendar sync against the loopback backend, through the real backend
// client and account service.
//
//   WatchRecordingSyncBench
//
// FirstPass: 20 pages of 25 recent recordings; the backend holds a match for 450 of them,
// so the pass reads 500 matches and computes and stores 50 (target: at most 5 s). NextPass:
// the same pages again with everything completed (target: exactly one request per page).
// The baseline is the same number of plain list requests through the same client, in the
// same run: the ratio is what the sync adds over its requests.
#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/Meetings/MeetingTestDoubles.h"

#include "LocalMeetingEngine/RecordingCalendarMatcher.h"
#include "LocalMeetingEngine/RecordingTimestamp.h"
#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/WatchRecordingCalendarSync.h"
#include "support/AppBackendRoutes.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr int kPages = 20;
constexpr int kPerPage = 25;
constexpr int kComputed = 50; // recordings the backend holds no match for

double loadAverage()
{
    double load[1] {};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

QString recordingID(int n)
{
    return QStringLiteral("6f1c2d3e-4a5b-4c6d-8e9f-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A signed-in user, the backend's watch routes with 500 recordings, and a Google source
// whose matches come from the matcher over one event.
class World {
public:
    World()
    {
        const QJsonObject consent{{"version", "V1"}, {"required", false}};
        h.storeSession(QStringLiteral("u1"), QStringLiteral("r1"), QStringLiteral("u1|V1"));
        h.server.respond("POST", QStringLiteral("/v1/api/auth/token"),
                         ScriptedResponse::json(200, AuthServiceHarness::tokenReply(
                                                         "a1", "r2", AuthServiceHarness::userJson("u1"), consent)));
        h.server.respond("GET", QStringLiteral("/v1/api/consent"), ScriptedResponse::json(200, consent));
        h.start();
        client = std::make_unique<APIClient>(h.service());

        const QDateTime now = h.scheduler.clock().now();
        const QString created = RecordingTimestamp::format(now.addSecs(-3600));
        for (int page = 0; page < kPages; ++page) {
            QJsonArray recordings;
            for (int i = 0; i < kPerPage; ++i) {
                const int n = page * kPerPage + i;
                QJsonObject recording = AppBackendRoutes::watchRecording(recordingID(n));
                recording.insert("created_at", created);
                recordings.append(recording);
                if (n % (kPages * kPerPage / kComputed) != 0)
                    held.insert(recordingID(n), AppBackendRoutes::calendarMatch());
            }
            QJsonObject body{{"recordings", recordings}};
            if (page + 1 < kPages)
                body.insert("next_before", QStringLiteral("p%1").arg(page + 1));
            pages.insert(page ? QStringLiteral("p%1").arg(page) : QString(), body);
        }
        backend.answer("GET", "api/watch/recordings", [this](const RecordedRequest& request) {
            return ScriptedResponse::json(200, pages.value(request.query.queryItemValue(QStringLiteral("before"))));
        });
        backend.answer("GET", "api/watch/recordings/*", [this](const RecordedRequest& request) {
            const QString id = request.path.section(QLatin1Char('/'), -2, -2);
            QJsonObject reply;
            if (held.contains(id))
                reply.insert("calendar_match", held.value(id));
            return ScriptedResponse::json(200, reply);
        });

        google.setEnabled(true);
        google.connectedAccount = GoogleCalendarAccount{QStringLiteral("g1"), QStringLiteral("ada@example.com")};
        google.selected = {QStringLiteral("primary")};
        google.matcher = [now](RecordingMetadata metadata) -> QCoro::Task<RecordingCalendarMatch> {
            const RecordingCalendarEvent event{QStringLiteral("primary"), QStringLiteral("e1"), QStringLiteral("Sync"),
                                               {}, QStringLiteral("2026-03-01T08:50:00Z"),
                                               QStringLiteral("2026-03-01T09:20:00Z"), 0};
            co_return RecordingCalendarMatcher::match(metadata, {event}, now);
        };
        sync = std::make_unique<WatchRecordingCalendarSync>(*client, &h.service(), &google, h.scheduler);
    }

    int watchRequests() const
    {
        int count = 0;
        for (const RecordedRequest& request : backend.allRequests())
            count += request.path.startsWith(QStringLiteral("/v1/api/watch/"));
        return count;
    }

    // One pass to its end; its wall-clock seconds, or a negative value when it did not end.
    double pass()
    {
        QElapsedTimer timer;
        timer.start();
        sync->start();
        if (!h.spinUntil([this] { return !sync->isRunning(); }, 60'000))
            return -1;
        return double(timer.nsecsElapsed()) / 1e9;
    }

    // `count` plain list requests, one after another in one task, as the pass makes its own.
    double plainRequests(int count)
    {
        QElapsedTimer timer;
        timer.start();
        auto task = h.run<int>([this, count](CancellationToken) -> QCoro::Task<int> {
            for (int i = 0; i < count; ++i)
                co_await client->recordings(QStringLiteral("p%1").arg(kPages - 1));
            co_return count;
        });
        if (!h.finishes(task, 120'000))
            return -1;
        return double(timer.nsecsElapsed()) / 1e9;
    }

    AuthServiceHarness h;
    AppBackendRoutes backend{h.server};
    QHash<QString, QJsonObject> pages;
    QHash<QString, QJsonObject> held;
    QStringList journal;
    JournalingGoogleCalendar google{journal};
    std::unique_ptr<APIClient> client;
    std::unique_ptr<WatchRecordingCalendarSync> sync;
};

void FirstAndNextPass(benchmark::State& state)
{
    double firstSeconds = 0;
    double baselineSeconds = 0;
    double nextSeconds = 0;
    int firstRequests = 0;
    int nextRequests = 0;
    int stored = 0;
    bool upToDate = true;
    for (auto _ : state) {
        World world;
        const double first = world.pass();
        firstRequests = world.watchRequests();
        upToDate = upToDate && world.sync->status() == WatchRecordingCalendarSync::upToDateText();
        stored = 0;
        for (const RecordedRequest& request : world.backend.allRequests())
            stored += request.method == QStringLiteral("POST");
        const double next = world.pass();
        nextRequests = world.watchRequests() - firstRequests;
        // In a world of its own, so it starts from the same fresh connections as the first pass.
        const double baseline = World().plainRequests(firstRequests);
        if (first < 0 || next < 0 || baseline < 0) {
            state.SkipWithError("a pass did not end");
            return;
        }
        firstSeconds += first;
        nextSeconds += next;
        baselineSeconds += baseline;
        state.SetIterationTime(first);
    }
    const double iterations = double(state.iterations());
    state.counters["first_pass_s"] = firstSeconds / iterations;
    state.counters["first_pass_within_5s"] = firstSeconds / iterations <= 5.0;
    state.counters["first_pass_requests"] = firstRequests;
    state.counters["matches_stored"] = stored;
    state.counters["plain_requests_s"] = baselineSeconds / iterations;
    state.counters["ratio_to_plain_requests"] = baselineSeconds > 0 ? firstSeconds / baselineSeconds : 0;
    state.counters["next_pass_s"] = nextSeconds / iterations;
    state.counters["next_pass_requests_per_page"] = double(nextRequests) / kPages;
    state.counters["up_to_date"] = upToDate;
    state.counters["load_average"] = loadAverage();
}
BENCHMARK(FirstAndNextPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepareProcess();
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
