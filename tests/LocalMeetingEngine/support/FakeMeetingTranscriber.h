#pragma once

#include "LocalMeetingEngine/MeetingTranscribing.h"
#include "Platform/OneShot.h"

#include <exception>
#include <map>
#include <optional>
#include <vector>

// A transcriber that answers each given track with one line and one separated voice (or
// what `answers` holds for its source), or fails as told. With `holdTranscription()` it waits inside `transcribe` until released,
// so a test can act while an attempt is suspended.
class FakeMeetingTranscriber final : public MeetingTranscribing {
public:
    struct Call {
        std::vector<MeetingAudioSource> sources;
        std::vector<size_t> sampleCounts;
        double durationSeconds = 0;
    };

    std::optional<std::exception_ptr> loadError;
    std::optional<std::exception_ptr> transcriptionError;
    std::vector<Call> calls;
    std::map<MeetingAudioSource, MeetingRecognition> answers;

    void holdTranscription();
    void release();

    bool speechModelInstalled() const override { return true; }
    bool speakerModelInstalled() const override { return true; }
    QCoro::Task<void> prepareModels(ProgressHandler progress) override;
    QCoro::Task<void> loadEngines() override;
    QCoro::Task<std::map<MeetingAudioSource, MeetingRecognition>> transcribe(std::vector<MeetingSourceTrack> tracks,
                                                                             double durationSeconds,
                                                                             TranscriptionProgressHandler progress,
                                                                             CancellationToken token) override;
    QCoro::Task<void> unloadModels() override;

private:
    std::optional<OneShot<void>> m_gate;
};
