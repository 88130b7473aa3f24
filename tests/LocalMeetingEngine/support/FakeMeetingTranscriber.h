#pragma once

#include "LocalMeetingEngine/MeetingTranscribing.h"
#include "Platform/OneShot.h"

#include <exception>
#include <functional>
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

    // What the readiness checks answer.
    bool speechInstalled = true;
    bool speakerInstalled = true;
    // Runs in place of the default setup (which reports 1.0 and succeeds).
    std::function<QCoro::Task<void>(ProgressHandler)> onPrepare;
    // Called as the models are unloaded.
    std::function<void()> onUnload;
    int prepareCount = 0;
    int unloadCount = 0;
    // The progress handler of the latest transcription, to report late.
    TranscriptionProgressHandler lastProgress;

    std::optional<std::exception_ptr> loadError;
    std::optional<std::exception_ptr> transcriptionError;
    std::vector<Call> calls;
    std::map<MeetingAudioSource, MeetingRecognition> answers;

    void holdTranscription();
    void release();

    bool speechModelInstalled() const override { return speechInstalled; }
    bool speakerModelInstalled() const override { return speakerInstalled; }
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
