/*
 * Runs Whisper transcriptions against a model that can be swapped at any time. `load` builds a
 * `Loaded` record (model, tokenizer and idle decode slots) and publishes it under `m_mutex`, and
 * each transcription copies that pointer once at its start, so a concurrent `load` or `unload`
 * does not disturb it. A single array goes to one `WhisperDecoder`. With voice-activity chunking
 * it is instead cut into pieces that `decodeSlices` spreads over worker threads, and the pieces
 * are joined with their times shifted. Every decoder borrows a `DecodeSlot` through `SlotLease`.
 */
#include "WhisperInference/WhisperEngine.h"

#include "WhisperInference/DecodeSlot.h"
#include "WhisperInference/MelSpectrogram.h"
#include "WhisperInference/ThreadPool.h"
#include "WhisperInference/VoiceActivityChunker.h"
#include "WhisperInference/WhisperDecoder.h"
#include "WhisperInference/WhisperError.h"
#include "WhisperInference/WhisperModel.h"
#include "WhisperInference/WhisperTokenizer.h"

#include "Platform/CancellationError.h"
#include "Platform/Log.h"

#include <atomic>
#include <exception>
#include <thread>

namespace {

const Logger& log()
{
    static const Logger logger(QStringLiteral("whisper"));
    return logger;
}

// Idle slots kept per model: enough for the concurrent decodes callers use.
constexpr std::size_t maxIdleSlots = 4;

} // namespace

WhisperEngine::Loaded::~Loaded() = default;

class WhisperEngine::SlotLease {
public:
    // Takes the first idle slot whose pool has exactly max(1, threads) threads, so a request for 0
    // threads matches a 1-thread slot; the lock covers only the search, and a new slot is built
    // outside it when none fits.
    SlotLease(const Loaded& loaded, int threads)
        : m_loaded(loaded)
    {
        {
            std::lock_guard lock(loaded.slotsMutex);
            auto& idle = loaded.idleSlots;
            const auto fitting = std::find_if(idle.begin(), idle.end(),
                                              [&](const auto& slot) { return slot->pool.threadCount() == std::max(1, threads); });
            if (fitting != idle.end()) {
                m_slot = std::move(*fitting);
                idle.erase(fitting);
            }
        }
        if (!m_slot)
            m_slot = std::make_unique<DecodeSlot>(threads);
    }
    // Returns the slot to the idle list unless that list already holds `maxIdleSlots`, in which
    // case the slot is destroyed with the lease; callers keep a shared pointer to `m_loaded` so it
    // outlives the lease.
    ~SlotLease()
    {
        std::lock_guard lock(m_loaded.slotsMutex);
        if (m_loaded.idleSlots.size() < maxIdleSlots)
            m_loaded.idleSlots.push_back(std::move(m_slot));
    }
    SlotLease(const SlotLease&) = delete;
    SlotLease& operator=(const SlotLease&) = delete;

    DecodeSlot& slot() { return *m_slot; }

private:
    const Loaded& m_loaded;
    std::unique_ptr<DecodeSlot> m_slot;
};

void WhisperEngine::load(const QString& modelFolder, std::shared_ptr<const WhisperTokenizer> tokenizer)
{
    if (!tokenizer)
        throw WhisperError(WhisperError::Kind::InvalidTokenizer, QStringLiteral("No tokenizer was given"));
    auto model = WhisperModel::load(modelFolder);
    const WhisperSpecialTokens& s = tokenizer->specialTokens();
    // Timestamps take `timestampCount` consecutive ids from `timestampBegin`, so the last one used
    // is `timestampBegin + timestampCount - 1`.
    const int highest = std::max({s.endOfText, s.startOfTranscript, s.translate, s.transcribe, s.startOfPrevious, s.noSpeech,
                                  s.noTimestamps, s.timestampBegin + WhisperSpecialTokens::timestampCount - 1});
    // Each id the decoder may feed or sample must index an embedding row and a logit, so an id
    // equal to `vocabSize` is rejected too.
    if (highest >= model->config().vocabSize)
        throw WhisperError(WhisperError::Kind::InvalidConfig,
                           QStringLiteral("The tokenizer uses id %1, the model's vocabulary has %2 tokens")
                               .arg(highest)
                               .arg(model->config().vocabSize));
    log().info(QStringLiteral("whisper_model_loaded"),
               {{QStringLiteral("mels"), model->config().numMelBins},
                {QStringLiteral("width"), model->config().dModel},
                {QStringLiteral("encoder_layers"), model->config().encoderLayers},
                {QStringLiteral("decoder_layers"), model->config().decoderLayers},
                {QStringLiteral("weight_mb"), double(model->weightBytes()) / (1024.0 * 1024.0)}});
    // The record is complete before the lock is taken; transcriptions already holding the previous
    // one keep using it.
    auto next = std::make_shared<Loaded>();
    next->model = std::move(model);
    next->tokenizer = std::move(tokenizer);
    std::lock_guard lock(m_mutex);
    m_loaded = std::move(next);
}

void WhisperEngine::unload()
{
    std::shared_ptr<const Loaded> dropped;
    {
        std::lock_guard lock(m_mutex);
        // Moving the pointer out lets the old record be released after the lock is released rather
        // than under it.
        dropped = std::move(m_loaded);
    }
    // `dropped` releases the weights here unless a transcription still holds them.
}

bool WhisperEngine::isLoaded() const
{
    return loaded() != nullptr;
}

std::shared_ptr<const WhisperRecognizer> WhisperEngine::snapshot() const
{
    auto current = loaded();
    if (!current)
        throw WhisperError(WhisperError::Kind::NotLoaded, QStringLiteral("No Whisper model is loaded"));
    // The copy shares the current `Loaded`, idle slots included, but holds its own pointer, so a
    // later `load` or `unload` on this engine leaves the snapshot's model in place.
    auto copy = std::make_shared<WhisperEngine>();
    copy->m_loaded = std::move(current);
    return copy;
}

std::shared_ptr<const WhisperEngine::Loaded> WhisperEngine::loaded() const
{
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

std::shared_ptr<const WhisperTokenizer> WhisperEngine::tokenizer() const
{
    const auto current = loaded();
    return current ? current->tokenizer : nullptr;
}

std::shared_ptr<const WhisperModel> WhisperEngine::model() const
{
    const auto current = loaded();
    return current ? current->model : nullptr;
}

TranscriptionResult WhisperEngine::transcribe(std::span<const float> samples, const DecodingOptions& options,
                                              const CancellationToken& cancel) const
{
    const auto current = loaded();
    if (!current)
        throw WhisperError(WhisperError::Kind::NotLoaded, QStringLiteral("No Whisper model is loaded"));
    // Audio no longer than one window, or chunking switched off, goes to one decoder, which walks
    // its own 30 s windows.
    if (!options.voiceActivityChunking || samples.size() <= size_t(MelSpectrogram::windowSamples)) {
        SlotLease lease(*current, options.threadsPerDecode);
        WhisperDecoder decoder(current->model, current->tokenizer, options, lease.slot(), cancel);
        return decoder.transcribe(samples);
    }

    const auto ranges = VoiceActivityChunker::chunks(samples, size_t(MelSpectrogram::windowSamples));
    std::vector<std::span<const float>> pieces;
    for (const auto& [from, to] : ranges)
        pieces.push_back(samples.subspan(from, to - from));
    std::vector<SliceOutcome> outcomes = decodeSlices(*current, pieces, options, cancel);

    TranscriptionResult joined;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        // The first failed piece, in order, aborts the call with its own exception and the other
        // pieces' results are dropped.
        if (outcomes[i].error)
            std::rethrow_exception(outcomes[i].error);
        TranscriptionResult& piece = *outcomes[i].result;
        if (joined.language.isEmpty()) {
            joined.language = piece.language;
            joined.languageProbabilities = piece.languageProbabilities;
        }
        joined.fallbacks += piece.fallbacks;
        // Piece times are relative to the piece; at 16 kHz a piece starting at sample 480000 moves
        // its segments by 30 s.
        const double offset = double(ranges[i].first) / MelSpectrogram::sampleRate;
        for (TranscriptionSegment& segment : piece.segments) {
            segment.start += offset;
            segment.end += offset;
            joined.segments.push_back(std::move(segment));
        }
    }
    return joined;
}

std::vector<std::optional<TranscriptionResult>> WhisperEngine::transcribe(const std::vector<std::span<const float>>& slices,
                                                                         const DecodingOptions& options,
                                                                         const CancellationToken& cancel) const
{
    const auto current = loaded();
    if (!current)
        throw WhisperError(WhisperError::Kind::NotLoaded, QStringLiteral("No Whisper model is loaded"));
    {
        // Options that cannot work fail the call once, before any decode starts.
        DecodeSlot probe(1);
        WhisperDecoder check(current->model, current->tokenizer, options, probe, cancel);
    }
    std::vector<SliceOutcome> outcomes = decodeSlices(*current, slices, options, cancel);
    std::vector<std::optional<TranscriptionResult>> results;
    // Unlike the single-array overload, a failed slice does not throw: its result stays empty and
    // only the error kind is logged, `exception` for errors that are not a `WhisperError`.
    for (size_t index = 0; index < outcomes.size(); ++index) {
        if (outcomes[index].error) {
            QString kind = QStringLiteral("exception");
            try {
                std::rethrow_exception(outcomes[index].error);
            } catch (const WhisperError& error) {
                kind = WhisperError::kindName(error.kind());
            } catch (...) {
            }
            log().error(QStringLiteral("whisper_slice_failed"), {{QStringLiteral("slice"), qint64(index)}, {QStringLiteral("error"), kind}});
        }
        results.push_back(std::move(outcomes[index].result));
    }
    return results;
}

std::vector<WhisperEngine::SliceOutcome> WhisperEngine::decodeSlices(const Loaded& current, const std::vector<std::span<const float>>& slices,
                                                                     const DecodingOptions& options, const CancellationToken& cancel) const
{
    std::vector<SliceOutcome> outcomes(slices.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> cancelled{false};
    // Each worker leases one slot for its lifetime and pulls indices from the shared counter. A
    // cancelled decode sets the flag so the others stop before their next slice; any other
    // exception is stored in that slice's outcome, which only this worker writes.
    auto work = [&] {
        SlotLease lease(current, options.threadsPerDecode);
        for (;;) {
            const size_t index = next.fetch_add(1);
            if (index >= slices.size() || cancelled.load())
                return;
            try {
                WhisperDecoder decoder(current.model, current.tokenizer, options, lease.slot(), cancel);
                outcomes[index].result = decoder.transcribe(slices[index]);
            } catch (const CancellationError&) {
                cancelled.store(true);
                return;
            } catch (...) {
                outcomes[index].error = std::current_exception();
            }
        }
    };
    // At most one worker per slice, the calling thread being one of them; with no slices no thread
    // starts and the caller's `work` returns at once.
    const size_t workers = std::min(slices.size(), size_t(std::max(1, options.concurrentWorkerCount)));
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i)
        threads.emplace_back(work);
    work();
    for (auto& thread : threads)
        thread.join();
    // Cancellation is thrown only after every worker has joined, so no thread still writes
    // `outcomes` or uses a slot.
    if (cancelled.load())
        throw CancellationError();
    return outcomes;
}
