#pragma once

#include "LocalMeetingEngine/SpeakerDiarizing.h"

#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A diarizer that answers each track from a script, reporting the given progress
// fractions first. Records what it was asked. Main thread only.
class ScriptedSpeakerDiarizer final : public SpeakerDiarizing {
public:
    struct Answer {
        std::vector<DiarizedSegment> segments;
        std::vector<double> progress; // reported in order before answering
        std::exception_ptr error;
        // Runs before answering (a test may cancel the token here).
        std::function<void()> before;
    };

    // Answers in order; once they run out, no segments.
    std::deque<Answer> answers;
    std::vector<size_t> sampleCounts;
    std::vector<DiarizationOptions> options;
    int unloads = 0;

    QCoro::Task<std::vector<DiarizedSegment>> diarize(std::vector<float> samples, DiarizationOptions options,
                                                      ProgressHandler progress, CancellationToken token) override;
    QCoro::Task<void> unload() override;

    static DiarizedSegment one(int speaker, float start, float end);
    static DiarizedSegment several(float start, float end);
};

// Makes `diarizer` (or fails with `error`) and records each request.
struct ScriptedDiarizerFactory {
    std::shared_ptr<ScriptedSpeakerDiarizer> diarizer = std::make_shared<ScriptedSpeakerDiarizer>();
    std::exception_ptr error;
    struct Request {
        QString folder;
        int workers = 0;
    };
    std::shared_ptr<std::vector<Request>> requests = std::make_shared<std::vector<Request>>();

    SpeakerDiarizerFactory factory();
};
