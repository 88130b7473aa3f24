/*
 * An update in which any recorded owner is active arms the policy. While it is armed, the first
 * update with all owners absent starts the quiet time, and the end is reported once `grace` has
 * passed. For example, with 45 s of grace and quiet from 100, the end is reported at 145.
 */
#include "Pelmor_Voice/MeetingEndPolicy.h"

bool MeetingEndPolicy::update(const QSet<QString>& activeOwners, double now)
{
    // An empty active set leaves the owners unset, so the first non-empty set still fixes them.
    if (recordedCallOwners.isEmpty())
        recordedCallOwners = activeOwners;
    if (activeOwners.intersects(recordedCallOwners)) {
        armed = true;
        quietSince.reset();
        return false;
    }
    if (!armed)
        return false;
    if (!quietSince)
        quietSince = now;
    if (now - *quietSince >= grace) {
        armed = false;
        quietSince.reset();
        return true;
    }
    return false;
}

void MeetingEndPolicy::reset(QSet<QString> owners)
{
    armed = false;
    quietSince.reset();
    recordedCallOwners = std::move(owners);
}
