// The Google Calendar source in virtual time: scheduling, back-off, the sync pass over
// an in-memory Calendar API, connecting, the calendar choice and the recording match.
#include "GoogleCalendarTestSupport.h"
#include "ScriptedGoogleCalendar.h"

#include "Pelmor_Voice/GoogleMeetingCalendar.h"
#include "Pelmor_Voice/GoogleOAuthError.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakeSessionEvents.h"

#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Two accounts with different ids, so tests can tell reconnecting the same account apart from
// switching to another.
const GoogleCalendarAccount ada{QStringLiteral("u-ada"), QStringLiteral("ada@example.com")};
const GoogleCalendarAccount bob{QStringLiteral("u-bob"), QStringLiteral("bob@example.com")};

class GoogleMeetingCalendarTest : public ::testing::Test {
protected:
    // Every test starts with a single calendar, c1, marked primary, unless the test replaces the
    // list.
    GoogleMeetingCalendarTest() { api.calendarList = QJsonArray{ScriptedCalendarAPI::calendar("c1", "Work", true)}; }

    // The source is built lazily on first use, so a test can put defaults and a stored account in
    // place before the source reads them. The hooks route the access gate to allowed and record
    // each publication and each finished sync.
    GoogleMeetingCalendar& source()
    {
        if (!m_source) {
            m_source = std::make_unique<GoogleMeetingCalendar>(GoogleMeetingCalendar::Collaborators{
                .scheduler = scheduler,
                .defaults = defaults,
                .auth = auth,
                .request = api.requestFunction(),
                .calendarAPI = ScriptedCalendarAPI::base(),
                .sessionEvents = &session,
            });
            m_source->setAccessAllowed([this] { return allowed; });
            m_source->setOnEvents([this](const std::vector<CalendarMeeting>& meetings) { published.append(meetings); });
            m_source->setOnSynchronized([this] { ++synchronized; });
        }
        return *m_source;
    }

    QDateTime now() const { return scheduler.clock().now(); }
    // An instant the given number of seconds after the fake clock's now; for example, 90000 is 25
    // hours ahead.
    QDateTime in(double seconds) const { return now().addMSecs(qint64(seconds * 1000)); }

    // A direct pass at the current time, run to its end.
    void syncNow()
    {
        GoogleMeetingCalendar& calendar = source();
        // The clock's time at the call is captured by value, so the pass runs for this instant.
        const QDateTime time = now();
        finishTask<void>(scheduler, [&calendar, time] { return calendar.sync(time); });
    }
    QStringList takeRequests()
    {
        const QStringList taken = api.requests;
        api.requests.clear();
        return taken;
    }
    QStringList storedChoice(const GoogleCalendarAccount& account = ada) const
    {
        return defaults.stringListValue(GoogleMeetingCalendar::selectionKey(account.id));
    }
    static QStringList ids(const std::vector<CalendarMeeting>& meetings)
    {
        QStringList result;
        for (const CalendarMeeting& meeting : meetings)
            result.append(meeting.id);
        result.sort();
        return result;
    }
    // Dereferences nextSync(), so it must only be called after a pass has scheduled the next one.
    double secondsToNextSync() const { return now().msecsTo(*m_source->nextSync()) / 1000.0; }

    FakeScheduler scheduler;
    QTemporaryDir folder;
    Defaults defaults{folder.filePath("settings.json")};
    ScriptedCalendarAPI api{scheduler};
    std::shared_ptr<ScriptedSignIn> auth = std::make_shared<ScriptedSignIn>(scheduler);
    FakeSessionEvents session;
    // Read by the access gate on every call, so a test can flip it between calls to start() or
    // connectAccount().
    bool allowed = true;
    // Each list the source publishes, in order; the last entry is what the source currently
    // offers.
    QList<std::vector<CalendarMeeting>> published;
    int synchronized = 0;

private:
    std::unique_ptr<GoogleMeetingCalendar> m_source;
};

} // namespace

// Scheduling

TEST_F(GoogleMeetingCalendarTest, FailedPassesBackOffAndASuccessResetsTheWait)
{
    auth->stored = ada;
    bool failing = true;
    api.failWith = [&](const QString&) { return failing ? std::optional<int>(503) : std::nullopt; };
    QList<double> waits;
    for (int i = 0; i < 6; ++i) {
        syncNow();
        waits.append(secondsToNextSync());
    }
    // The wait doubles from 60 s on each failure and stops at 900 s: 60, 120, 240, 480, then 960
    // is held to 900.
    EXPECT_EQ(waits, (QList<double>{60, 120, 240, 480, 900, 900}));
    EXPECT_EQ(source().failures(), 6);
    EXPECT_EQ(source().status(),
              "Couldn’t sync. Recent meetings stay available on this Mac; we’ll retry automatically.");

    failing = false;
    syncNow();
    // A success returns to the regular 300 s interval and clears the failure count, so the next
    // failure starts again at 60 s.
    EXPECT_EQ(secondsToNextSync(), 300);
    EXPECT_EQ(source().status(), GoogleMeetingCalendar::connectedStatus());
    failing = true;
    syncNow();
    EXPECT_EQ(secondsToNextSync(), 60);

    // The ticks keep to the wait: nothing is asked 40 s on, the pass comes at the tick after 60 s.
    source().start();
    // Drops anything start() asked for, so only the later ticks are measured.
    takeRequests();
    scheduler.advance(40);
    EXPECT_TRUE(takeRequests().isEmpty());
    scheduler.advance(20);
    // Only the list request appears: the API still answers 503, so the pass ends before any event
    // request.
    EXPECT_EQ(takeRequests(), (QStringList{"list token=list-1"}));
}

TEST_F(GoogleMeetingCalendarTest, CachedMeetingsArePublishedForADayAfterTheLastSync)
{
    auth->stored = ada;
    const QDateTime passTime = now();
    // Starts in 25 hours: still upcoming a day later.
    api.events["c1"] = QJsonArray{ScriptedCalendarAPI::meeting("m1", in(90000), in(93600))};
    syncNow();
    published.clear();
    // One second short of a day after the pass, the cached meeting is still published; at exactly
    // 86400 s the list is empty.
    source().publishCachedMeetings(passTime.addSecs(86399));
    source().publishCachedMeetings(passTime.addSecs(86400));
    ASSERT_EQ(published.size(), 2);
    EXPECT_EQ(ids(published[0]), (QStringList{"google:c1:m1"}));
    EXPECT_TRUE(published[1].empty());
}

TEST_F(GoogleMeetingCalendarTest, OnlyMeetingsThatHaveNotEndedAndStartWithinSevenDaysAreCached)
{
    auth->stored = ada;
    // 604800 s is seven days. A start exactly at that bound is left out and one a second earlier
    // is kept. A meeting ending exactly now is left out and one ending a second later is kept.
    api.events["c1"] = QJsonArray{
        ScriptedCalendarAPI::meeting("at-horizon", in(604800), in(604800 + 1800)),
        ScriptedCalendarAPI::meeting("inside-horizon", in(604799), in(604799 + 1800)),
        ScriptedCalendarAPI::meeting("ended-now", in(-1800), now()),
        ScriptedCalendarAPI::meeting("running", in(-1800), in(1)),
    };
    syncNow();
    QStringList cached;
    for (const auto& entry : source().caches().at("c1").meetings)
        cached.append(entry.first);
    EXPECT_EQ(cached, (QStringList{"inside-horizon", "running"}));
}

TEST_F(GoogleMeetingCalendarTest, TicksPublishOnlyWhileEnabledAndEmptyBeforeTheFirstSync)
{
    // With the switch stored off, a minute of ticks makes no request, never asks for the account
    // and publishes nothing.
    defaults.setBool(GoogleMeetingCalendar::enabledKey(), false);
    source().start();
    scheduler.advance(60);
    EXPECT_TRUE(published.isEmpty());
    EXPECT_TRUE(api.requests.isEmpty());
    EXPECT_EQ(auth->currentAccountCalls, 0);
    source().stop();
    published.clear();

    // Enabled, nobody connected: each tick withdraws everything.
    source().setEnabled(true);
    published.clear();
    source().start();
    scheduler.advance(40);
    EXPECT_EQ(published.size(), 3);
    for (const auto& list : published)
        EXPECT_TRUE(list.empty());
}

TEST_F(GoogleMeetingCalendarTest, AnAuthorizationFailureWithdrawsMeetingsAndHoldsScheduledPassesBack)
{
    auth->stored = ada;
    api.events["c1"] = QJsonArray{ScriptedCalendarAPI::meeting("m1", in(600), in(2400))};
    source().start();
    ASSERT_EQ(ids(published.last()), (QStringList{"google:c1:m1"}));

    api.failWith = [](const QString&) { return std::optional<int>(403); };
    scheduler.advance(300);
    EXPECT_TRUE(source().needsConsent());
    EXPECT_EQ(source().status(), "Reconnect Google Calendar to allow read-only access.");
    EXPECT_TRUE(published.last().empty());
    // The cached meetings are dropped, not only withdrawn from the published list.
    EXPECT_TRUE(source().caches().empty());

    // Ticks go on publishing but start no pass, even long after the back-off.
    takeRequests();
    published.clear();
    scheduler.advance(1200);
    EXPECT_TRUE(api.requests.isEmpty());
    // Sixty publications in 1200 s is one per 20 s tick, yet no request goes out.
    EXPECT_EQ(published.size(), 60);

    // A pass asked for directly runs and, succeeding, lifts the hold.
    api.failWith = {};
    syncNow();
    EXPECT_FALSE(source().needsConsent());
    EXPECT_EQ(ids(published.last()), (QStringList{"google:c1:m1"}));
}

TEST_F(GoogleMeetingCalendarTest, StartKeepsOneTimerAndOneWakeObserverAndNeedsAccess)
{
    // With access denied, start() leaves no timer and no wake observer, and does not even ask for
    // the account.
    allowed = false;
    source().start();
    EXPECT_FALSE(source().isRunning());
    EXPECT_EQ(scheduler.pendingTimers(), 0);
    EXPECT_EQ(session.observerCount(), 0);
    EXPECT_EQ(auth->currentAccountCalls, 0);

    allowed = true;
    source().start();
    // A second start() keeps the single timer and observer rather than adding more.
    source().start();
    EXPECT_TRUE(source().isRunning());
    EXPECT_EQ(scheduler.pendingTimers(), 1);
    EXPECT_EQ(session.observerCount(), 1);

    source().stop();
    EXPECT_EQ(scheduler.pendingTimers(), 0);
    EXPECT_EQ(session.observerCount(), 0);
}

TEST_F(GoogleMeetingCalendarTest, AWakeStartsAPassAtOnce)
{
    auth->stored = ada;
    source().start();
    // The first pass has no sync tokens, so it fetches the list and the events in full.
    ASSERT_EQ(takeRequests(), (QStringList{"list", "events c1"}));
    scheduler.advance(20);
    EXPECT_TRUE(api.requests.isEmpty());
    // Only the system wake starts a pass; a screens wake does not. The wake pass uses the sync
    // tokens the first pass received.
    session.post(SessionEvents::Kind::screensDidWake);
    EXPECT_TRUE(api.requests.isEmpty());
    session.post(SessionEvents::Kind::didWake);
    EXPECT_EQ(takeRequests(), (QStringList{"list token=list-1", "events c1 token=c1-ev-2"}));
}

TEST_F(GoogleMeetingCalendarTest, StopDuringAPassClearsBusyAtOnceAndDropsItsResults)
{
    auth->stored = ada;
    api.events["c1"] = QJsonArray{ScriptedCalendarAPI::meeting("m1", in(600), in(2400))};
    // Holding the API keeps the first pass's list request open, so the source is busy when stop()
    // is called.
    api.hold = true;
    source().start();
    ASSERT_TRUE(source().busy());
    ASSERT_EQ(api.held.size(), 1);
    published.clear();
    QSignalSpy statuses(&source(), &GoogleMeetingCalendar::statusChanged);

    source().stop();
    // stop() clears busy and publishes one empty list at once, without waiting for the request.
    EXPECT_FALSE(source().busy());
    ASSERT_EQ(published.size(), 1);
    EXPECT_TRUE(published.first().empty());

    api.hold = false;
    // The reply that arrives after stop() is dropped: no sync time, no failure, no status signal
    // and no second publication.
    api.releaseHeld();
    scheduler.runPending();
    EXPECT_FALSE(source().busy());
    EXPECT_FALSE(source().lastSynced());
    EXPECT_EQ(source().failures(), 0);
    EXPECT_EQ(statuses.count(), 0);
    EXPECT_EQ(published.size(), 1);
}

// The pass

TEST_F(GoogleMeetingCalendarTest, AFirstPassChoosesThePrimaryCalendarStoresAndSyncsIt)
{
    auth->stored = ada;
    // No choice is stored yet, so the first pass picks the primary calendar, stores it and fetches
    // only its events.
    api.calendarList = QJsonArray{ScriptedCalendarAPI::calendar("c2", "team"), ScriptedCalendarAPI::calendar("c1", "Ada", true),
                                  ScriptedCalendarAPI::calendar("c3", "Birthdays")};
    syncNow();
    EXPECT_EQ(source().selectedIDs(), (QSet<QString>{"c1"}));
    EXPECT_EQ(storedChoice(), (QStringList{"c1"}));
    EXPECT_EQ(takeRequests(), (QStringList{"list", "events c1"}));
    // Primary first, then by name whatever the case.
    QStringList order;
    for (const GoogleCalendarChoice& choice : source().calendars())
        order.append(choice.id);
    // c1 is primary; after it, Birthdays sorts before team once case is ignored.
    EXPECT_EQ(order, (QStringList{"c1", "c3", "c2"}));
    EXPECT_EQ(source().status(), GoogleMeetingCalendar::connectedStatus());
    EXPECT_EQ(synchronized, 1);
}

TEST_F(GoogleMeetingCalendarTest, AnEmptyChoiceSyncsNoCalendarAndIsNeverMadeAgain)
{
    struct Case {
        const char* name;
        bool storedEmpty;
    };
    // Both an empty stored list and an account with no primary calendar end with nothing chosen.
    // Each case builds its own source after removing the key, so nothing carries over between
    // cases.
    for (const Case& c : {Case{"stored empty list", true}, Case{"no primary calendar", false}}) {
        SCOPED_TRACE(c.name);
        defaults.remove(GoogleMeetingCalendar::selectionKey(ada.id));
        auth->stored = ada;
        api.calendarList = QJsonArray{ScriptedCalendarAPI::calendar("c1", "Work", c.storedEmpty)};
        if (c.storedEmpty)
            defaults.setStringList(GoogleMeetingCalendar::selectionKey(ada.id), {});
        GoogleMeetingCalendar calendar(GoogleMeetingCalendar::Collaborators{
            scheduler, defaults, auth, api.requestFunction(), ScriptedCalendarAPI::base(), &session});
        api.requests.clear();
        const QDateTime time = now();
        finishTask<void>(scheduler, [&] { return calendar.sync(time); });
        EXPECT_TRUE(calendar.selectedIDs().isEmpty());
        // With no calendar chosen, the pass reads the list and asks for no events.
        EXPECT_EQ(api.requests, (QStringList{"list"}));
        EXPECT_EQ(calendar.status(), "Choose a calendar for meeting suggestions.");
        // The empty choice is written down, which is what keeps a later primary calendar from
        // being picked automatically.
        ASSERT_TRUE(defaults.contains(GoogleMeetingCalendar::selectionKey(ada.id)));
        EXPECT_TRUE(storedChoice().isEmpty());

        // A primary calendar that appears later is not chosen for the user.
        api.calendarListChanges = QJsonArray{ScriptedCalendarAPI::calendar("c9", "Main", true)};
        finishTask<void>(scheduler, [&] { return calendar.sync(time.addSecs(300)); });
        EXPECT_TRUE(calendar.selectedIDs().isEmpty());
        // The new calendar joins the list, which now has two entries, but the choice stays empty.
        EXPECT_EQ(calendar.calendars().size(), 2u);
    }
}

TEST_F(GoogleMeetingCalendarTest, AFreeBusyCalendarIsNeverKeptOrSynced)
{
    auth->stored = ada;
    defaults.setStringList(GoogleMeetingCalendar::selectionKey(ada.id), {"c1", "fb"});
    // A freeBusyReader role and an entry with no role at all are both dropped from the list and
    // never fetched, though the stored choice still names fb.
    api.calendarList = QJsonArray{ScriptedCalendarAPI::calendar("c1", "Work", true),
                                  ScriptedCalendarAPI::calendar("fb", "Boss", false, "freeBusyReader"),
                                  QJsonObject{{"id", "norole"}}};
    syncNow();
    ASSERT_EQ(source().calendars().size(), 1u);
    EXPECT_EQ(source().calendars().front().id, "c1");
    EXPECT_EQ(takeRequests(), (QStringList{"list", "events c1"}));
    EXPECT_TRUE(source().selectedIDs().contains("fb"));
}

TEST_F(GoogleMeetingCalendarTest, ADeletedChosenCalendarLosesItsMeetingsButStaysChosen)
{
    auth->stored = ada;
    api.events["c1"] = QJsonArray{ScriptedCalendarAPI::meeting("m1", in(600), in(2400))};
    syncNow();
    ASSERT_EQ(ids(published.last()), (QStringList{"google:c1:m1"}));

    // The changes report c1 as deleted, and the clock moves a full interval before the next pass.
    api.calendarListChanges = QJsonArray{ScriptedCalendarAPI::deletedCalendar("c1")};
    scheduler.advance(300);
    syncNow();
    EXPECT_TRUE(source().calendars().empty());
    EXPECT_TRUE(source().caches().empty());
    EXPECT_TRUE(published.last().empty());
    // The calendar is gone from the list and its cache, yet it stays chosen, so the status asks
    // for a choice.
    EXPECT_EQ(source().selectedIDs(), (QSet<QString>{"c1"}));
    EXPECT_EQ(source().status(), "Choose a calendar for meeting suggestions.");
}

TEST_F(GoogleMeetingCalendarTest, AnExpiredTokenCostsOneFullFetchAndASecondExpiryFails)
{
    auth->stored = ada;
    api.calendarList = QJsonArray{ScriptedCalendarAPI::calendar("c1", "Work", true), ScriptedCalendarAPI::calendar("old", "Old")};
    api.events["c1"] = QJsonArray{ScriptedCalendarAPI::meeting("m1", in(600), in(2400))};
    syncNow();
    ASSERT_EQ(takeRequests(), (QStringList{"list", "events c1"}));

    // The list token expired: the list is read again from scratch, so "old" is gone.
    api.expiredTokens = {"list-1"};
    api.calendarList = QJsonArray{ScriptedCalendarAPI::calendar("c1", "Work", true)};
    syncNow();
    // Three requests: the expired list token, one full list read, then the events with c1's still
    // valid token.
    EXPECT_EQ(takeRequests(), (QStringList{"list token=list-1", "list", "events c1 token=c1-ev-2"}));
    EXPECT_EQ(source().calendars().size(), 1u);
    EXPECT_EQ(source().failures(), 0);

    // The event token expired: that calendar is fetched in full once, its cache replaced.
    api.expiredTokens = {"c1-ev-4"};
    api.events["c1"] = QJsonArray{ScriptedCalendarAPI::meeting("m2", in(600), in(2400))};
    syncNow();
    // Only c1's events are refetched in full because the list token still works; m1 leaves the
    // cache as m2 replaces it.
    EXPECT_EQ(takeRequests(), (QStringList{"list token=list-3", "events c1 token=c1-ev-4", "events c1"}));
    EXPECT_EQ(ids(published.last()), (QStringList{"google:c1:m2"}));
    EXPECT_EQ(source().failures(), 0);

    // Expired again on the fetch without a token: an ordinary failure.
    api.failWith = [](const QString& request) {
        return request == "list" ? std::optional<int>(410) : std::nullopt;
    };
    api.expiredTokens = {"list-5"};
    // The list token expires and the full read answers 410 too. The result is one failure and a 60
    // s back-off, with no consent needed, and the meetings from the last good pass stay published.
    syncNow();
    EXPECT_EQ(takeRequests(), (QStringList{"list token=list-5", "list"}));
    EXPECT_EQ(source().failures(), 1);
    EXPECT_EQ(secondsToNextSync(), 60);
    EXPECT_FALSE(source().needsConsent());
    EXPECT_EQ(ids(published.last()), (QStringList{"google:c1:m2"}));
}

TEST_F(GoogleMeetingCalendarTest, WithoutAStoredAuthorizationAPassOnlyWaitsFiveMinutes)
{
    GoogleMeetingCalendar& calendar = source();
    QSignalSpy changes(&calendar, &GoogleMeetingCalendar::changed);
    QSignalSpy busy(&calendar, &GoogleMeetingCalendar::busyChanged);
    syncNow();
    // With no stored account, the pass only toggles busy on and off, each with a changed signal.
    // It schedules the next try at the regular 300 s, not a back-off.
    EXPECT_EQ(secondsToNextSync(), 300);
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(published.isEmpty());
    EXPECT_TRUE(api.requests.isEmpty());
    EXPECT_EQ(calendar.failures(), 0);
    EXPECT_EQ(calendar.status(), GoogleMeetingCalendar::notConnectedStatus());
}

TEST_F(GoogleMeetingCalendarTest, AMeetingInTwoChosenCalendarsIsListedTwiceAndCountedOnce)
{
    auth->stored = ada;
    defaults.setStringList(GoogleMeetingCalendar::selectionKey(ada.id), {"c1", "c2"});
    api.calendarList = QJsonArray{ScriptedCalendarAPI::calendar("c1", "Work", true), ScriptedCalendarAPI::calendar("c2", "Team")};
    const QJsonObject shared = ScriptedCalendarAPI::meeting("m1", in(600), in(2400));
    api.events["c1"] = QJsonArray{shared};
    api.events["c2"] = QJsonArray{shared, ScriptedCalendarAPI::meeting("m2", in(7200), in(9000), "https://zoom.us/j/123")};
    syncNow();
    // The shared event is listed once per calendar as google:<calendar>:<event>, yet counted once,
    // so the video count is 2, not 3.
    EXPECT_EQ(ids(published.last()), (QStringList{"google:c1:m1", "google:c2:m1", "google:c2:m2"}));
    EXPECT_EQ(source().upcomingVideoMeetingCount(), 2);
}

TEST_F(GoogleMeetingCalendarTest, AnEventThatStopsBeingAMeetingLeavesTheCacheOnTheNextIncrementalPass)
{
    auth->stored = ada;
    api.events["c1"] = QJsonArray{ScriptedCalendarAPI::meeting("m1", in(600), in(2400)),
                                  ScriptedCalendarAPI::meeting("m2", in(900), in(2400))};
    syncNow();
    // A cancellation and a move past the seven-day horizon both remove their event on the
    // incremental pass.
    api.eventChanges["c1"] = QJsonArray{ScriptedCalendarAPI::cancelledEvent("m1"),
                                        ScriptedCalendarAPI::meeting("m2", in(8 * 86400), in(8 * 86400 + 600))};
    syncNow();
    EXPECT_TRUE(source().caches().at("c1").meetings.empty());
}

// Connecting and the choice

TEST_F(GoogleMeetingCalendarTest, ConnectSignsInOnceAdoptsTheAccountAndSyncs)
{
    GoogleMeetingCalendar& calendar = source();
    calendar.setLoginHint([] { return std::optional<QString>("ada@example.com"); });
    // With access denied, connecting returns without starting a sign-in, so no login hint is
    // passed.
    allowed = false;
    finishTask<void>(scheduler, [&] { return calendar.connectAccount(); });
    EXPECT_TRUE(auth->hints.isEmpty());
    EXPECT_FALSE(calendar.connecting());

    allowed = true;
    // Switched off first, to show that a successful connect turns the source back on and stores
    // that setting.
    calendar.setEnabled(false);
    TaskHandle<void> connecting = TaskHandle<void>::spawn(scheduler, [&](CancellationToken) { return calendar.connectAccount(); });
    EXPECT_TRUE(calendar.connecting());
    // A second press while signing in does nothing.
    TaskHandle<void> again = TaskHandle<void>::spawn(scheduler, [&](CancellationToken) { return calendar.connectAccount(); });
    // The second press finishes at once while the first sign-in waits, and only one hint reaches
    // the sign-in.
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(auth->hints, (QList<std::optional<QString>>{QStringLiteral("ada@example.com")}));

    auth->answer(ada);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        scheduler.runPending();
        return connecting.isFinished();
    }));
    EXPECT_FALSE(calendar.connecting());
    EXPECT_EQ(calendar.account(), ada);
    EXPECT_TRUE(calendar.enabled());
    EXPECT_TRUE(defaults.boolValue(GoogleMeetingCalendar::enabledKey(), false));
    // Adopting the account runs a pass at once, with a full list and events fetch.
    EXPECT_EQ(takeRequests(), (QStringList{"list", "events c1"}));
    EXPECT_TRUE(calendar.lastSynced());
}

TEST_F(GoogleMeetingCalendarTest, ReconnectingKeepsTheSameAccountsStateAndLoadsAnotherAccountsChoice)
{
    auth->stored = ada;
    api.events["c1"] = QJsonArray{ScriptedCalendarAPI::meeting("m1", in(600), in(2400))};
    syncNow();
    defaults.setStringList(GoogleMeetingCalendar::selectionKey(bob.id), {"b1"});

    // Answers the sign-in with the given account and returns with the requests of the following
    // pass held open.
    const auto connectAs = [&](const GoogleCalendarAccount& account) {
        api.hold = true;
        TaskHandle<void> task = TaskHandle<void>::spawn(scheduler, [this](CancellationToken) { return source().connectAccount(); });
        auth->answer(account);
        scheduler.runPending();
        // Hold the pass after the sign-in, to look at what the adoption left.
        ASSERT_FALSE(api.held.isEmpty());
        api.hold = false;
    };
    // Same id with a new email: the email is updated, and the choice, cache and calendar list are
    // kept.
    connectAs(GoogleCalendarAccount{ada.id, "ada@new.example"});
    EXPECT_EQ(source().account()->email, "ada@new.example");
    EXPECT_EQ(source().selectedIDs(), (QSet<QString>{"c1"}));
    EXPECT_EQ(source().caches().count("c1"), 1u);
    EXPECT_EQ(source().calendars().size(), 1u);
    api.releaseHeld();
    scheduler.runPending();

    // Another id: its own stored choice is loaded, and the caches, calendar list and sync time
    // start empty.
    connectAs(bob);
    EXPECT_EQ(source().account(), bob);
    EXPECT_EQ(source().selectedIDs(), (QSet<QString>{"b1"}));
    EXPECT_TRUE(source().caches().empty());
    EXPECT_TRUE(source().calendars().empty());
    EXPECT_FALSE(source().lastSynced());
    api.releaseHeld();
    scheduler.runPending();
}

TEST_F(GoogleMeetingCalendarTest, StopOrDisconnectDuringASignInDropsItsResult)
{
    for (const bool disconnecting : {false, true}) {
        // Run once with stop() and once with disconnectAccount(), each before the sign-in fails
        // with a timeout.
        SCOPED_TRACE(disconnecting ? "disconnect" : "stop");
        GoogleMeetingCalendar& calendar = source();
        QSignalSpy statuses(&calendar, &GoogleMeetingCalendar::statusChanged);
        TaskHandle<void> task = TaskHandle<void>::spawn(scheduler, [&](CancellationToken) { return calendar.connectAccount(); });
        if (disconnecting)
            calendar.disconnectAccount();
        else
            calendar.stop();
        auth->fail(std::make_exception_ptr(GoogleCalendarError::signInTimedOut()));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] {
            scheduler.runPending();
            return task.isFinished();
        }));
        // The late failure is dropped: no status signal, no account, and the source is no longer
        // connecting.
        EXPECT_EQ(statuses.count(), 0);
        EXPECT_FALSE(calendar.account());
        EXPECT_FALSE(calendar.connecting());
    }
    // A sign-in that fails on its own shows why.
    TaskHandle<void> task = TaskHandle<void>::spawn(scheduler, [this](CancellationToken) { return source().connectAccount(); });
    // An OAuth access_denied from the sign-in leads to the reconnect line.
    auth->fail(std::make_exception_ptr(GoogleOAuthError(QStringLiteral("access_denied"))));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        scheduler.runPending();
        return task.isFinished();
    }));
    EXPECT_EQ(source().status(), "Reconnect Google Calendar to allow read-only access.");
}

TEST_F(GoogleMeetingCalendarTest, TheChoiceIsStoredOnlyForAKnownCalendarOfTheAccount)
{
    // With no account yet, the choice is not stored at all.
    source().setCalendar("c1", true);
    EXPECT_TRUE(defaults.keys().isEmpty());

    auth->stored = ada;
    api.calendarList = QJsonArray{ScriptedCalendarAPI::calendar("c1", "Work", true), ScriptedCalendarAPI::calendar("c2", "Team")};
    api.events["c1"] = QJsonArray{ScriptedCalendarAPI::meeting("m1", in(600), in(2400))};
    syncNow();
    // An id that the account's list does not contain is ignored.
    source().setCalendar("nope", true);
    EXPECT_EQ(storedChoice(), (QStringList{"c1"}));

    source().setCalendar("c2", true);
    EXPECT_EQ(storedChoice(), (QStringList{"c1", "c2"}));
    // Deselecting withdraws its meetings at once.
    source().setCalendar("c1", false);
    EXPECT_TRUE(published.last().empty());
    EXPECT_EQ(source().caches().count("c1"), 0u);
    source().setCalendar("c2", false);
    // Deselecting the last calendar stores an empty list rather than removing the key.
    ASSERT_TRUE(defaults.contains(GoogleMeetingCalendar::selectionKey(ada.id)));
    EXPECT_TRUE(storedChoice().isEmpty());

    RecordingMetadata metadata;
    metadata.recordedAt = QStringLiteral("2026-01-01T09:00:00Z");
    metadata.durationSeconds = 600;
    const auto match = finishTask<RecordingCalendarMatch>(scheduler, [&] { return source().calendarMatch(metadata); });
    // A match in this state fails with consentRequired.
    EXPECT_EQ(failureOf(match), "consentRequired");
}

TEST_F(GoogleMeetingCalendarTest, ARecordingWithoutATimeMatchesUnknownOnlyWhenTheSourceIsUsable)
{
    RecordingMetadata untimed;
    // Before any account exists, even an untimed recording fails with consentRequired.
    auto match = finishTask<RecordingCalendarMatch>(scheduler, [&] { return source().calendarMatch(untimed); });
    EXPECT_EQ(failureOf(match), "consentRequired");

    auth->stored = ada;
    syncNow();
    takeRequests();
    match = finishTask<RecordingCalendarMatch>(scheduler, [&] { return source().calendarMatch(untimed); });
    ASSERT_EQ(failureOf(match), "none");
    // Once connected, a recording without a time is answered unknown_time without asking the API.
    EXPECT_EQ(match.finishedValue().status, "unknown_time");
    EXPECT_TRUE(api.requests.isEmpty());

    // A timed recording asks the chosen calendars around it.
    RecordingMetadata timed;
    timed.recordedAt = ScriptedCalendarAPI::stamp(in(-3600));
    timed.durationSeconds = 1800;
    api.events["c1"] = QJsonArray{ScriptedCalendarAPI::meeting("m0", in(-3600), in(-1800))};
    // The meeting lies exactly over the recording, starting an hour ago and lasting 30 minutes,
    // and only one events request is made.
    match = finishTask<RecordingCalendarMatch>(scheduler, [&] { return source().calendarMatch(timed); });
    ASSERT_EQ(failureOf(match), "none");
    EXPECT_EQ(match.finishedValue().status, "matched");
    EXPECT_EQ(takeRequests(), (QStringList{"events c1"}));
}

TEST_F(GoogleMeetingCalendarTest, SwitchingOffWithdrawsEveryMeetingAndKeepsTheAccount)
{
    auth->stored = ada;
    api.events["c1"] = QJsonArray{ScriptedCalendarAPI::meeting("m1", in(600), in(2400))};
    source().start();
    ASSERT_FALSE(published.last().empty());
    // Switching off withdraws the meetings at once and stores false, while the account stays.
    source().setEnabled(false);
    EXPECT_TRUE(published.last().empty());
    EXPECT_EQ(source().account(), ada);
    EXPECT_FALSE(defaults.boolValue(GoogleMeetingCalendar::enabledKey(), true));
    // Back on while running: a pass at once.
    takeRequests();
    source().setEnabled(true);
    // Switching on while running starts a pass straight away: the list and c1's events.
    EXPECT_EQ(takeRequests().size(), 2);
    EXPECT_FALSE(published.last().empty());
}

TEST_F(GoogleMeetingCalendarTest, TheEnableSettingReadsOnUnlessAStoredFalse)
{
    struct Case {
        const char* name;
        std::optional<Defaults::Value> stored;
        bool expected;
    };
    // Only a stored boolean false turns the source off; the string "false" and the number 0 read
    // as on, like an absent value.
    const QList<Case> cases = {
        {"absent", std::nullopt, true},
        {"a string", Defaults::Value(QStringLiteral("false")), true},
        {"a number", Defaults::Value(qint64(0)), true},
        {"false", Defaults::Value(false), false},
        {"true", Defaults::Value(true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.remove(GoogleMeetingCalendar::enabledKey());
        if (c.stored)
            defaults.setValue(GoogleMeetingCalendar::enabledKey(), *c.stored);
        // No session events are passed here; the test only reads enabled().
        GoogleMeetingCalendar calendar(GoogleMeetingCalendar::Collaborators{
            scheduler, defaults, auth, api.requestFunction(), ScriptedCalendarAPI::base()});
        EXPECT_EQ(calendar.enabled(), c.expected);
    }
}

TEST(GoogleMeetingCalendarStatus, EachFailureHasItsStatusLine)
{
    struct Case {
        std::exception_ptr error;
        const char* text;
        bool authorization;
    };
    // Three errors count as authorization failures and share the reconnect line: unauthorized,
    // consentRequired and an OAuth invalid_grant. An expired sync and any other exception share
    // the generic retry line.
    const QList<Case> cases = {
        {std::make_exception_ptr(CancellationError()), "Connection cancelled. Your calendars were not changed.", false},
        {std::make_exception_ptr(GoogleCalendarError::unauthorized()), "Reconnect Google Calendar to allow read-only access.", true},
        {std::make_exception_ptr(GoogleCalendarError::consentRequired()), "Reconnect Google Calendar to allow read-only access.", true},
        {std::make_exception_ptr(GoogleOAuthError(QStringLiteral("invalid_grant"), 400)),
         "Reconnect Google Calendar to allow read-only access.", true},
        {std::make_exception_ptr(GoogleCalendarError::notConfigured()),
         "Google Calendar setup is pending. Microphone detection is still available.", false},
        {std::make_exception_ptr(GoogleCalendarError::apiDisabled()), "Google Calendar API needs to be enabled for this app.", false},
        {std::make_exception_ptr(GoogleCalendarError::signInTimedOut()),
         "Google sign-in timed out. Choose Connect Google Calendar to try again.", false},
        {std::make_exception_ptr(GoogleCalendarError::expiredSync()),
         "Couldn’t sync. Recent meetings stay available on this Mac; we’ll retry automatically.", false},
        {std::make_exception_ptr(std::runtime_error("network")),
         "Couldn’t sync. Recent meetings stay available on this Mac; we’ll retry automatically.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GoogleMeetingCalendar::statusText(c.error), QString::fromUtf8(c.text));
        EXPECT_EQ(GoogleMeetingCalendar::isAuthorizationFailure(c.error), c.authorization);
    }
}
