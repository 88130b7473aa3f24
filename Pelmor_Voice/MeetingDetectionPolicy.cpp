/*
 * Decides, tick by tick, which call to offer. evaluate frees the calls of owners that have been
 * quiet for quietInterval, then renews each call's count of consecutive ticks. It offers at most
 * one call: the first unoffered callID, in ascending order, seen on two or more ticks in a row.
 * Other calls wait for later ticks.
 */
#include "Pelmor_Voice/MeetingDetectionPolicy.h"

#include <QMap>
#include <QSet>

std::optional<MeetingObservation> MeetingDetectionPolicy::evaluate(const MeetingDetectionSnapshot& snapshot, double now)
{
    // Owners of offered calls off the microphone long enough may offer their calls again.
    const QList<QString> values = offered.values();
    const QSet<QString> offeringOwners(values.begin(), values.end());
    for (const QString& owner : offeringOwners) {
        if (snapshot.activeMicrophoneOwners.contains(owner)) {
            quietSince.remove(owner);
            continue;
        }
        // The first quiet tick stamps `now`, so with an interval of 30, an owner quiet from uptime
        // 100 frees its calls at 130.
        const double since = quietSince.contains(owner) ? quietSince.value(owner) : quietSince.insert(owner, now).value();
        if (now - since >= quietInterval) {
            offered.removeIf([&owner](const QHash<QString, QString>::iterator entry) { return entry.value() == owner; });
            quietSince.remove(owner);
        }
    }

    // Ordered by callID; the first observation of a callID wins.
    QMap<QString, const MeetingObservation*> byCall;
    for (const MeetingObservation& observation : snapshot.observations) {
        if (!byCall.contains(observation.callID))
            byCall.insert(observation.callID, &observation);
    }

    QHash<QString, int> counts;
    for (auto it = byCall.cbegin(); it != byCall.cend(); ++it)
        counts.insert(it.key(), consecutive.value(it.key(), 0) + 1);
    // Replacing the map drops calls absent from this tick, so a gap restarts their count at 1.
    consecutive = std::move(counts);

    for (auto it = byCall.cbegin(); it != byCall.cend(); ++it) {
        if (consecutive.value(it.key()) > 1 && !offered.contains(it.key())) {
            offered.insert(it.key(), it.value()->microphoneOwnerID);
            return *it.value();
        }
    }
    return std::nullopt;
}

void MeetingDetectionPolicy::reset()
{
    consecutive.clear();
    offered.clear();
    quietSince.clear();
}
