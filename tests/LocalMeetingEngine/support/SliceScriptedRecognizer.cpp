/*
 * Recogniser whose answer depends on where each slice lies in its track. The first sample of a
 * slice is read as its track index and divided by 16000 to give its start in seconds, and the
 * script maps the resulting Slice to a result. Each decode records the slice, tracks how many
 * decodes run at once, and may block under the hold until it is released, not picked or cancelled.
 * A guard then lowers the running count and raises the ended count however the decode exits. The
 * single-slice transcribe runs through the batch one.
 */
#include "SliceScriptedRecognizer.h"

#include "Platform/CancellationError.h"

SliceScriptedRecognizer::SliceScriptedRecognizer(Script script)
    : m_script(std::move(script))
{
}

// The predicate stays until the next hold. release() clears only the flag, and once the flag is
// false the predicate no longer matters.
void SliceScriptedRecognizer::hold(std::function<bool(const Slice&)> which)
{
    std::lock_guard lock(m_mutex);
    m_held = true;
    m_holdWhich = std::move(which);
}

void SliceScriptedRecognizer::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
    }
    // Wakes every waiting decode so each re-checks its condition.
    m_changed.notify_all();
}

std::vector<SliceScriptedRecognizer::Slice> SliceScriptedRecognizer::started() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

int SliceScriptedRecognizer::endedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

int SliceScriptedRecognizer::maxConcurrent() const
{
    std::lock_guard lock(m_mutex);
    return m_maxRunning;
}

int SliceScriptedRecognizer::loadCount() const
{
    std::lock_guard lock(m_mutex);
    return m_loads;
}

bool SliceScriptedRecognizer::isLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

void SliceScriptedRecognizer::load(const QString&, std::shared_ptr<const WhisperTokenizer>)
{
    std::lock_guard lock(m_mutex);
    m_loaded = true;
    ++m_loads;
}

void SliceScriptedRecognizer::unload()
{
    std::lock_guard lock(m_mutex);
    m_loaded = false;
}

TranscriptionResult SliceScriptedRecognizer::transcribe(std::span<const float> samples, const DecodingOptions& options,
                                                        const CancellationToken& cancel) const
{
    auto answers = transcribe(std::vector<std::span<const float>>{samples}, options, cancel);
    // A slice the script leaves absent becomes an empty result here.
    return answers.front().value_or(TranscriptionResult());
}

std::vector<std::optional<TranscriptionResult>> SliceScriptedRecognizer::transcribe(const std::vector<std::span<const float>>& slices,
                                                                                    const DecodingOptions& options,
                                                                                    const CancellationToken& cancel) const
{
    std::vector<std::optional<TranscriptionResult>> answers;
    for (const auto& samples : slices) {
        // Samples hold their track index, so a slice whose first sample is 48000 and that has
        // 32000 samples gives a start of 3.0 s and a length of 2.0 s. An empty slice starts at 0.
        Slice slice{samples.empty() ? 0.0 : double(samples.front()) / 16000.0, double(samples.size()) / 16000.0, options};
        // Wakes the held decode when its transcription is cancelled.
        const CancellationRegistration wake(cancel, [this] {
            // Takes the mutex before notifying, so the wake cannot fall between a waiter's check
            // of cancellation and its sleep.
            std::lock_guard lock(m_mutex);
            m_changed.notify_all();
        });
        {
            std::unique_lock lock(m_mutex);
            m_started.push_back(slice);
            // Counted as running from the moment it starts, held time included, so maxConcurrent
            // reports how many decodes overlapped.
            m_maxRunning = std::max(m_maxRunning, ++m_running);
            // A decode proceeds when there is no hold, when a predicate exists and does not pick
            // this slice, or when its token is cancelled. Without a predicate, a hold stops every
            // slice.
            m_changed.wait(lock, [&] { return !m_held || (m_holdWhich && !m_holdWhich(slice)) || cancel.isCancelled(); });
        }
        // Declared after the wait, so it undoes the running count on every exit below, including a
        // throw from the token or from the script.
        struct Ended {
            const SliceScriptedRecognizer& self;
            ~Ended()
            {
                std::lock_guard lock(self.m_mutex);
                --self.m_running;
                ++self.m_ended;
            }
        } ended{*this};
        // A decode woken by cancellation, or cancelled before it began, throws here without
        // consulting the script, and later slices are not started.
        cancel.throwIfCancelled();
        answers.push_back(m_script(slice));
    }
    return answers;
}

std::vector<float> SliceScriptedRecognizer::indexedSamples(size_t count)
{
    std::vector<float> samples(count);
    // Sample i holds i, which the start computation above reads back.
    for (size_t i = 0; i < count; ++i)
        samples[i] = float(i);
    return samples;
}

TranscriptionResult SliceScriptedRecognizer::result(const QString& language, const std::vector<Piece>& pieces)
{
    TranscriptionResult result;
    result.language = language;
    for (const Piece& piece : pieces) {
        TranscriptionSegment segment;
        segment.text = piece.text;
        segment.start = piece.start;
        segment.end = piece.end;
        // Every segment gets the same quality values, so pieces differ only in text and times.
        segment.averageLogProbability = -0.2f;
        segment.compressionRatio = 1.4f;
        segment.noSpeechProbability = 0.05f;
        result.segments.push_back(segment);
    }
    return result;
}
