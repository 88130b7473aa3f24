#pragma once

#include "LocalMeetingEngine/MeetingCaptureOutput.h"
#include "LocalMeetingEngine/MeetingCapturing.h"
#include "Platform/SystemAudioCapture.h"

#include <memory>

class Clock;
class Scheduler;

// The meeting capture: what the computer plays and the microphone, cut into chunk files of
// about 20 seconds per source on the capture thread. It never retries: its first failure
// ends the chunk stream with the error and is reported once through the failure handler.
// One start per instance; after a failure, a sleep or a stop a fresh instance is made.
//
// Keep the instance alive until a pending start has answered: the start resumes on it.
class ScreenMeetingCapture final : public MeetingCapturing {
public:
    using Timing = MeetingCaptureOutput::Timing;

    // `scheduler` is the main thread's: the consumer of the chunk stream resumes there.
    // `clock` gives the uptime the stall watchdog measures and the wall clock of the chunks.
    ScreenMeetingCapture(std::unique_ptr<SystemAudioCapture> audio, Scheduler& scheduler, const Clock& clock,
                         Timing timing = {});
    ~ScreenMeetingCapture() override;

    // Throws MeetingEngineError(microphoneDenied) without an input, noDisplay without an
    // output to monitor, CaptureStreamError(failedToStart) when the sound server refuses,
    // and CancellationError when stop() came first.
    QCoro::Task<std::shared_ptr<MeetingChunkStream>> start(QString captureFolder, double startOffset,
                                                           FailureHandler onFailure) override;
    void prepareForSleep(SessionEvents::SleepHold hold) override;
    QCoro::Task<void> stop() override;

private:
    QCoro::Task<void> finishOutput(std::shared_ptr<MeetingCaptureOutput> output);

    std::unique_ptr<SystemAudioCapture> m_audio;
    Scheduler& m_scheduler;
    const Clock& m_clock;
    Timing m_timing;
    std::shared_ptr<MeetingCaptureOutput> m_output;
    bool m_began = false;
    bool m_sleeping = false;
    bool m_stopRequested = false;
};
