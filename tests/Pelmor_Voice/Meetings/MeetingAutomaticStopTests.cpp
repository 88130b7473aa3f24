// The end-of-call countdown of a recording the coordinator owns, and the result card that
// closes itself after an automatic stop.
#include "Pelmor_Voice/Meetings/MeetingControlFixture.h"

namespace {

const QString talk = QStringLiteral("org.example.Talk");

class MeetingAutomaticStop : public MeetingControlFixture {
protected:
    // A recording of Talk's call, started from its invitation while Talk is in the call.
    MeetingCoordinator& recordTheCall()
    {
        MeetingCoordinator& meetings = coordinator();
        meetings.startMonitoring();
        detector.onPresence()(snapshot({talk}));
        detector.onCandidate()(MeetingCandidate{QStringLiteral("Talk"), talk, std::nullopt});
        QCoro::waitFor(meetings.startRecording());
        EXPECT_EQ(meetings.phase(), MeetingPhase::recording);
        EXPECT_TRUE(meetings.endPolicy().armed);
        return meetings;
    }

    static MeetingDetectionSnapshot snapshot(const QSet<QString>& owners)
    {
        MeetingDetectionSnapshot seen;
        for (const QString& owner : owners)
            seen.observations.push_back(observation(owner, owner));
        seen.activeCallOwners = owners;
        seen.activeAudioOwners = owners;
        return seen;
    }

    // Detector ticks every 3 s for `seconds` with these owners in the call; the
    // coroutines woken meanwhile run to their next wait.
    void ticks(double seconds, const QSet<QString>& owners = {})
    {
        for (double passed = 0; passed + 3 <= seconds + 1e-9; passed += 3) {
            scheduler.advance(3);
            detector.onPresence()(snapshot(owners));
            scheduler.runPending();
        }
    }

    // Seconds of uptime since `since`.
    double since(double since) const { return scheduler.clock().uptime() - since; }
};

TEST_F(MeetingAutomaticStop, KeepRecordingEndsTheCountdownAndForgetsTheCallsOwners)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.setOwnsAudioForTesting(true);
    MeetingEndPolicy policy;
    policy.grace = 30;
    policy.armed = true;
    policy.recordedCallOwners = {QStringLiteral("org.example.Talk")};
    policy.quietSince = 12.0;
    meetings.setEndPolicyForTesting(policy);
    meetings.setAutoStopDeadlineForTesting(scheduler.clock().now().addSecs(10));
    int deadlineChanges = 0;
    QObject::connect(&meetings, &MeetingCoordinator::autoStopDeadlineChanged, [&] { ++deadlineChanges; });

    meetings.keepRecording();

    EXPECT_FALSE(meetings.autoStopDeadline());
    EXPECT_EQ(deadlineChanges, 1);
    EXPECT_FALSE(meetings.endPolicy().armed);
    EXPECT_TRUE(meetings.endPolicy().recordedCallOwners.isEmpty());
    EXPECT_FALSE(meetings.endPolicy().quietSince);
    EXPECT_EQ(meetings.endPolicy().grace, 30);
    EXPECT_TRUE(meetings.ownsAudio());
    EXPECT_FALSE(meetings.autoStopped());
}

TEST_F(MeetingAutomaticStop, TheCallEndsAfterTheGraceThenTheCountdownStopsAndTheResultCloses)
{
    MeetingCoordinator& meetings = recordTheCall();
    ticks(9, {talk});
    // Talk leaves the call at the next tick.
    const double left = scheduler.clock().uptime() + 3;
    std::optional<double> countdownAt;
    while (!countdownAt && since(left) < 120) {
        ticks(3);
        if (meetings.autoStopDeadline())
            countdownAt = since(left);
    }
    ASSERT_TRUE(countdownAt);
    EXPECT_EQ(*countdownAt, MeetingCoordinator::endGraceSeconds);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::recording);
    EXPECT_EQ(*meetings.autoStopDeadline(), scheduler.clock().now().addSecs(10));
    EXPECT_TRUE(meetings.ownsAudio());

    scheduler.advance(MeetingCoordinator::autoStopCountdownSeconds - 0.5);
    EXPECT_EQ(service.stopCount, 0);
    scheduler.advance(0.5);
    ASSERT_TRUE(settle([&] { return !meetings.ownsAudio(); }));
    EXPECT_EQ(service.stopCount, 1);
    EXPECT_TRUE(meetings.autoStopped());
    EXPECT_FALSE(meetings.autoStopDeadline());
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::result);
    EXPECT_TRUE(meetings.resultDismissalArmed());

    scheduler.advance(MeetingCoordinator::autoStopResultSeconds - 0.5);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::result);
    scheduler.advance(0.5);
    EXPECT_EQ(meetings.panelKind(), std::nullopt);
    EXPECT_TRUE(meetings.autoStopped());
}

TEST_F(MeetingAutomaticStop, TheCallComingBackCancelsTheCountdownAndNeedsAnotherFullGrace)
{
    MeetingCoordinator& meetings = recordTheCall();
    ticks(MeetingCoordinator::endGraceSeconds + 3);
    ASSERT_TRUE(meetings.autoStopDeadline());

    ticks(3, {talk});
    EXPECT_FALSE(meetings.autoStopDeadline());
    EXPECT_TRUE(meetings.endPolicy().armed);
    EXPECT_FALSE(meetings.endPolicy().quietSince);

    const double quietAgain = scheduler.clock().uptime() + 3;
    ticks(MeetingCoordinator::endGraceSeconds);
    EXPECT_FALSE(meetings.autoStopDeadline()) << since(quietAgain) << " s quiet";
    ticks(3);
    EXPECT_TRUE(meetings.autoStopDeadline()) << since(quietAgain) << " s quiet";
    // The cancelled countdown never stopped anything.
    EXPECT_EQ(service.stopCount, 0);
    EXPECT_TRUE(meetings.ownsAudio());
}

TEST_F(MeetingAutomaticStop, KeepRecordingDuringTheCountdownLearnsTheNextSnapshotsOwners)
{
    MeetingCoordinator& meetings = recordTheCall();
    ticks(MeetingCoordinator::endGraceSeconds + 3);
    ASSERT_TRUE(meetings.autoStopDeadline());

    meetings.keepRecording();
    EXPECT_FALSE(meetings.autoStopDeadline());
    // Quiet snapshots teach the policy nothing, and the old countdown never fires.
    ticks(30);
    EXPECT_EQ(service.stopCount, 0);
    EXPECT_TRUE(meetings.endPolicy().recordedCallOwners.isEmpty());

    const QString other = QStringLiteral("org.example.Other");
    ticks(3, {other});
    EXPECT_EQ(meetings.endPolicy().recordedCallOwners, QSet<QString>{other});
    EXPECT_TRUE(meetings.endPolicy().armed);
    EXPECT_TRUE(meetings.ownsAudio());
    EXPECT_FALSE(meetings.autoStopDeadline());
}

TEST_F(MeetingAutomaticStop, NoCountdownWithAutomaticStopOffOrOutsideRecording)
{
    struct Case {
        const char* name;
        std::function<void(MeetingCoordinator&)> arrange;
    };
    const Case cases[] = {
        {"automatic stop off", [](MeetingCoordinator& meetings) { meetings.setAutoStopEnabled(false); }},
        {"preparing", [this](MeetingCoordinator&) { service.setPhase(MeetingPhase::preparing); }},
        {"finalizing", [this](MeetingCoordinator&) { service.setPhase(MeetingPhase::finalizing); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingCoordinator& meetings = recordTheCall();
        c.arrange(meetings);
        ticks(120);
        EXPECT_FALSE(meetings.autoStopDeadline());
        EXPECT_EQ(service.stopCount, 0);
        EXPECT_TRUE(meetings.ownsAudio());
        // Back to a plain recording for the next case.
        meetings.setAutoStopEnabled(true);
        service.setPhase(MeetingPhase::recording);
        QCoro::waitFor(meetings.stopRecording());
        service.stopCount = 0;
        meetings.dismissPanel();
    }
}

TEST_F(MeetingAutomaticStop, AManualStopDuringTheCountdownKeepsTheResultCard)
{
    MeetingCoordinator& meetings = recordTheCall();
    ticks(MeetingCoordinator::endGraceSeconds + 3);
    ASSERT_TRUE(meetings.autoStopDeadline());

    QCoro::waitFor(meetings.stopRecording());
    EXPECT_FALSE(meetings.autoStopDeadline());
    EXPECT_FALSE(meetings.autoStopped());
    EXPECT_FALSE(meetings.resultDismissalArmed());
    scheduler.advance(MeetingCoordinator::autoStopCountdownSeconds + MeetingCoordinator::autoStopResultSeconds + 5);
    scheduler.runPending();
    EXPECT_EQ(service.stopCount, 1);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::result);
}

TEST_F(MeetingAutomaticStop, AFailedRecordingKeepsItsResultCardAfterAnAutomaticStop)
{
    MeetingCoordinator& meetings = recordTheCall();
    service.onStopRecording = [&]() -> QCoro::Task<void> {
        service.setPhase(MeetingPhase::failed);
        co_return;
    };
    ticks(MeetingCoordinator::endGraceSeconds + 3);
    ASSERT_TRUE(meetings.autoStopDeadline());
    scheduler.advance(MeetingCoordinator::autoStopCountdownSeconds);
    ASSERT_TRUE(settle([&] { return !meetings.ownsAudio(); }));
    EXPECT_TRUE(meetings.autoStopped());
    EXPECT_EQ(meetings.phase(), MeetingPhase::failed);
    EXPECT_FALSE(meetings.resultDismissalArmed());
    scheduler.advance(MeetingCoordinator::autoStopResultSeconds + 5);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::result);
}

TEST_F(MeetingAutomaticStop, ClosingTheResultCardEarlyCancelsItsDismissal)
{
    MeetingCoordinator& meetings = recordTheCall();
    ticks(MeetingCoordinator::endGraceSeconds + 3);
    scheduler.advance(MeetingCoordinator::autoStopCountdownSeconds);
    ASSERT_TRUE(settle([&] { return meetings.panelKind() == MeetingPanelKind::result; }));
    ASSERT_TRUE(meetings.resultDismissalArmed());

    scheduler.advance(5);
    meetings.dismissPanel();
    EXPECT_FALSE(meetings.resultDismissalArmed());
    const int hides = panel.hides;
    // A new card shown meanwhile is not taken away by the old dismissal.
    meetings.showPanel();
    scheduler.advance(MeetingCoordinator::autoStopResultSeconds);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::invitation);
    EXPECT_EQ(panel.hides, hides);
}

} // namespace
