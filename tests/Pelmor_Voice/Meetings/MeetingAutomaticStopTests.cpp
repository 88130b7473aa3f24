// The end-of-call countdown of a recording the coordinator owns, and the result card that
// closes itself after an automatic stop.
#include "Pelmor_Voice/Meetings/MeetingControlFixture.h"

namespace {

class MeetingAutomaticStop : public MeetingControlFixture {};

TEST_F(MeetingAutomaticStop, KeepRecordingEndsTheCountdownAndForgetsTheCallsOwners)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.setOwnsAudioForTesting(true);
    // Sets up a countdown already under way: armed, with the recorded owner and quiet time noted,
    // and a deadline 10 s out.
    MeetingEndPolicy policy;
    policy.grace = 30;
    policy.armed = true;
    policy.recordedCallOwners = {QStringLiteral("org.example.Talk")};
    policy.quietSince = 12.0;
    meetings.setEndPolicyForTesting(policy);
    meetings.setAutoStopDeadlineForTesting(scheduler.clock().now().addSecs(10));
    int deadlineChanges = 0;
    QObject::connect(&meetings, &MeetingCoordinator::autoStopDeadlineChanged, [&] { ++deadlineChanges; });

    // keepRecording cancels the countdown with a single deadline change. It clears the armed flag,
    // owners and quiet time but keeps the grace period and the recording.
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

} // namespace
