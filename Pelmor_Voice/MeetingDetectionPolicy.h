#pragma once

#include "Pelmor_Voice/MeetingDetectionRecords.h"

#include <QHash>
#include <QString>

#include <optional>

// Which observed call to offer, tick by tick: a call seen on two consecutive ticks, once,
// until its application has been off the microphone for `quietInterval` seconds in a row.
// A plain value with no clock: `now` is the caller's monotonic uptime in seconds.
struct MeetingDetectionPolicy {
    double quietInterval = 30;
    QHash<QString, int> consecutive;     // callID -> consecutive ticks seen, up to the latest
    QHash<QString, QString> offered;     // callID -> its microphone owner, offered or dismissed
    QHash<QString, double> quietSince;   // owner of offered calls, off the microphone -> since when

    // The call to offer on this tick, or nothing. Reads only the snapshot's observations
    // and microphone owners.
    std::optional<MeetingObservation> evaluate(const MeetingDetectionSnapshot& snapshot, double now);

    // Forgets every call and quiet time; the interval stays.
    void reset();
};
