#pragma once

#include "Pelmor_Voice/MeetingDetecting.h"

// The screenshot gallery's call detector: it keeps the handlers it is given and never calls
// them; starting and stopping do nothing. Main thread only.
class GalleryMeetingDetector final : public MeetingDetecting {
public:
    CandidateHandler onCandidate() const override { return m_onCandidate; }
    void setOnCandidate(CandidateHandler handler) override { m_onCandidate = std::move(handler); }
    PresenceHandler onPresence() const override { return m_onPresence; }
    void setOnPresence(PresenceHandler handler) override { m_onPresence = std::move(handler); }

    void start() override {}
    void stop() override {}
    void dismissCurrent() override {}

private:
    CandidateHandler m_onCandidate;
    PresenceHandler m_onPresence;
};
