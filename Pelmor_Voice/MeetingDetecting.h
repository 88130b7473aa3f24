#pragma once

#include "Pelmor_Voice/MeetingDetectionRecords.h"

#include <functional>

// The meeting detector as the coordinator sees it. The operations return at once; the
// detector does the work on its own queue and calls the callbacks on the main thread.
class MeetingDetecting {
public:
    using CandidateHandler = std::function<void(const MeetingCandidate& candidate)>;
    using PresenceHandler = std::function<void(const MeetingDetectionSnapshot& snapshot)>;

    virtual ~MeetingDetecting() = default;

    // A call to offer.
    virtual CandidateHandler onCandidate() const = 0;
    virtual void setOnCandidate(CandidateHandler handler) = 0;
    // What each tick saw.
    virtual PresenceHandler onPresence() const = 0;
    virtual void setOnPresence(PresenceHandler handler) = 0;

    // Begins periodic detection; nothing changes when running.
    virtual void start() = 0;
    // Ends periodic detection and forgets all detection state.
    virtual void stop() = 0;
    // The latest offered call was dealt with (turned down or recorded): never offer it again.
    virtual void dismissCurrent() = 0;
};
