/*
 * Thread-safe scripted recogniser with all its state guarded by one mutex. enqueue and
 * enqueueError queue answers, and transcribe takes them from the front; load can be made to fail
 * once. A transcription records its call and counts as started before it waits on the hold. A test
 * can therefore poll startedCount() to know a decode is in flight, then call release() to let it
 * finish. The const transcribe methods change only the fields marked mutable.
 */
#include "ScriptedWhisperRecognizer.h"

void ScriptedWhisperRecognizer::enqueue(TranscriptionResult result)
{
    std::lock_guard lock(m_mutex);
    // A null error means transcribe returns this result.
    m_answers.push_back({std::move(result), nullptr});
}

void ScriptedWhisperRecognizer::enqueueError(std::exception_ptr error)
{
    std::lock_guard lock(m_mutex);
    // An empty result, since the error is rethrown when this answer comes up.
    m_answers.push_back({{}, std::move(error)});
}

void ScriptedWhisperRecognizer::failNextLoad(std::exception_ptr error)
{
    std::lock_guard lock(m_mutex);
    // Only one load failure is pending at a time; a second call before the next load replaces the
    // first.
    m_loadError = std::move(error);
}

void ScriptedWhisperRecognizer::hold()
{
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void ScriptedWhisperRecognizer::release()
{
    {
        std::lock_guard lock(m_mutex);
        // Cleared under the lock before notifying, so a woken waiter's re-check sees it false.
        m_held = false;
    }
    m_released.notify_all();
}

std::vector<ScriptedWhisperRecognizer::Call> ScriptedWhisperRecognizer::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int ScriptedWhisperRecognizer::loadCount() const
{
    std::lock_guard lock(m_mutex);
    return m_loads;
}

int ScriptedWhisperRecognizer::unloadCount() const
{
    std::lock_guard lock(m_mutex);
    return m_unloads;
}

QString ScriptedWhisperRecognizer::loadedFolder() const
{
    std::lock_guard lock(m_mutex);
    return m_folder;
}

int ScriptedWhisperRecognizer::startedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

void ScriptedWhisperRecognizer::load(const QString& modelFolder, std::shared_ptr<const WhisperTokenizer>)
{
    std::lock_guard lock(m_mutex);
    ++m_loads;
    if (m_loadError) {
        // Consumed, so only the next load fails. The load count still rises, while the earlier
        // folder and loaded state stay as they were.
        const std::exception_ptr error = std::exchange(m_loadError, nullptr);
        std::rethrow_exception(error);
    }
    m_folder = modelFolder;
    m_loaded = true;
}

void ScriptedWhisperRecognizer::unload()
{
    std::lock_guard lock(m_mutex);
    ++m_unloads;
    m_loaded = false;
}

bool ScriptedWhisperRecognizer::isLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

TranscriptionResult ScriptedWhisperRecognizer::transcribe(std::span<const float> samples, const DecodingOptions& options,
                                                          const CancellationToken&) const
{
    // A unique_lock because the wait below must release and reacquire it.
    std::unique_lock lock(m_mutex);
    m_calls.push_back({samples.size(), options});
    ++m_started;
    // The cancellation token is ignored, so a held transcription ends only through release(). The
    // mutex is released while waiting, so other members can run in the meantime.
    m_released.wait(lock, [&] { return !m_held; });
    // With no answer queued the result is empty, not an error.
    if (m_answers.empty())
        return {};
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    if (answer.error)
        std::rethrow_exception(answer.error);
    return answer.result;
}

std::vector<std::optional<TranscriptionResult>> ScriptedWhisperRecognizer::transcribe(const std::vector<std::span<const float>>& slices,
                                                                                      const DecodingOptions& options,
                                                                                      const CancellationToken& cancel) const
{
    std::vector<std::optional<TranscriptionResult>> results;
    for (const auto& slice : slices)
        results.push_back(transcribe(slice, options, cancel));
    return results;
}

// Only the language, text, no-speech probability and compression ratio are set; every other field
// keeps its default.
TranscriptionResult ScriptedWhisperRecognizer::result(const QString& language, const QString& text, float noSpeech, float compression)
{
    TranscriptionResult result;
    result.language = language;
    TranscriptionSegment segment;
    segment.text = text;
    segment.noSpeechProbability = noSpeech;
    segment.compressionRatio = compression;
    result.segments.push_back(segment);
    return result;
}
