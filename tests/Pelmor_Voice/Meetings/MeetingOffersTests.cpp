// Detected calls and calendar meetings offered by the meeting coordinator, and which card
// is on screen.
#include "Pelmor_Voice/Meetings/MeetingControlFixture.h"

#include "Platform/fake/TestLogSink.h"

#include <QCoro/QCoroTask>

namespace {

// Fixture whose helpers build calendar meetings against the scheduler's fake clock, so start and
// end times stay deterministic within a test.
class MeetingOffers : public MeetingControlFixture {
protected:
    // Uses `id` for both of the meeting's first two fields and leaves the third empty. The meeting
    // starts `startsInSeconds` after the fake clock's current time and lasts `lastsSeconds`. For
    // example, meeting("standup", 0, 600) starts now and ends 600 s later, and the default length
    // is 1800 s.
    CalendarMeeting meeting(const QString& id, qint64 startsInSeconds, qint64 lastsSeconds = 1800,
                            const QString& link = QStringLiteral("https://zoom.us/j/42")) const
    {
        // The clock is read on every call, so meetings built after the scheduler advances start
        // later than earlier ones.
        const QDateTime start = scheduler.clock().now().addSecs(startsInSeconds);
        return CalendarMeeting{id, id, {}, start, start.addSecs(lastsSeconds), QUrl(link)};
    }
    QDateTime now() const { return scheduler.clock().now(); }
};

// The one detected call used throughout. Its three fields come back from suggestedApp,
// suggestedBundleID and suggestedWindowTitle once it is accepted.
const MeetingCandidate zoomCall{QStringLiteral("Zoom"), QStringLiteral("us.zoom.Zoom"), QStringLiteral("Weekly sync")};

} // namespace

// Walks 5 panel states times 8 flag combinations, which is 40 separate coordinators. Each checks
// one rule: whether the candidate is taken or ignored, what is logged, and which card remains.
TEST_F(MeetingOffers, ACandidateIsAcceptedOnlyWhenTheCoordinatorIsFreeForIt)
{
    auto sink = TestLogSink::install();
    // std::nullopt stands for no card on screen. The other four are the cards the coordinator can
    // already be showing when the candidate arrives.
    const std::vector<std::optional<MeetingPanelKind>> kinds{std::nullopt, MeetingPanelKind::invitation,
                                                             MeetingPanelKind::setup, MeetingPanelKind::recording,
                                                             MeetingPanelKind::result};
    for (const std::optional<MeetingPanelKind> kind : kinds) {
        // Bit 0 is auto start, bit 1 is detection and bit 2 is a busy service. For example, bits =
        // 5 means auto start on and busy, with detection off.
        for (int bits = 0; bits < 8; ++bits) {
            const bool autoStart = bits & 1, detection = bits & 2, busy = bits & 4;
            SCOPED_TRACE(testing::Message() << "panel " << (kind ? int(*kind) : -1) << " auto start " << autoStart
                                            << " detection " << detection << " busy " << busy);
            // A fresh service, detector and coordinator for every combination, so phase, pending
            // candidates and cards never carry over between iterations.
            FakeMeetingService fresh;
            // Both settings are written before the coordinator is built and starts monitoring.
            defaults.setBool(MeetingCoordinator::autoStartEnabledKey(), autoStart);
            defaults.setBool(MeetingCoordinator::detectionEnabledKey(), detection);
            QStringList log;
            JournalingMeetingDetector d{log};
            MeetingCoordinator meetings({fresh, defaults, permissions, scheduler, &d});
            meetings.startMonitoring();
            // The card is presented while the service is still idle. The busy phase is set only
            // afterwards, so presenting is not itself blocked.
            if (kind)
                meetings.present(*kind, false);
            if (busy)
                fresh.setPhase(MeetingPhase::recording);
            // Drops the lines written while the coordinator was set up, so only the candidate's
            // own line is compared.
            sink->clear();

            d.onCandidate()(zoomCall);
            // The coordinator is free with no card, or with auto start on and an invitation or
            // result card. For example, a setup card with auto start on is not free, and neither
            // is an invitation with auto start off.
            const bool free = !kind
                || (autoStart && (kind == MeetingPanelKind::invitation || kind == MeetingPanelKind::result));
            // Either switch lets a candidate in, but a busy service or a card that is not free
            // turns it away. For example, bits = 3 with no card is accepted, while bits = 7 is
            // refused for being busy.
            const bool accepted = (detection || autoStart) && !busy && free;
            const QString autoStartText = autoStart ? QStringLiteral("true") : QStringLiteral("false");
            if (accepted) {
                EXPECT_EQ(sink->lines(QStringLiteral("meetings")),
                          QStringList{"candidate_received bundle=us.zoom.Zoom autoStart=" + autoStartText});
                EXPECT_EQ(meetings.suggestedApp(), "Zoom");
                EXPECT_EQ(meetings.suggestedBundleID(), "us.zoom.Zoom");
                EXPECT_EQ(meetings.suggestedWindowTitle(), "Weekly sync");
                // With auto start, the candidate waits as the pending automatic one and the
                // current card, or none, stays as it was.
                if (autoStart) {
                    EXPECT_EQ(meetings.pendingAutomaticCandidate(), zoomCall);
                    EXPECT_EQ(meetings.panelKind(), kind) << "no card of its own";
                } else {
                    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::invitation);
                }
            } else {
                // A refusal logs whether the service was busy and the auto start setting, and
                // leaves suggestion, pending candidate and card untouched.
                EXPECT_EQ(sink->lines(QStringLiteral("meetings")),
                          QStringList{"candidate_ignored bundle=us.zoom.Zoom busy=" + QString(busy ? "true" : "false")
                                      + " autoStart=" + autoStartText});
                EXPECT_EQ(meetings.suggestedApp(), std::nullopt);
                EXPECT_EQ(meetings.pendingAutomaticCandidate(), std::nullopt);
                EXPECT_EQ(meetings.panelKind(), kind);
            }
        }
    }
}

// The same candidate is sent in three refused states in turn: before startMonitoring, while
// suspended and after shutdown begins. No card may ever be shown.
TEST_F(MeetingOffers, NoCandidateIsTakenWhileNotMonitoringSuspendedOrShuttingDown)
{
    MeetingCoordinator& meetings = coordinator();
    detector.onCandidate()(zoomCall);
    EXPECT_EQ(meetings.panelKind(), std::nullopt) << "not monitoring";
    meetings.startMonitoring();
    meetings.setSuspendedForTesting(true);
    detector.onCandidate()(zoomCall);
    EXPECT_EQ(meetings.panelKind(), std::nullopt) << "suspended";
    meetings.setSuspendedForTesting(false);
    meetings.beginShutdownForTesting();
    detector.onCandidate()(zoomCall);
    EXPECT_EQ(meetings.panelKind(), std::nullopt) << "shutting down";
    EXPECT_TRUE(panel.shows.empty());
}

TEST_F(MeetingOffers, PresenceKeepsTheCallsAndForgetsAPendingCallThatLeft)
{
    defaults.setBool(MeetingCoordinator::autoStartEnabledKey(), true);
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    // A snapshot in which the call's app is both observed and an active call owner.
    MeetingDetectionSnapshot inCall;
    inCall.observations = {observation("Zoom", zoomCall.bundleID, "Weekly sync")};
    inCall.activeCallOwners = {zoomCall.bundleID};
    // Presence arrives before the candidate, so the pending candidate belongs to a call that the
    // presence data still lists.
    detector.onPresence()(inCall);
    detector.onCandidate()(zoomCall);
    EXPECT_EQ(meetings.currentCallOwners(), inCall.activeCallOwners);
    ASSERT_EQ(meetings.currentCandidates().size(), 1u);
    EXPECT_EQ(meetings.currentCandidates().front(), inCall.observations.front().candidate);
    ASSERT_TRUE(meetings.pendingAutomaticCandidate());

    // An empty snapshot means the call has left. The pending automatic candidate and the current
    // candidates are both forgotten.
    detector.onPresence()(MeetingDetectionSnapshot{});
    EXPECT_FALSE(meetings.pendingAutomaticCandidate());
    EXPECT_TRUE(meetings.currentCandidates().empty());
}

TEST_F(MeetingOffers, TheCalendarInUseIsGoogleWhenUsableElseTheSystemCalendarWhenOn)
{
    // Only usable is a Google calendar that is enabled, has an account and needs no consent. Each
    // other state breaks exactly one of these three conditions.
    enum class Google { usable, needsConsent, disabled, noAccount };
    for (const Google state : {Google::usable, Google::needsConsent, Google::disabled, Google::noAccount}) {
        for (const bool systemOn : {false, true}) {
            SCOPED_TRACE(testing::Message() << "google " << int(state) << " system calendar " << systemOn);
            QStringList log;
            JournalingMeetingCalendar system{log};
            JournalingGoogleCalendar g{log};
            g.setEnabled(state != Google::disabled);
            if (state != Google::noAccount)
                g.connectedAccount = GoogleCalendarAccount{QStringLiteral("1"), QStringLiteral("ada@example.com")};
            g.consentNeeded = state == Google::needsConsent;
            defaults.setBool(MeetingCoordinator::calendarEnabledKey(), systemOn);
            FakeMeetingService fresh;
            // No detector is passed; the system and Google calendars are the last two
            // collaborators.
            MeetingCoordinator meetings({fresh, defaults, permissions, scheduler, nullptr, &system, &g});
            meetings.startMonitoring();

            const CalendarMeeting fromSystem = meeting(QStringLiteral("system"), 30);
            const CalendarMeeting fromGoogle = meeting(QStringLiteral("google"), 60);
            // The system list is delivered first and Google's empty list second. This ordering
            // shows whether the empty Google list displaces a non-empty system list.
            system.onEvents()({fromSystem});
            g.onEvents({});
            // A usable Google calendar is the only source, even when its list is empty. Otherwise
            // the system calendar counts only while its setting is on.
            if (state == Google::usable) {
                EXPECT_EQ(meetings.scheduledMeeting(), std::nullopt) << "never merged: Google's empty list wins";
                g.onEvents({fromGoogle});
                EXPECT_EQ(meetings.scheduledMeeting(), fromGoogle);
            } else if (systemOn) {
                EXPECT_EQ(meetings.scheduledMeeting(), fromSystem);
            } else {
                EXPECT_EQ(meetings.scheduledMeeting(), std::nullopt);
            }
            // An invitation card shows exactly when some meeting is scheduled.
            EXPECT_EQ(meetings.panelKind(),
                      meetings.scheduledMeeting() ? std::optional(MeetingPanelKind::invitation) : std::nullopt);
        }
    }
}

TEST_F(MeetingOffers, AChosenMeetingReplacesTheSuggestedCallAndACandidateReplacesTheMeeting)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    detector.onCandidate()(zoomCall);
    // Starts at the current fake time, so it is due right away when applied.
    const CalendarMeeting standup = meeting(QStringLiteral("standup"), 0);
    // The list is applied at the current time. The meeting then replaces the call suggestion and
    // takes the invitation card.
    meetings.applyCalendarMeetings({standup}, now());
    EXPECT_EQ(meetings.scheduledMeeting(), standup);
    EXPECT_EQ(meetings.suggestedApp(), std::nullopt);
    EXPECT_EQ(meetings.suggestedBundleID(), std::nullopt);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::invitation);

    // The invitation card is dismissed first. A later test shows a candidate is ignored while a
    // card is up.
    meetings.dismissPanel();
    detector.onCandidate()(zoomCall);
    EXPECT_EQ(meetings.scheduledMeeting(), std::nullopt);
    EXPECT_EQ(meetings.suggestedApp(), "Zoom");
}

TEST_F(MeetingOffers, AStaleScheduledMeetingHidesItsInvitationWithoutADismissal)
{
    struct Case {
        const char* name;
        std::function<std::vector<CalendarMeeting>(const CalendarMeeting&)> nextList;
        QDateTime at;
    };
    // A 600 s meeting starting now. The "ended" case applies its list at startsAt + 600.
    const CalendarMeeting standup = meeting(QStringLiteral("standup"), 0, 600);
    const std::vector<Case> cases{
        {"moved 121 s later", [](CalendarMeeting m) {
             m.startsAt = m.startsAt.addSecs(121);
             return std::vector{m};
         }, now()},
        {"gone from the list", [](const CalendarMeeting&) { return std::vector<CalendarMeeting>{}; }, now()},
        {"ended", [](const CalendarMeeting& m) { return std::vector{m}; }, standup.endsAt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList log;
        JournalingMeetingDetector d{log};
        FakeMeetingService fresh;
        RecordingMeetingPanel shown;
        MeetingCoordinator meetings({fresh, defaults, permissions, scheduler, &d});
        meetings.setPanelPresenter(&shown);
        meetings.startMonitoring();
        meetings.applyCalendarMeetings({standup}, now());
        ASSERT_EQ(meetings.panelKind(), MeetingPanelKind::invitation);

        // The follow-up list is applied at each case's own time. For "ended" that is the meeting's
        // end, even though the meeting is still listed.
        meetings.applyCalendarMeetings(c.nextList(standup), c.at);
        EXPECT_EQ(meetings.scheduledMeeting(), std::nullopt);
        EXPECT_EQ(meetings.panelKind(), std::nullopt);
        // The invitation is hidden exactly once, without being recorded as dismissed and without
        // telling the detector. A stale meeting can therefore come back if it qualifies again.
        EXPECT_EQ(shown.hides, 1);
        EXPECT_TRUE(meetings.calendarPolicy().dismissed.isEmpty());
        EXPECT_FALSE(log.contains("detector.dismissCurrent"));
    }

    // A meeting still within 120 s either side stays, and another card is never hidden.
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    meetings.applyCalendarMeetings({standup}, now());
    CalendarMeeting moved = standup;
    // Exactly 120 s, the largest shift that still keeps the meeting and its card.
    moved.startsAt = moved.startsAt.addSecs(120);
    const int hides = panel.hides;
    meetings.applyCalendarMeetings({moved}, now());
    EXPECT_EQ(meetings.scheduledMeeting(), moved) << "still current: offered again as the list has it";
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::invitation);
    EXPECT_EQ(panel.hides, hides);
    // A result card is up when the empty list arrives. The meeting is dropped but that card stays.
    meetings.present(MeetingPanelKind::result, false);
    meetings.applyCalendarMeetings({}, now());
    EXPECT_EQ(meetings.scheduledMeeting(), std::nullopt);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::result);
}

// In each of the three situations a delivered list is ignored outright: the scheduled meeting
// neither goes stale nor gets replaced.
TEST_F(MeetingOffers, ADeliveryWhileACallIsPendingBusyOrNotMonitoringChangesNothing)
{
    const CalendarMeeting standup = meeting(QStringLiteral("standup"), 0);
    for (const char* situation : {"pending", "busy", "not monitoring"}) {
        SCOPED_TRACE(situation);
        FakeMeetingService fresh;
        MeetingCoordinator meetings({fresh, defaults, permissions, scheduler});
        meetings.startMonitoring();
        meetings.applyCalendarMeetings({standup}, now());
        ASSERT_EQ(meetings.scheduledMeeting(), standup);
        // Compares contents through QByteArray because `situation` is a const char*, and comparing
        // the pointers directly would not compare the text.
        if (QByteArray(situation) == "pending")
            meetings.setPendingAutomaticCandidateForTesting(zoomCall);
        else if (QByteArray(situation) == "busy")
            fresh.setPhase(MeetingPhase::preparing);
        else
            meetings.stopMonitoring();

        meetings.applyCalendarMeetings({}, now());
        EXPECT_EQ(meetings.scheduledMeeting(), standup) << "not even a stale meeting is dropped";
        EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::invitation);
        // A different meeting starting 10 s from now does not replace the one already scheduled.
        meetings.applyCalendarMeetings({meeting(QStringLiteral("other"), 10)}, now());
        EXPECT_EQ(meetings.scheduledMeeting(), standup);
    }
}

TEST_F(MeetingOffers, ADismissedMeetingStaysHiddenUntilItsEndWhileOthersStillQualify)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    const CalendarMeeting standup = meeting(QStringLiteral("standup"), 0, 600);
    meetings.applyCalendarMeetings({standup}, now());
    detector.onCandidate()(zoomCall); // ignored: a card is up
    // Empties the fixture's journal, so only the dismissal's calls are checked next.
    journal.clear();

    meetings.dismissPanel();
    EXPECT_EQ(meetings.panelKind(), std::nullopt);
    // The dismissal is stored under the meeting's key with its end time, so it is hidden until the
    // meeting ends.
    EXPECT_EQ(meetings.calendarPolicy().dismissed.value(standup.key()), standup.endsAt);
    EXPECT_EQ(journal, QStringList{"detector.dismissCurrent"});
    EXPECT_EQ(panel.hides, 1);

    // 30 s later the same meeting is delivered again and stays hidden.
    meetings.applyCalendarMeetings({standup}, now().addSecs(30));
    EXPECT_EQ(meetings.panelKind(), std::nullopt);
    // Same id and times but another link. It is offered while standup stays dismissed, so its key
    // differs from standup's.
    const CalendarMeeting otherLink = meeting(QStringLiteral("standup"), 0, 600, QStringLiteral("https://zoom.us/j/43"));
    meetings.applyCalendarMeetings({standup, otherLink}, now().addSecs(30));
    EXPECT_EQ(meetings.scheduledMeeting(), otherLink);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::invitation);
}

TEST_F(MeetingOffers, DismissingDuringARecordingDoesNothing)
{
    MeetingCoordinator& meetings = coordinator();
    // The recording starts without startMonitoring and leaves the recording card up.
    QCoro::waitFor(meetings.startRecording());
    journal.clear();
    meetings.dismissPanel();
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::recording);
    EXPECT_TRUE(journal.isEmpty());
    EXPECT_EQ(panel.hides, 0);
}

TEST_F(MeetingOffers, ShowingThePanelByHandOffersNothingOrBringsTheRunningWorkForward)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    detector.onCandidate()(zoomCall);
    // Both a suggested call and a pending automatic candidate exist before the manual show. The
    // show has to clear both.
    meetings.setPendingAutomaticCandidateForTesting(zoomCall);
    panel.shows.clear();

    // A manual show drops every offer and presents an empty invitation as the key window (the true
    // in Show).
    meetings.showPanel();
    EXPECT_EQ(manualPresentations, 1);
    EXPECT_EQ(meetings.suggestedApp(), std::nullopt);
    EXPECT_EQ(meetings.suggestedBundleID(), std::nullopt);
    EXPECT_EQ(meetings.scheduledMeeting(), std::nullopt);
    EXPECT_FALSE(meetings.pendingAutomaticCandidate());
    EXPECT_EQ(panel.shows, (std::vector<RecordingMeetingPanel::Show>{{MeetingPanelKind::invitation, true}}));

    // Busy with a model setup: the setup card.
    service.setPhase(MeetingPhase::preparing);
    // With the service preparing, the manual show picks the setup card instead of an invitation.
    meetings.showPanel();
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::setup);
    service.setPhase(MeetingPhase::idle);

    // The own recording: its card, as the key window.
    QCoro::waitFor(meetings.startRecording());
    // A result card is in front while the own recording runs. showPanel puts the recording card
    // back as key.
    meetings.present(MeetingPanelKind::result, false);
    meetings.showPanel();
    EXPECT_EQ(panel.shows.back(), (RecordingMeetingPanel::Show{MeetingPanelKind::recording, true}));
    // One count per showPanel call: there have been three manual shows.
    EXPECT_EQ(manualPresentations, 3);
}

TEST_F(MeetingOffers, WithPanelsOffOnlyTheKindIsPublished)
{
    // The fixture's coordinator is built with false here. The card kind changes while the fake
    // panel records no shows or hides.
    MeetingCoordinator& meetings = coordinator(false);
    meetings.startMonitoring();
    meetings.showPanel();
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::invitation);
    // prepareModels(true) would present the setup card, as the next test shows. Here it leaves the
    // invitation in place.
    QCoro::waitFor(meetings.prepareModels(true));
    meetings.dismissPanel();
    EXPECT_EQ(meetings.panelKind(), std::nullopt);
    EXPECT_TRUE(panel.shows.empty());
    EXPECT_EQ(panel.hides, 0);
}

TEST_F(MeetingOffers, PreparingWithTheSetupShownPresentsTheSetupCard)
{
    MeetingCoordinator& meetings = coordinator();
    // Preparing with true presents the setup card without making it key. Preparing again with
    // false shows nothing more.
    QCoro::waitFor(meetings.prepareModels(true));
    EXPECT_EQ(panel.shows, (std::vector<RecordingMeetingPanel::Show>{{MeetingPanelKind::setup, false}}));
    QCoro::waitFor(meetings.prepareModels(false));
    EXPECT_EQ(panel.shows.size(), 1u);
}
