/*
 * Checks two time-driven policies through their return values and public fields.
 * MeetingDetectionPolicy::evaluate takes one snapshot and a time in seconds. It counts consecutive
 * sightings per call ID in consecutive, keeps offered calls by owner in offered, and keeps when
 * owners went quiet in quietSince. Each call returns at most one call to offer.
 * MeetingEndPolicy::update takes the active owners and a time, fills recordedCallOwners once, and
 * returns true a single time when those owners stay absent through the grace. In the helpers'
 * snapshots, every observed call's owner is also on the microphone.
 */
#include "Pelmor_Voice/MeetingDetectionPolicy.h"
#include "Pelmor_Voice/MeetingEndPolicy.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The owner serves as both the candidate's bundle ID and the microphone owner, and the candidate
// carries no window title.
MeetingObservation call(const QString& callID, const QString& owner = QStringLiteral("us.zoom.Zoom"))
{
    return MeetingObservation{MeetingCandidate{QStringLiteral("Zoom"), owner, std::nullopt}, callID, owner};
}

MeetingDetectionSnapshot tick(std::vector<MeetingObservation> observations, QSet<QString> microphoneOwners = {})
{
    MeetingDetectionSnapshot snapshot;
    // Each observed call's owner is added to the microphone owners, so a call never appears with
    // its owner off the microphone. Owners passed in are active without a call.
    for (const MeetingObservation& o : observations)
        microphoneOwners.insert(o.microphoneOwnerID);
    snapshot.observations = std::move(observations);
    snapshot.activeMicrophoneOwners = std::move(microphoneOwners);
    return snapshot;
}

// Runs one snapshot per second from t = 0; answers the offered call IDs by tick index.
std::map<int, QString> offers(MeetingDetectionPolicy& policy, const std::vector<MeetingDetectionSnapshot>& ticks)
{
    std::map<int, QString> offered;
    for (size_t i = 0; i < ticks.size(); ++i) {
        // Tick i runs at time i seconds but is recorded under i + 1, so a call seen at times 0 and
        // 1 shows as offered on tick 2.
        if (const std::optional<MeetingObservation> o = policy.evaluate(ticks[i], double(i)))
            offered[int(i) + 1] = o->callID;
    }
    return offered;
}

} // namespace

TEST(MeetingDetectionPolicy, OffersACallOnItsSecondConsecutiveTick)
{
    const MeetingDetectionSnapshot seen = tick({call("a")});
    const MeetingDetectionSnapshot empty = tick({});
    struct Case {
        const char* name;
        std::vector<MeetingDetectionSnapshot> ticks;
        std::map<int, QString> offers; // tick number (from 1) -> call
    };
    // In the third case the empty second tick drops the count, so tick 3 is a first sighting again
    // and tick 4 the second.
    const Case cases[] = {
        {"one tick only", {seen, empty, empty}, {}},
        {"ticks 1 and 2", {seen, seen, seen, seen}, {{2, "a"}}},
        {"ticks 1, 3 and 4", {seen, empty, seen, seen}, {{4, "a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingDetectionPolicy policy;
        EXPECT_EQ(offers(policy, c.ticks), c.offers);
    }
}

TEST(MeetingDetectionPolicy, TwoReadyCallsAreOfferedOnSuccessiveTicksSmallerIDFirst)
{
    MeetingDetectionPolicy policy;
    // Snapshot order is by owner, not call; the first of a duplicated call ID wins.
    MeetingObservation duplicate = call("b|1", QStringLiteral("com.google.Chrome"));
    duplicate.candidate.windowTitle = QStringLiteral("second copy");
    // Only the duplicate copy of b|1 has a title. Ordering by call ID puts a|1 first even though
    // it comes last in the snapshot.
    const MeetingDetectionSnapshot both
        = tick({call("b|1", QStringLiteral("com.google.Chrome")), duplicate, call("a|1", QStringLiteral("us.zoom.Zoom"))});
    EXPECT_EQ(offers(policy, {both, both, both, both}), (std::map<int, QString>{{2, "a|1"}, {3, "b|1"}}));

    MeetingDetectionPolicy fresh;
    fresh.evaluate(both, 0);
    fresh.evaluate(both, 1);
    const std::optional<MeetingObservation> second = fresh.evaluate(both, 2);
    ASSERT_TRUE(second);
    // The untitled result shows the first copy of b|1 was kept, and offered maps the call ID to
    // its owner.
    EXPECT_FALSE(second->candidate.windowTitle);
    EXPECT_EQ(fresh.offered.value("b|1"), "com.google.Chrome");
}

TEST(MeetingDetectionPolicy, AnOfferedCallComesBackOnlyAfterItsOwnerWasOffTheMicrophoneThirtySeconds)
{
    // The owner leaves at leftAt. With away at 30 the quiet spell reaches 30 seconds and the old
    // offer is forgotten; with 29 it is still remembered.
    for (const double away : {29.0, 30.0}) {
        SCOPED_TRACE(away);
        MeetingDetectionPolicy policy;
        const MeetingDetectionSnapshot inCall = tick({call("a")});
        const MeetingDetectionSnapshot offMicrophone = tick({});
        double t = 0;
        policy.evaluate(inCall, t);
        ASSERT_TRUE(policy.evaluate(inCall, ++t));
        // However long the call lasts, no second offer.
        for (int i = 0; i < 100; ++i)
            EXPECT_FALSE(policy.evaluate(inCall, ++t));
        // Timeline: first sighting at 0, offer at 1, 100 silent sightings from 2 to 101, and the
        // owner leaves the microphone at 102.
        const double leftAt = ++t;
        policy.evaluate(offMicrophone, leftAt);
        EXPECT_EQ(policy.quietSince.value("us.zoom.Zoom"), leftAt);
        policy.evaluate(offMicrophone, leftAt + away);
        // Back on the microphone: two consecutive ticks again, then an offer only after 30 s away.
        policy.evaluate(inCall, leftAt + away + 1);
        // For away at 30, the sightings at 133 and 134 are consecutive and the call counts as new,
        // so 134 offers it.
        const bool offeredAgain = policy.evaluate(inCall, leftAt + away + 2).has_value();
        EXPECT_EQ(offeredAgain, away >= 30.0);
    }
}

TEST(MeetingDetectionPolicy, AnEmptySnapshotStillForgetsQuietOwnersAndEmptiesTheCounts)
{
    MeetingDetectionPolicy policy;
    policy.evaluate(tick({call("a")}), 0);
    ASSERT_TRUE(policy.evaluate(tick({call("a")}), 1));
    // The empty tick at 2 clears every count but keeps the offer. At 32 the owner has been quiet
    // 30 seconds, so both the offer and its quiet entry go.
    policy.evaluate(tick({}), 2);
    EXPECT_TRUE(policy.consecutive.isEmpty());
    EXPECT_TRUE(policy.offered.contains("a"));
    policy.evaluate(tick({}), 32);
    EXPECT_TRUE(policy.offered.isEmpty());
    EXPECT_TRUE(policy.quietSince.isEmpty());
}

TEST(MeetingEndPolicy, ReportsTheEndOnceAfterTheGraceAndOnlyWhileArmed)
{
    const QSet<QString> zoom{QStringLiteral("us.zoom.Zoom")};
    const QSet<QString> none;

    MeetingEndPolicy fresh;
    // update returns true only when it reports an end. With nobody active it neither arms nor
    // records.
    EXPECT_FALSE(fresh.update(none, 0));
    EXPECT_FALSE(fresh.armed);
    EXPECT_TRUE(fresh.recordedCallOwners.isEmpty());
    EXPECT_FALSE(fresh.update(zoom, 1));
    EXPECT_TRUE(fresh.armed);
    EXPECT_EQ(fresh.recordedCallOwners, zoom);

    // Active at 0, quiet from 3: the end is reported at 48 and not before.
    MeetingEndPolicy policy;
    // Worked grace: the first absence at 3 plus 45 seconds gives the only report, at 48. Reporting
    // disarms the policy, so the quiet ticks after 48 report nothing.
    policy.update(zoom, 0);
    std::vector<int> reported;
    for (int t = 3; t <= 120; ++t) {
        if (policy.update(none, t))
            reported.push_back(t);
    }
    EXPECT_EQ(reported, std::vector<int>{48});
    EXPECT_FALSE(policy.armed);
    // A recorded owner returning arms it again.
    EXPECT_FALSE(policy.update(zoom, 121));
    EXPECT_TRUE(policy.armed);

    // A return at 40 restarts the wait from the next absence.
    MeetingEndPolicy interrupted;
    interrupted.update(zoom, 0);
    reported.clear();
    for (int t = 3; t <= 120; ++t) {
        // Absent from 3 to 39, back at 40, absent again from 41: 41 + 45 gives the report at 86.
        const QSet<QString>& active = t == 40 ? zoom : none;
        if (interrupted.update(active, t))
            reported.push_back(t);
    }
    EXPECT_EQ(reported, std::vector<int>{86});

    // The record never changes once filled, and other owners do not count.
    EXPECT_FALSE(interrupted.update({QStringLiteral("com.slack.Slack")}, 200));
    EXPECT_EQ(interrupted.recordedCallOwners, zoom);
    // It stays disarmed from the report at 86, because only a recorded owner arms it again.
    EXPECT_FALSE(interrupted.armed);
}
