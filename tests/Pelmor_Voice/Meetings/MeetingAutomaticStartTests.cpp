// Starting the recording of a detected call without a click: deferred while a dictation
// runs, held back while access is missing, dropped when the call or the offer goes away.
#include "Pelmor_Voice/Meetings/MeetingControlFixture.h"

#include "Platform/fake/TestLogSink.h"

namespace {

const QString talk = QStringLiteral("org.example.Talk");

// The coordinator starts with automatic start on and monitoring running. Tests drive it by feeding
// detector snapshots and candidate offers by hand.
class MeetingAutomaticStart : public MeetingControlFixture {
protected:
    MeetingAutomaticStart()
    {
        MeetingCoordinator& meetings = coordinator();
        meetings.setAutoStartEnabled(true);
        meetings.startMonitoring();
    }

    // A call snapshot puts the Talk application in the observations and in all three active owner
    // sets. A snapshot with no call is empty.
    static MeetingDetectionSnapshot snapshot(bool inCall)
    {
        MeetingDetectionSnapshot seen;
        if (inCall) {
            seen.observations.push_back(observation(QStringLiteral("Talk"), talk, QStringLiteral("Weekly sync")));
            seen.activeMicrophoneOwners = {talk};
            seen.activeCallOwners = {talk};
            seen.activeAudioOwners = {talk};
        }
        return seen;
    }

    // One detector tick 3 s after the previous one.
    void tick(bool inCall = true)
    {
        scheduler.advance(3);
        detector.onPresence()(snapshot(inCall));
    }

    // The detector offers the call it saw on its last tick.
    void offer()
    {
        detector.onCandidate()(MeetingCandidate{QStringLiteral("Talk"), talk, QStringLiteral("Weekly sync")});
    }

    // Keeps only the auto_start_ lines of the meetings category, in order, so a test can compare
    // the exact sequence of decisions.
    QStringList automaticStartLines() const
    {
        QStringList lines;
        for (const QString& line : log->lines(QStringLiteral("meetings"))) {
            if (line.startsWith(QStringLiteral("auto_start_")))
                lines << line;
        }
        return lines;
    }

    // Counts every invitation the panel was asked to show, so a repeated invitation is caught even
    // if the card on screen looks unchanged.
    int invitationsShown() const
    {
        return int(std::count_if(panel.shows.begin(), panel.shows.end(), [](const RecordingMeetingPanel::Show& show) {
            return show.kind == MeetingPanelKind::invitation;
        }));
    }

    std::shared_ptr<TestLogSink> log = TestLogSink::install();
};

TEST_F(MeetingAutomaticStart, ARunningDictationDefersTheStartUntilTheNextSnapshotAfterIt)
{
    MeetingCoordinator& meetings = coordinator();
    dictating = true;
    tick();
    offer();
    const QString deferred = QStringLiteral("auto_start_deferred reason=dictation_busy bundle=") + talk;
    EXPECT_EQ(automaticStartLines(), QStringList{deferred});
    tick();
    tick();
    scheduler.runPending();
    // The offer and each of the two later snapshots log one deferral, three in all. Running the
    // scheduler adds none, starts nothing and shows no card, yet the candidate stays pending.
    EXPECT_EQ(automaticStartLines(), QStringList({deferred, deferred, deferred}));
    EXPECT_EQ(service.startCount, 0);
    EXPECT_EQ(meetings.panelKind(), std::nullopt);
    ASSERT_TRUE(meetings.pendingAutomaticCandidate());

    dictating = false;
    tick();
    // The first snapshot after the dictation ends triggers the start but only schedules it. settle
    // then waits for that turn to start recording and clear the schedule.
    EXPECT_EQ(automaticStartLines().last(), QStringLiteral("auto_start_triggered bundle=") + talk);
    EXPECT_EQ(service.startCount, 0) << "the start waits for its own turn";
    ASSERT_TRUE(settle([&] { return service.startCount == 1 && !meetings.automaticStartScheduled(); }));
    EXPECT_TRUE(meetings.ownsAudio());
    EXPECT_EQ(meetings.phase(), MeetingPhase::recording);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::recording);
    EXPECT_FALSE(meetings.pendingAutomaticCandidate());
    ASSERT_EQ(service.contextsAtStart.size(), 1);
    EXPECT_EQ(service.contextsAtStart.front()->bundleID, talk);
}

TEST_F(MeetingAutomaticStart, MissingSystemAudioShowsTheInvitationOnceAndStartsOnceGranted)
{
    MeetingCoordinator& meetings = coordinator();
    permissions->setSystemAudioAvailable(false);
    tick();
    offer();
    tick();
    tick();
    scheduler.runPending();
    // With system audio missing, the offer and both later snapshots each log a skip with the
    // permission flags. The invitation is shown only once.
    const QString skipped =
        QStringLiteral("auto_start_skipped reason=permissions_missing bundle=%1 mic=true screen=false").arg(talk);
    EXPECT_EQ(automaticStartLines(), QStringList({skipped, skipped, skipped}));
    EXPECT_EQ(invitationsShown(), 1);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::invitation);
    EXPECT_EQ(service.startCount, 0);

    // The next skip line reflects the revoked microphone, so every snapshot rereads the
    // permissions.
    permissions->setMicrophoneAuthorized(false);
    tick();
    EXPECT_EQ(automaticStartLines().last(),
              QStringLiteral("auto_start_skipped reason=permissions_missing bundle=%1 mic=false screen=false").arg(talk));

    // With both permissions granted, the next snapshot triggers the start, and no second
    // invitation appears.
    permissions->setMicrophoneAuthorized(true);
    permissions->setSystemAudioAvailable(true);
    tick();
    EXPECT_EQ(automaticStartLines().last(), QStringLiteral("auto_start_triggered bundle=") + talk);
    ASSERT_TRUE(settle([&] { return service.startCount == 1 && !meetings.automaticStartScheduled(); }));
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::recording);
    EXPECT_EQ(invitationsShown(), 1);
}

TEST_F(MeetingAutomaticStart, ACandidateWhoseApplicationLeftTheCallIsDropped)
{
    MeetingCoordinator& meetings = coordinator();
    dictating = true;
    tick();
    offer();
    ASSERT_TRUE(meetings.pendingAutomaticCandidate());
    // A snapshot without the call drops the pending candidate at once. The call showing up again
    // later, with no new offer, starts nothing.
    tick(false);
    EXPECT_FALSE(meetings.pendingAutomaticCandidate());

    dictating = false;
    tick();
    tick();
    scheduler.runPending();
    EXPECT_EQ(service.startCount, 0);
    EXPECT_FALSE(meetings.ownsAudio());
    EXPECT_FALSE(automaticStartLines().last().startsWith(QStringLiteral("auto_start_triggered")));
}

TEST_F(MeetingAutomaticStart, ACallDroppedBeforeTheStartsTurnStartsNothing)
{
    struct Case {
        const char* name;
        std::function<void(MeetingCoordinator&, JournalingMeetingDetector&)> drop;
    };
    // Each row takes away the reason for a scheduled start before its turn runs: the card
    // dismissed or opened by hand, monitoring stopped, the call gone, or automatic start switched
    // off.
    const Case cases[] = {
        {"card dismissed", [](MeetingCoordinator& meetings, JournalingMeetingDetector&) { meetings.dismissPanel(); }},
        {"card opened by hand", [](MeetingCoordinator& meetings, JournalingMeetingDetector&) { meetings.showPanel(); }},
        {"monitoring stopped", [](MeetingCoordinator& meetings, JournalingMeetingDetector&) { meetings.stopMonitoring(); }},
        {"application gone", [](MeetingCoordinator&, JournalingMeetingDetector& seen) { seen.onPresence()(snapshot(false)); }},
        {"automatic start off",
         [](MeetingCoordinator& meetings, JournalingMeetingDetector&) { meetings.setAutoStartEnabled(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingCoordinator& meetings = coordinator();
        // Set again on every pass because two rows switch automatic start or monitoring off.
        meetings.setAutoStartEnabled(true);
        meetings.startMonitoring();
        tick();
        offer();
        ASSERT_TRUE(meetings.automaticStartScheduled());
        c.drop(meetings, detector);
        scheduler.runPending();
        EXPECT_FALSE(meetings.automaticStartScheduled());
        EXPECT_EQ(service.startCount, 0);
        EXPECT_FALSE(meetings.ownsAudio());
        // Clears any card the row left behind before the next row offers again.
        meetings.dismissPanel();
    }
}

TEST_F(MeetingAutomaticStart, AScheduledStartIsNeverDoubledByLaterSnapshots)
{
    MeetingCoordinator& meetings = coordinator();
    // The service's start takes a while: snapshots keep arriving meanwhile.
    OneShot<void> started(scheduler);
    // The start suspends until started is set and only then reports the recording phase. Snapshots
    // and ticks can therefore arrive while the start is still in flight.
    service.onStartRecording = [&]() -> QCoro::Task<void> {
        co_await started;
        service.setPhase(MeetingPhase::recording);
    };
    tick();
    offer();
    // Two extra snapshots arrive before the scheduled turn runs and must not schedule a second
    // start.
    detector.onPresence()(snapshot(true));
    detector.onPresence()(snapshot(true));
    scheduler.runPending();
    ASSERT_TRUE(settle([&] { return service.startCount == 1; }));
    tick();
    tick();
    // More ticks during the in-flight start keep it scheduled without starting again or logging a
    // second trigger.
    EXPECT_TRUE(meetings.automaticStartScheduled());
    started.setValue();
    ASSERT_TRUE(settle([&] { return !meetings.automaticStartScheduled(); }));
    EXPECT_EQ(service.startCount, 1);
    EXPECT_EQ(automaticStartLines(), QStringList{QStringLiteral("auto_start_triggered bundle=") + talk});
}

TEST_F(MeetingAutomaticStart, ADictationBeginningBeforeTheStartsTurnLeavesTheCallPending)
{
    MeetingCoordinator& meetings = coordinator();
    tick();
    offer();
    // The dictation begins after scheduling but before the turn runs. The turn then cancels the
    // start and keeps the candidate for a later snapshot.
    dictating = true;
    scheduler.runPending();
    EXPECT_FALSE(meetings.automaticStartScheduled());
    EXPECT_EQ(service.startCount, 0);
    ASSERT_TRUE(meetings.pendingAutomaticCandidate());

    dictating = false;
    tick();
    ASSERT_TRUE(settle([&] { return service.startCount == 1 && !meetings.automaticStartScheduled(); }));
}

} // namespace
