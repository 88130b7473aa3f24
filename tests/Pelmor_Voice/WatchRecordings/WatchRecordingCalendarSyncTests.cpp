// Matching watch recordings to Google Calendar events: which recordings a pass asks about,
// what it computes and stores, how it pages, and the status each outcome leaves.
#include "Pelmor_Voice/Meetings/MeetingTestDoubles.h"

#include "LocalMeetingEngine/RecordingCalendarMatcher.h"
#include "LocalMeetingEngine/RecordingTimestamp.h"
#include "Pelmor_Voice/APIError.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/GoogleCalendarError.h"
#include "Pelmor_Voice/WatchRecordingCalendarSync.h"
#include "Platform/CancellationError.h"
#include "Platform/OneShot.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"

#include <QHash>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

namespace {

// A well-formed recording id: a fixed prefix followed by `n` padded with zeros to 12 decimal
// digits. For example, uuid(1) ends in "000000000001".
QString uuid(int n)
{
    return QStringLiteral("6f1c2d3e-4a5b-4c6d-8e9f-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The journal entry for a list call. The first page, which has no cursor, is logged as "page:-".
QString page(const std::optional<QString>& cursor = std::nullopt)
{
    return QStringLiteral("page:") + cursor.value_or(QStringLiteral("-"));
}
// Journal entries for reading and saving the match of recording `n`, in the form the fake API logs
// them.
QString read(int n) { return QStringLiteral("read:") + uuid(n); }
QString save(int n) { return QStringLiteral("save:") + uuid(n); }

// The backend's watch-recording calls in memory: pages by cursor, the match it holds per
// recording, and a journal of the calls. A call may be held at a gate, and `onCall` may
// fail it or change the world before it answers.
class ScriptedWatchAPI final : public WatchRecordingCalendarAPI {
public:
    explicit ScriptedWatchAPI(Scheduler& scheduler)
        : m_scheduler(scheduler)
    {
    }

    // An unknown cursor gives a default-constructed page through `QHash::value`. The empty cursor
    // stands for the first page.
    QCoro::Task<WatchRecordingPage> recordings(std::optional<QString> before) override
    {
        co_await enter(page(before));
        co_return pages.value(before.value_or(QString()));
    }
    // Gives the stored match, or nullopt when nothing is held, because that is the default value
    // of the optional.
    QCoro::Task<std::optional<RecordingCalendarMatch>> calendarMatch(QString recordingID) override
    {
        co_await enter(QStringLiteral("read:") + recordingID);
        co_return held.value(recordingID);
    }
    // The match is stored before the answer is chosen. A read-back after an odd answer therefore
    // finds the saved match, unless `saveAnswer` removes it.
    QCoro::Task<std::optional<RecordingCalendarMatch>> saveCalendarMatch(QString recordingID,
                                                                        RecordingCalendarMatch match) override
    {
        co_await enter(QStringLiteral("save:") + recordingID);
        held.insert(recordingID, match);
        co_return saveAnswer ? saveAnswer(match) : std::optional<RecordingCalendarMatch>(match);
    }

    QHash<QString, WatchRecordingPage> pages; // by cursor; the first page under ""
    // Matches by recording id. A missing key means the backend holds nothing for that recording.
    QHash<QString, std::optional<RecordingCalendarMatch>> held;
    // What a save answers (after storing); unset: the match as stored.
    std::function<std::optional<RecordingCalendarMatch>(const RecordingCalendarMatch&)> saveAnswer;
    // Runs after the call is logged and after any gate opens. A throw here fails the call, but the
    // call stays in `calls`.
    std::function<void(const QString& call)> onCall;
    // While this is set, every call waits for the gate to open before `onCall` runs and the call
    // answers.
    std::optional<OneShot<void>> gate;
    QStringList calls;

private:
    QCoro::Task<void> enter(QString call)
    {
        // The call is logged first, so `calls.count(...)` seen inside `onCall` already includes
        // the current call.
        calls << call;
        if (gate) {
            OneShot<void> waiting = *gate;
            co_await waiting;
        }
        if (onCall)
            onCall(call);
    }

    Scheduler& m_scheduler;
};

// A signed-in user whose Google Calendar (a fake source) is connected with one calendar
// chosen, on an https backend; its matches come from the real matcher over `events`.
struct SyncWorld {
    // The default world has a full identity, so the tests only change the one fact each case
    // needs.
    SyncWorld()
    {
        account.authorized = true;
        account.user = UserProfile{QStringLiteral("u1"), QStringLiteral("ada@example.com"), {}, {}, {}};
        account.backendBaseURL = QUrl(QStringLiteral("https://api.example/v1"));
        google.setEnabled(true);
        google.connectedAccount = GoogleCalendarAccount{QStringLiteral("g1"), QStringLiteral("ada@example.com")};
        google.selected = {QStringLiteral("primary")};
        // Uses the world's `now`, not the time of the pass, as the matcher's present.
        google.matcher = [this](RecordingMetadata metadata) -> QCoro::Task<RecordingCalendarMatch> {
            // As the Google source: no chosen calendar cannot be matched against.
            if (google.selected.isEmpty())
                throw GoogleCalendarError::consentRequired();
            co_return RecordingCalendarMatcher::match(metadata, events, now);
        };
        sync = std::make_unique<WatchRecordingCalendarSync>(
            api,
            [this] {
                WatchRecordingCalendarSync::IdentityFacts facts = account;
                facts.calendarEnabled = google.enabled();
                facts.calendarNeedsConsent = google.needsConsent();
                facts.calendarAccount = google.account();
                facts.selectedCalendarIDs = google.selectedIDs();
                return WatchRecordingCalendarSync::identity(facts);
            },
            WatchRecordingCalendarSync::matcherOf(&google), scheduler);
        // An empty first page by default, so an unarranged pass makes one list call and ends.
        api.pages.insert(QString(), WatchRecordingPage{});
    }

    // A recording ready to be matched: half an hour this morning, created just after.
    static WatchRecordingMetadata recording(int n)
    {
        WatchRecordingMetadata made;
        made.id = uuid(n);
        made.source_device = QStringLiteral("watch");
        made.recorded_at = QStringLiteral("2026-03-08T09:00:00Z");
        made.ended_at = QStringLiteral("2026-03-08T09:30:00Z");
        // 1800 seconds is the 30 minutes between the start and end times. Creation comes one
        // minute after the end, well inside the one-week window measured from `now`.
        made.duration_seconds = 1800;
        made.status = QStringLiteral("ready");
        made.created_at = QStringLiteral("2026-03-08T09:31:00Z");
        made.chunk_count = 3;
        return made;
    }
    static RecordingCalendarEvent event()
    {
        // Runs in "primary", the chosen calendar, from five minutes before the recording starts to
        // ten minutes after it ends. The real matcher therefore finds an overlap.
        return RecordingCalendarEvent{QStringLiteral("primary"), QStringLiteral("e1"), QStringLiteral("Weekly sync"), {},
                                      QStringLiteral("2026-03-08T08:55:00Z"), QStringLiteral("2026-03-08T09:40:00Z"), 0};
    }
    // A match as the backend might already hold it. `matchedAt` is kept as text so tests can give
    // times that cannot be parsed.
    static RecordingCalendarMatch heldMatch(const QString& status, const QString& matchedAt)
    {
        RecordingCalendarMatch match;
        match.status = status;
        match.matchedAt = matchedAt;
        match.method = RecordingCalendarMatch::methodTimeOverlap();
        return match;
    }

    void firstPage(QList<WatchRecordingMetadata> recordings, std::optional<QString> next = std::nullopt)
    {
        // Replaces the first page. Later pages have to be inserted into `api.pages` by their
        // cursors.
        api.pages.insert(QString(), WatchRecordingPage{std::move(recordings), std::move(next)});
    }

    // One pass at `at` (default: `now`), run to its end.
    void pass(std::optional<QDateTime> at = std::nullopt)
    {
        const QDateTime time = at.value_or(now);
        // The pass runs as a spawned task driven by the fake scheduler. The 1000-turn limit lets a
        // pass stuck at a gate fail the assertion instead of looping forever.
        auto task = TaskHandle<void>::spawn(scheduler, [this, time](CancellationToken) { return sync->run(time); });
        for (int turn = 0; turn < 1000 && !task.isFinished(); ++turn)
            scheduler.runPending();
        ASSERT_TRUE(task.isFinished());
    }
    bool completed(int n) const
    {
        // Completion keys begin with the recording id (see the completion-key test). A prefix
        // match therefore finds the recording whatever times its key holds.
        for (const QString& key : sync->completed())
            if (key.startsWith(uuid(n)))
                return true;
        return false;
    }

    // Noon UTC, three hours after the recording begins. The week window and the 30-minute hold are
    // measured from this time.
    QDateTime now = QDateTime(QDate(2026, 3, 8), QTime(12, 0), Qt::UTC);
    std::vector<RecordingCalendarEvent> events{event()};
    FakeScheduler scheduler;
    QStringList journal;
    JournalingGoogleCalendar google{journal};
    ScriptedWatchAPI api{scheduler};
    WatchRecordingCalendarSync::IdentityFacts account;
    std::unique_ptr<WatchRecordingCalendarSync> sync;
};

// The status texts are taken from the sync itself, so these tests do not depend on their wording.
const QString waiting = WatchRecordingCalendarSync::waitingText();
const QString upToDate = WatchRecordingCalendarSync::upToDateText();
const QString notAvailable = WatchRecordingCalendarSync::notAvailableText();
const QString retry = WatchRecordingCalendarSync::retryText();

} // namespace

// Without an identity a pass makes no calls and leaves the status as waiting. With one, the empty
// first page is listed once and the status becomes up to date. A loopback http backend, a Google
// account e-mail that differs only in letter case, and a missing guest flag all still count as an
// identity.
TEST(WatchRecordingSync, WithoutAnIdentityAPassAsksNothingAndChangesNothing)
{
    struct Case {
        const char* name;
        std::function<void(SyncWorld&)> change;
        bool identity;
    };
    const QList<Case> cases = {
        {"signed out", [](SyncWorld& w) { w.account.authorized = false; w.account.user.reset(); }, false},
        {"consent pending", [](SyncWorld& w) { w.account.authorized = false; }, false},
        {"a guest", [](SyncWorld& w) { w.account.user->guest = true; }, false},
        {"Google Calendar switched off", [](SyncWorld& w) { w.google.setEnabled(false); }, false},
        {"Google needs consent", [](SyncWorld& w) { w.google.consentNeeded = true; }, false},
        {"no Google account", [](SyncWorld& w) { w.google.connectedAccount.reset(); }, false},
        {"another person's Google account",
         [](SyncWorld& w) { w.google.connectedAccount->email = QStringLiteral("bob@example.com"); }, false},
        {"no backend", [](SyncWorld& w) { w.account.backendBaseURL.reset(); }, false},
        {"a backend in clear text", [](SyncWorld& w) { w.account.backendBaseURL = QUrl("http://api.example/v1"); }, false},
        {"a backend in clear text on this machine",
         [](SyncWorld& w) { w.account.backendBaseURL = QUrl("http://127.0.0.1:8123/v1"); }, true},
        {"e-mails differing in letter case",
         [](SyncWorld& w) { w.google.connectedAccount->email = QStringLiteral("Ada@Example.COM"); }, true},
        {"a missing guest flag", [](SyncWorld& w) { w.account.user->guest.reset(); }, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SyncWorld w;
        row.change(w);
        w.pass();
        EXPECT_EQ(w.api.calls, row.identity ? QStringList{page()} : QStringList{});
        EXPECT_EQ(w.sync->status(), row.identity ? upToDate : waiting);
    }
}

TEST(WatchRecordingSync, TheIdentityNamesBackendUserAndSortedCalendars)
{
    WatchRecordingCalendarSync::IdentityFacts facts;
    facts.authorized = true;
    facts.user = UserProfile{QStringLiteral("u1"), QStringLiteral("ada@example.com"), {}, {}, {}};
    facts.backendBaseURL = QUrl(QStringLiteral("https://api.example/v1"));
    facts.calendarEnabled = true;
    facts.calendarAccount = GoogleCalendarAccount{QStringLiteral("g1"), QStringLiteral("ADA@example.com")};
    facts.selectedCalendarIDs = {QStringLiteral("work"), QStringLiteral("primary"), QStringLiteral("family")};
    // The identity joins the backend URL, the user id and the chosen calendar ids with "|". The
    // calendar ids are sorted and joined with commas, so the order they were chosen in does not
    // matter. The Google account e-mail differs in case here and is not part of the text.
    EXPECT_EQ(WatchRecordingCalendarSync::identity(facts), QStringLiteral("https://api.example/v1|u1|family,primary,work"));
    facts.selectedCalendarIDs.clear();
    EXPECT_EQ(WatchRecordingCalendarSync::identity(facts), QStringLiteral("https://api.example/v1|u1|"))
        << "no chosen calendar is still an identity";
    // Without its sources the application's closures have nothing to go on.
    EXPECT_FALSE(WatchRecordingCalendarSync::identityOf(nullptr, nullptr)());
}

TEST(WatchRecordingSync, APassAsksAboutTheRightRecordingsAndStoresWhatItComputes)
{
    using W = SyncWorld;
    // Ten minutes before `now`, which is inside the 30-minute hold on a stored "unmatched".
    const QString tenMinutesAgo = QStringLiteral("2026-03-08T11:50:00Z");
    // Thirty-one minutes before `now`, which is just past the hold.
    const QString halfAnHourAgo = QStringLiteral("2026-03-08T11:29:00Z");
    struct Case {
        const char* name;
        std::function<void(W&)> arrange;
        QStringList calls;
        QString status;
        // This field shows whether a completion key for recording 1 was recorded.
        bool completed; // recording 1 needs no more work afterwards
    };
    // Puts recording 1 alone on the first page, after `change` has altered it.
    const auto one = [](std::function<void(WatchRecordingMetadata&)> change) {
        return [change](W& w) {
            WatchRecordingMetadata r = W::recording(1);
            change(r);
            w.firstPage({r});
        };
    };
    // Puts recording 1 unchanged on the first page, with `match` already held for it on the
    // backend.
    const auto holding = [](RecordingCalendarMatch match) {
        return [match](W& w) {
            w.firstPage({W::recording(1)});
            w.api.held.insert(uuid(1), match);
        };
    };
    // A recording is passed over with no read when any of these holds: it has no chunks or no
    // chunk count; its status is not "ready"; its duration is missing, zero, negative or infinite;
    // or it was created more than a week before the pass. Exactly a week is still inside, and a
    // missing or unreadable creation time counts as inside. A held "matched", "ambiguous" or
    // "unknown_time" is only read. A held "unmatched" is remade only once it is at least 30
    // minutes old or its age cannot be read.
    const QList<Case> cases = {
        {"an empty first page", [](W&) {}, {page()}, upToDate, false},
        {"no chunks", one([](auto& r) { r.chunk_count = 0; }), {page()}, upToDate, false},
        {"no chunk count", one([](auto& r) { r.chunk_count.reset(); }), {page()}, upToDate, false},
        {"still uploading", one([](auto& r) { r.status = "uploading"; }), {page()}, upToDate, false},
        {"no audio", one([](auto& r) { r.duration_seconds = 0; }), {page()}, upToDate, false},
        {"a negative duration", one([](auto& r) { r.duration_seconds = -4; }), {page()}, upToDate, false},
        {"no duration", one([](auto& r) { r.duration_seconds.reset(); }), {page()}, upToDate, false},
        {"an endless duration", one([](auto& r) { r.duration_seconds = std::numeric_limits<double>::infinity(); }),
         {page()}, upToDate, false},
        {"created eight days ago", one([](auto& r) { r.created_at = "2026-02-28T12:00:00Z"; }), {page()}, upToDate,
         false},
        {"created exactly a week ago", one([](auto& r) { r.created_at = "2026-03-01T12:00:00Z"; }),
         {page(), read(1), save(1)}, upToDate, true},
        {"no creation time", one([](auto& r) { r.created_at.reset(); }), {page(), read(1), save(1)}, upToDate, true},
        {"an unreadable creation time", one([](auto& r) { r.created_at = "last week"; }), {page(), read(1), save(1)},
         upToDate, true},
        {"the backend holds a match", holding(W::heldMatch("matched", tenMinutesAgo)), {page(), read(1)}, upToDate,
         true},
        {"the backend holds an ambiguous match", holding(W::heldMatch("ambiguous", tenMinutesAgo)), {page(), read(1)},
         upToDate, true},
        {"the backend holds an unknown time", holding(W::heldMatch("unknown_time", tenMinutesAgo)), {page(), read(1)},
         upToDate, true},
        {"a recent unmatched", holding(W::heldMatch("unmatched", tenMinutesAgo)), {page(), read(1)}, upToDate, false},
        {"an unmatched from the future", holding(W::heldMatch("unmatched", "2026-03-08T13:00:00Z")), {page(), read(1)},
         upToDate, false},
        {"an unmatched half an hour old", holding(W::heldMatch("unmatched", halfAnHourAgo)),
         {page(), read(1), save(1)}, upToDate, true},
        {"an unmatched of unknown age", holding(W::heldMatch("unmatched", "yesterday")), {page(), read(1), save(1)},
         upToDate, true},
        {"nothing held", one([](auto&) {}), {page(), read(1), save(1)}, upToDate, true},
        {"the save answers another match, the backend holds ours",
         [](W& w) {
             w.firstPage({W::recording(1)});
             // The save answers "ambiguous" while the fake still holds the saved match. The sync
             // reads back, accepts what is held and completes the recording.
             w.api.saveAnswer = [](const RecordingCalendarMatch&) { return W::heldMatch("ambiguous", "x"); };
         },
         {page(), read(1), save(1), read(1)}, upToDate, true},
        {"the save answers nothing, the backend holds nothing",
         [](W& w) {
             w.firstPage({W::recording(1)});
             // Removes the held match inside the answer, so the read-back finds nothing and the
             // pass ends with retry.
             w.api.saveAnswer = [&w](const RecordingCalendarMatch&) {
                 w.api.held.remove(uuid(1));
                 return std::optional<RecordingCalendarMatch>();
             };
         },
         {page(), read(1), save(1), read(1)}, retry, false},
        {"the save fails 503, the backend holds nothing",
         [](W& w) {
             w.firstPage({W::recording(1)});
             w.api.onCall = [](const QString& call) {
                 // A 503 on save still leads to a read-back. With nothing held, the status becomes
                 // not available.
                 if (call == save(1))
                     throw APIError::http(503, "unavailable");
             };
         },
         {page(), read(1), save(1), read(1)}, notAvailable, false},
        {"the save fails 500, the read-back 404",
         [](W& w) {
             w.firstPage({W::recording(1)});
             w.api.onCall = [&w](const QString& call) {
                 if (call == save(1))
                     throw APIError::http(500, "server_error");
                 // A count of 2 means the read-back after the failed save, because the first read
                 // has already been logged. A 500 followed by a 404 ends in retry, not not
                 // available.
                 if (call == read(1) && w.api.calls.count(read(1)) == 2)
                     throw APIError::http(404, "not_found");
             };
         },
         {page(), read(1), save(1), read(1)}, retry, false},
        {"the list is not there", [](W& w) {
             // Every call fails with 404, so the first list call fails. Nothing more is asked and
             // the status becomes not available.
             w.api.onCall = [](const QString&) { throw APIError::http(404, "not_found"); };
         },
         {page()}, notAvailable, false},
        {"Google connected with no calendar chosen",
         [](W& w) {
             w.firstPage({W::recording(1)});
             // An empty choice is still an identity, so the read happens. The matcher then throws
             // consentRequired, so nothing is saved and the status becomes retry.
             w.google.selected.clear();
         },
         {page(), read(1)}, retry, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        W w;
        row.arrange(w);
        w.pass();
        EXPECT_EQ(w.api.calls, row.calls);
        EXPECT_EQ(w.sync->status(), row.status);
        EXPECT_EQ(w.completed(1), row.completed);
    }
}

// The stored status comes from the real matcher. "matched" and "unknown_time" complete the
// recording. "unmatched" is saved but left open so a later pass can try again.
TEST(WatchRecordingSync, WhatIsStoredIsTheComputedMatch)
{
    struct Case {
        const char* name;
        std::function<void(SyncWorld&)> arrange;
        QString stored;
        bool completed;
    };
    const QList<Case> cases = {
        {"an overlapping event", [](SyncWorld&) {}, QStringLiteral("matched"), true},
        {"no recording time",
         [](SyncWorld& w) {
             WatchRecordingMetadata r = SyncWorld::recording(1);
             r.recorded_at.reset();
             w.firstPage({r});
         },
         QStringLiteral("unknown_time"), true},
        {"no event at that time", [](SyncWorld& w) { w.events.clear(); }, QStringLiteral("unmatched"), false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SyncWorld w;
        // The default first page is set before `arrange`, so a case can replace it with an altered
        // recording.
        w.firstPage({SyncWorld::recording(1)});
        row.arrange(w);
        w.pass();
        ASSERT_TRUE(w.api.held.value(uuid(1)));
        EXPECT_EQ(w.api.held.value(uuid(1))->status, row.stored);
        EXPECT_EQ(w.sync->status(), upToDate);
        EXPECT_EQ(w.completed(1), row.completed);
    }

    // A stored "unmatched" stands for half an hour after it was made, then is made again.
    SyncWorld w;
    w.events.clear();
    w.firstPage({SyncWorld::recording(1)});
    // This pass saves "unmatched" dated at this pass. The next two passes measure its age from
    // that date.
    w.pass();
    w.api.calls.clear();
    // At 29 minutes the stored "unmatched" is only read. Nothing is saved, so its date stays the
    // same for the pass at 30 minutes.
    w.pass(w.now.addSecs(29 * 60));
    EXPECT_EQ(w.api.calls, (QStringList{page(), read(1)}));
    w.api.calls.clear();
    // At exactly 30 minutes the match is computed and saved again, so the hold ends at the
    // boundary.
    w.pass(w.now.addSecs(30 * 60));
    EXPECT_EQ(w.api.calls, (QStringList{page(), read(1), save(1)}));
}

TEST(WatchRecordingSync, CompletedRecordingsAreNotAskedAboutAgainUntilTheyChange)
{
    SyncWorld w;
    WatchRecordingMetadata first = SyncWorld::recording(1);
    w.firstPage({first, SyncWorld::recording(2)});
    w.pass();
    // Each recording is read and then saved before the next one is handled, in page order.
    EXPECT_EQ(w.api.calls, (QStringList{page(), read(1), save(1), read(2), save(2)}));

    w.api.calls.clear();
    w.pass();
    // Both completion keys are already recorded, so the second pass only lists the page.
    EXPECT_EQ(w.api.calls, QStringList{page()});

    // New times on the backend make a new key.
    first.ended_at = QStringLiteral("2026-03-08T09:45:00Z");
    w.firstPage({first, SyncWorld::recording(2)});
    w.api.calls.clear();
    w.pass();
    EXPECT_EQ(w.api.calls, (QStringList{page(), read(1)}));
}

TEST(WatchRecordingSync, PagingStopsAtTheEndAtOldPagesAndAtFaultyCursors)
{
    const auto oldRecording = [](int n) {
        WatchRecordingMetadata r = SyncWorld::recording(n);
        // One second outside the one-week window measured from `now`.
        r.created_at = QStringLiteral("2026-03-01T11:59:59Z"); // a week and a second ago
        return r;
    };
    {
        SCOPED_TRACE("two pages");
        SyncWorld w;
        // The cursor, with its "+", "/" and "=", is passed to the next list call exactly as the
        // page gave it.
        w.firstPage({SyncWorld::recording(1)}, QStringLiteral("a+b/c="));
        w.api.pages.insert(QStringLiteral("a+b/c="), WatchRecordingPage{{SyncWorld::recording(2)}, std::nullopt});
        w.pass();
        EXPECT_EQ(w.api.calls, (QStringList{page(), read(1), save(1), page("a+b/c="), read(2), save(2)}));
        EXPECT_EQ(w.sync->status(), upToDate);
    }
    {
        SCOPED_TRACE("a whole page older than the window");
        SyncWorld w;
        w.firstPage({oldRecording(1), oldRecording(2)}, QStringLiteral("C1"));
        w.api.pages.insert(QStringLiteral("C1"), WatchRecordingPage{{SyncWorld::recording(3)}, std::nullopt});
        w.pass();
        // A page where every recording is older than the window ends paging, so "C1" is never
        // fetched. The status stays waiting.
        EXPECT_EQ(w.api.calls, QStringList{page()});
        EXPECT_EQ(w.sync->status(), waiting);
    }
    {
        SCOPED_TRACE("an old page with one recent recording goes on");
        SyncWorld w;
        w.firstPage({oldRecording(1), SyncWorld::recording(2)}, QStringLiteral("C1"));
        w.pass();
        // One recent recording is enough to fetch "C1". "C1" was never inserted, so it comes back
        // as a default page with no cursor, which ends the pass.
        EXPECT_EQ(w.api.calls, (QStringList{page(), read(2), save(2), page("C1")}));
    }
    {
        SCOPED_TRACE("an empty page with a cursor goes on");
        SyncWorld w;
        w.firstPage({}, QStringLiteral("C1"));
        w.pass();
        EXPECT_EQ(w.api.calls, (QStringList{page(), page("C1")}));
        EXPECT_EQ(w.sync->status(), upToDate);
    }
    {
        SCOPED_TRACE("a repeated cursor");
        SyncWorld w;
        w.firstPage({}, QStringLiteral("C1"));
        // A page that gives back the cursor it was fetched with stops paging and ends in retry.
        w.api.pages.insert(QStringLiteral("C1"), WatchRecordingPage{{}, QStringLiteral("C1")});
        w.pass();
        EXPECT_EQ(w.api.calls, (QStringList{page(), page("C1")}));
        EXPECT_EQ(w.sync->status(), retry);
    }
    {
        SCOPED_TRACE("a hundredth page");
        SyncWorld w;
        for (int n = 0; n < 120; ++n)
            w.api.pages.insert(n ? QString::number(n) : QString(), WatchRecordingPage{{}, QString::number(n + 1)});
        w.pass();
        // The pass stops after 100 list calls, the last being cursor "99", and ends with retry
        // instead of up to date.
        EXPECT_EQ(w.api.calls.size(), 100);
        EXPECT_EQ(w.api.calls.last(), page("99"));
        EXPECT_EQ(w.sync->status(), retry);
    }
    {
        SCOPED_TRACE("ninety-nine pages and the last");
        SyncWorld w;
        for (int n = 0; n < 99; ++n)
            w.api.pages.insert(n ? QString::number(n) : QString(), WatchRecordingPage{{}, QString::number(n + 1)});
        // Page "99" is the hundredth and has no cursor. It ends the pass normally within the same
        // 100 calls.
        w.api.pages.insert(QStringLiteral("99"), WatchRecordingPage{});
        w.pass();
        EXPECT_EQ(w.api.calls.size(), 100);
        EXPECT_EQ(w.sync->status(), upToDate);
    }
}

// A malformed id would otherwise end every pass at that recording, so everything older
// would never be matched for as long as it stays within the week.
TEST(WatchRecordingSync, ARecordingWithAMalformedIdIsSkippedAndThePassGoesOn)
{
    SyncWorld w;
    WatchRecordingMetadata malformed = SyncWorld::recording(2);
    // An id that fails the format check gets no read or save and no completion key. The pass still
    // goes on to "C1".
    malformed.id = QStringLiteral("../../api/voice/en");
    w.firstPage({SyncWorld::recording(1), malformed}, QStringLiteral("C1"));
    w.api.pages.insert(QStringLiteral("C1"), WatchRecordingPage{{SyncWorld::recording(3)}, std::nullopt});
    w.pass();
    EXPECT_EQ(w.api.calls, (QStringList{page(), read(1), save(1), page("C1"), read(3), save(3)}));
    EXPECT_TRUE(w.completed(1));
    EXPECT_TRUE(w.completed(3));
    EXPECT_FALSE(w.sync->completed().contains(WatchRecordingCalendarSync::completionKey(malformed)));
    EXPECT_EQ(w.sync->status(), retry) << "the outcome still tells something is wrong";
}

TEST(WatchRecordingSync, AChangeOfIdentityDuringAPassEndsIt)
{
    struct Case {
        const char* name;
        // The change runs inside this call, before it answers, so the sync sees it at its next
        // identity check.
        QString at; // the call during which the change happens
        std::function<void(SyncWorld&)> change;
        QStringList calls;
    };
    // Adding a chosen calendar changes the identity, because the identity includes the sorted
    // calendar ids.
    const QList<Case> cases = {
        {"sign-out while the page loads", page(), [](SyncWorld& w) { w.account.authorized = false; }, {page()}},
        {"another calendar chosen while a match is read", read(1),
         [](SyncWorld& w) { w.google.selected.insert(QStringLiteral("work")); }, {page(), read(1)}},
        {"sign-out while a match is saved", save(1), [](SyncWorld& w) { w.account.user.reset(); },
         {page(), read(1), save(1)}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SyncWorld w;
        w.firstPage({SyncWorld::recording(1), SyncWorld::recording(2)});
        // Each case changes the world once, during the call named by `row.at`. The pass then stops
        // before the next call, skips any read-back and ends with retry.
        w.api.onCall = [&w, &row](const QString& call) {
            if (call == row.at)
                row.change(w);
        };
        w.pass();
        EXPECT_EQ(w.api.calls, row.calls) << "no read-back once the identity is gone";
        EXPECT_EQ(w.sync->status(), retry);
    }
}

TEST(WatchRecordingSync, AnotherCalendarChoiceBetweenPassesStartsAfresh)
{
    SyncWorld w;
    w.firstPage({SyncWorld::recording(1)});
    w.pass();
    ASSERT_TRUE(w.completed(1));

    // The new choice gives a new identity, so the completions recorded under the old one are no
    // longer used and recording 1 is read again.
    w.google.selected.insert(QStringLiteral("work"));
    w.api.calls.clear();
    // Failing this read keeps the recording from being completed again. `completed(1)` being false
    // therefore shows that the earlier completion was dropped.
    w.api.onCall = [](const QString& call) {
        if (call == read(1))
            throw APIError::http(500, "server_error");
    };
    w.pass();
    EXPECT_FALSE(w.completed(1));
    EXPECT_EQ(w.api.calls, (QStringList{page(), read(1)}));
}

TEST(WatchRecordingSync, StartRunsOnePassAtATime)
{
    SyncWorld w;
    w.firstPage({SyncWorld::recording(1)});
    OneShot<void> gate(w.scheduler);
    w.api.gate = gate;
    // The second `start` while a pass is running does not start another pass.
    w.sync->start();
    w.sync->start();
    EXPECT_TRUE(w.sync->isRunning());
    w.scheduler.runPending();
    // The pass is held at the gate inside the first list call.
    EXPECT_EQ(w.api.calls, QStringList{page()});

    gate.setValue();
    w.scheduler.runPending();
    EXPECT_FALSE(w.sync->isRunning());
    EXPECT_EQ(w.api.calls, (QStringList{page(), read(1), save(1)}));
    EXPECT_EQ(w.sync->status(), upToDate);

    // A pass that ends at once leaves the sync free for the next.
    w.account.authorized = false;
    w.sync->start();
    EXPECT_FALSE(w.sync->isRunning());
    w.account.authorized = true;
    w.api.calls.clear();
    w.sync->start();
    w.scheduler.runPending();
    // Only the page is listed, because recording 1's key was completed under this same identity
    // earlier in the test.
    EXPECT_EQ(w.api.calls, QStringList{page()});
}

TEST(WatchRecordingSync, AGoneCalendarSourceFailsTheMatch)
{
    SyncWorld w;
    w.firstPage({SyncWorld::recording(1)});
    // The matcher is made from a source that is destroyed before the pass runs.
    auto google = std::make_unique<JournalingGoogleCalendar>(w.journal);
    WatchRecordingCalendarSync::Matcher match = WatchRecordingCalendarSync::matcherOf(google.get());
    google.reset();
    // A fixed identity "i", so this pass gets past the identity check. Matching then fails after
    // the read, which gives retry with no save.
    WatchRecordingCalendarSync sync(w.api, [] { return std::optional<QString>(QStringLiteral("i")); }, match,
                                    w.scheduler);
    auto task = TaskHandle<void>::spawn(w.scheduler, [&](CancellationToken) { return sync.run(w.now); });
    w.scheduler.runPending();
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(w.api.calls, (QStringList{page(), read(1)}));
    EXPECT_EQ(sync.status(), retry);
}

TEST(WatchRecordingSync, TheCompletionKeyNamesTimesDurationAndChunks)
{
    WatchRecordingMetadata r = SyncWorld::recording(1);
    // The key is the id, start time, end time, duration and chunk count, joined by "|".
    EXPECT_EQ(WatchRecordingCalendarSync::completionKey(r),
              uuid(1) + QStringLiteral("|2026-03-08T09:00:00Z|2026-03-08T09:30:00Z|1800.0|3"));
    // The duration is printed with the fewest digits that read back as the same double, with at
    // least one decimal and never in exponent form, so 1e21 is written out in full. A missing
    // duration is printed as "0.0".
    const QList<QPair<std::optional<double>, QString>> durations = {
        {12.5, "12.5"}, {0.1, "0.1"}, {1e21, "1000000000000000000000.0"}, {std::nullopt, "0.0"}, {1.0 / 3, "0.3333333333333333"}};
    for (const auto& [duration, text] : durations) {
        r.duration_seconds = duration;
        EXPECT_TRUE(WatchRecordingCalendarSync::completionKey(r).endsWith(QLatin1Char('|') + text + QStringLiteral("|3")))
            << WatchRecordingCalendarSync::completionKey(r).toStdString();
    }
    r.recorded_at.reset();
    r.ended_at.reset();
    r.chunk_count.reset();
    r.duration_seconds.reset();
    // Missing times leave empty fields. A missing chunk count is printed as "0", and a missing
    // duration as "0.0".
    EXPECT_EQ(WatchRecordingCalendarSync::completionKey(r), uuid(1) + QStringLiteral("|||0.0|0"));
}
