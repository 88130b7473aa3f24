/*
 * Scripts a meeting transcriber for tests. Each transcribe records the call's sources, sample
 * counts and duration and reports early progress. If a gate was set by holdTranscription, it then
 * waits until release. After that it honours cancellation and a scripted error before answering
 * each track. prepareModels and unloadModels count their calls and run the optional hooks.
 */
#include "FakeMeetingTranscriber.h"

#include "Platform/CancellationError.h"
#include "Platform/QtScheduler.h"

void FakeMeetingTranscriber::holdTranscription()
{
    // Any earlier gate is replaced by a new, unopened one, so each hold needs its own release.
    m_gate.emplace(QtScheduler::main());
}

void FakeMeetingTranscriber::release()
{
    // Without a hold, release does nothing.
    if (m_gate)
        m_gate->setValue();
}

QCoro::Task<void> FakeMeetingTranscriber::prepareModels(ProgressHandler progress)
{
    ++prepareCount;
    if (onPrepare) {
        // A hook replaces the default setup completely, including its single 1.0 progress report.
        QCoro::Task<void> preparing = onPrepare(progress);
        co_await std::move(preparing);
        co_return;
    }
    if (progress)
        progress(1.0);
}

QCoro::Task<void> FakeMeetingTranscriber::loadEngines()
{
    // The error is thrown inside the coroutine, so it surfaces where the task is awaited.
    if (loadError)
        std::rethrow_exception(*loadError);
    co_return;
}

QCoro::Task<std::map<MeetingAudioSource, MeetingRecognition>> FakeMeetingTranscriber::transcribe(
    std::vector<MeetingSourceTrack> tracks, double durationSeconds, TranscriptionProgressHandler progress,
    CancellationToken token)
{
    Call call;
    call.durationSeconds = durationSeconds;
    for (const MeetingSourceTrack& track : tracks) {
        call.sources.push_back(track.source);
        call.sampleCounts.push_back(track.samples.size());
    }
    // The call is recorded before any wait or failure, so held, cancelled and failing attempts all
    // appear in `calls`.
    calls.push_back(call);
    lastProgress = progress;
    if (progress)
        progress(MeetingTranscriptionProgress(0.02, 0, durationSeconds, std::nullopt));
    if (m_gate) {
        OneShot<void> gate = *m_gate;
        co_await gate;
    }
    // Cancellation is checked after the gate, so a token cancelled while held ends the attempt
    // instead of answering.
    token.throwIfCancelled();
    if (transcriptionError)
        std::rethrow_exception(*transcriptionError);

    std::map<MeetingAudioSource, MeetingRecognition> answer;
    for (const MeetingSourceTrack& track : tracks) {
        // A scripted answer wins for its source. Other sources get one line of "words from " plus
        // the source, one speaker turn, and en-US.
        if (const auto scripted = answers.find(track.source); scripted != answers.end()) {
            answer.emplace(track.source, scripted->second);
            continue;
        }
        MeetingRecognition recognition;
        recognition.lines.push_back(TimedText{0.0, 1.0, QStringLiteral("words from ") + rawValue(track.source), std::nullopt});
        recognition.turns.push_back(SpeakerTurn{0, 0.0, 1.0});
        recognition.languages = QStringList{QStringLiteral("en-US")};
        answer.emplace(track.source, std::move(recognition));
    }
    co_return answer;
}

QCoro::Task<void> FakeMeetingTranscriber::unloadModels()
{
    ++unloadCount;
    if (onUnload)
        onUnload();
    co_return;
}
