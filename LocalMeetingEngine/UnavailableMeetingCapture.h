#pragma once

#include "LocalMeetingEngine/MeetingCapturing.h"

// Stands in for the meeting capture where the system cannot record its own audio.
class UnavailableMeetingCapture final : public MeetingCapturing {
public:
    // Always throws MeetingEngineError(unsupportedOS).
    QCoro::Task<std::shared_ptr<MeetingChunkStream>> start(QString captureFolder, double startOffset,
                                                           FailureHandler onFailure) override;
    void prepareForSleep(SessionEvents::SleepHold) override {}
    QCoro::Task<void> stop() override { co_return; }
};
