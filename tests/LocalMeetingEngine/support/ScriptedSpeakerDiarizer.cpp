/*
 * Scripted diarizer and its factory for tests. diarize records the sample count and options, then
 * takes the next Answer from the front of the queue, or a default empty one when none remain. It
 * reports that answer's progress fractions, runs its hook, and checks cancellation before throwing
 * its error or returning its segments. The factory lambda copies the shared diarizer, error and
 * request list, so every call it makes hands out that one shared diarizer and records into the one
 * list.
 */
#include "ScriptedSpeakerDiarizer.h"

QCoro::Task<std::vector<DiarizedSegment>> ScriptedSpeakerDiarizer::diarize(std::vector<float> samples, DiarizationOptions given,
                                                                           ProgressHandler progress, CancellationToken token)
{
    sampleCounts.push_back(samples.size());
    options.push_back(given);
    Answer answer;
    if (!answers.empty()) {
        answer = std::move(answers.front());
        answers.pop_front();
    }
    for (double fraction : answer.progress)
        progress(fraction);
    if (answer.before)
        answer.before();
    // Checked after the hook, so a hook that cancels makes this call fail with cancellation, not
    // with the scripted error or segments.
    token.throwIfCancelled();
    if (answer.error)
        std::rethrow_exception(answer.error);
    co_return answer.segments;
}

QCoro::Task<void> ScriptedSpeakerDiarizer::unload()
{
    ++unloads;
    co_return;
}

DiarizedSegment ScriptedSpeakerDiarizer::one(int speaker, float start, float end)
{
    // A segment attributed to exactly one speaker index.
    return DiarizedSegment{DiarizedSegment::Attribution::oneSpeaker, speaker, start, end};
}

DiarizedSegment ScriptedSpeakerDiarizer::several(float start, float end)
{
    // The speaker field is left at -1 because several speakers share the span.
    return DiarizedSegment{DiarizedSegment::Attribution::severalSpeakers, -1, start, end};
}

SpeakerDiarizerFactory ScriptedDiarizerFactory::factory()
{
    return [diarizer = diarizer, error = error, requests = requests](QString folder, int workers)
               -> QCoro::Task<std::shared_ptr<SpeakerDiarizing>> {
        // Recorded before the error is thrown, so failed requests are counted too.
        requests->push_back(Request{folder, workers});
        if (error)
            std::rethrow_exception(error);
        co_return diarizer;
    };
}
