#pragma once

#include <QSet>
#include <QString>

#include <optional>

// When a recorded call has ended: its owners must have been seen active once, then stay
// absent for `grace` seconds. Reports each end once; disarmed afterwards until a recorded
// owner shows again. `now` is the caller's monotonic uptime in seconds.
struct MeetingEndPolicy {
    double grace = 45;
    bool armed = false;
    QSet<QString> recordedCallOwners; // filled by the first non-empty update, then fixed
    std::optional<double> quietSince;

    // True exactly when the recorded call has just ended.
    bool update(const QSet<QString>& activeOwners, double now);

    // A new record: disarmed, no quiet time, the given owners (the grace stays).
    void reset(QSet<QString> owners = {});

    bool operator==(const MeetingEndPolicy&) const = default;
};
