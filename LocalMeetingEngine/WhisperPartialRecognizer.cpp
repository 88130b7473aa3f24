/*
 * Keeps a short ring of the newest input audio and decodes it again and again with a small local
 * Whisper model, handing each non-empty text to the session's handler. `append` fills the ring on
 * the audio thread under `Shared::lock`. `start` arms a scheduler cadence whose `tick` calls
 * `startDecode`, which copies the window and runs one decode on the single worker of
 * `Shared::pool`. The same worker loads the model first, through `startLoading`. Results come back
 * through `Scheduler::post` and are checked against `m_generation`, so that text from an earlier
 * session is dropped.
 */
#include "LocalMeetingEngine/WhisperPartialRecognizer.h"

#include "LocalMeetingEngine/MonoResampler.h"
#include "LocalMeetingEngine/StrictLocalTokenizer.h"
#include "LocalMeetingEngine/StrictLocalWhisperEngine.h"
#include "LocalMeetingEngine/WhisperLocalDictation.h"
#include "Platform/CancellationError.h"
#include "Platform/CancellationToken.h"
#include "Platform/Log.h"
#include "Platform/Scheduler.h"
#include "WhisperInference/WhisperEngine.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThreadPool>

#include <cmath>
#include <exception>
#include <mutex>
#include <typeinfo>

namespace {

const Logger& wakeLog()
{
    static const Logger logger(QStringLiteral("wake"));
    return logger;
}

// True only when all four checkpoint files exist as regular files; a folder missing any one of
// them counts as not installed.
bool hasFiles(const QString& folder)
{
    for (const char* name : { "config.json", "model.safetensors", "tokenizer.json", "tokenizer_config.json" }) {
        if (!QFileInfo(folder + QLatin1Char('/') + QLatin1String(name)).isFile())
            return false;
    }
    return true;
}

} // namespace

// What the audio thread shares with the scheduler's thread and the worker.
struct WhisperPartialRecognizer::Shared {
    std::mutex lock;
    // Its size is fixed by the constructor, and each `capacity` below is this size.
    std::vector<float> ring; // the window's 24 kHz samples, oldest at `next` once full
    // The next slot to write; after a wrap it is also the oldest sample.
    size_t next = 0;
    // The number of valid samples, which grows up to the ring's size and stays there.
    size_t filled = 0;
    bool listening = false;
    // Set by any loud piece and cleared when a decode takes the window, so silence never triggers
    // a decode.
    bool loudSinceDecode = false;
    CancellationToken cancel;
    // The pool's one worker: loading and decodes, one at a time.
    QThreadPool pool;
    // Whether the recogniser still exists, read on the scheduler's thread.
    std::shared_ptr<WhisperPartialRecognizer*> self;
};

WhisperPartialRecognizer::WhisperPartialRecognizer(QString modelsRoot, Scheduler& scheduler)
    : WhisperPartialRecognizer(std::move(modelsRoot), scheduler, Options())
{
}

WhisperPartialRecognizer::WhisperPartialRecognizer(QString modelsRoot, Scheduler& scheduler, Options options)
    : m_modelsRoot(std::move(modelsRoot))
    , m_scheduler(scheduler)
    , m_options(std::move(options))
    , m_shared(std::make_shared<Shared>())
{
    // At least one slot, so the modulo by `capacity` in `append` and `startDecode` never divides
    // by zero; with the default 4 s window the ring holds four seconds of input samples.
    m_shared->ring.assign(size_t(std::max(1.0, m_options.windowSeconds * sampleRate)), 0.0f);
    m_shared->pool.setMaxThreadCount(1);
    // Posted callbacks hold only a weak pointer to this box. The destructor resets it, so a
    // callback that arrives later finds it expired and does nothing.
    m_shared->self = std::make_shared<WhisperPartialRecognizer*>(this);
}

WhisperPartialRecognizer::~WhisperPartialRecognizer()
{
    stop();
    // After the reset, a load or decode still running posts a result that is ignored;
    // `waitForDone` then blocks until that worker has returned.
    m_shared->self.reset();
    // The worker must not outlive the pool it runs on; a cancelled decode ends quickly.
    m_shared->pool.waitForDone();
}

QString WhisperPartialRecognizer::variantRelativePath(const QString& variant)
{
    // The hub repository the variant is named after: "openai_whisper-base" is "openai/whisper-base".
    QString repository = variant;
    // Only the first underscore becomes a slash, so "openai_whisper-tiny" maps to
    // "openai/whisper-tiny".
    repository.replace(repository.indexOf(QLatin1Char('_')), 1, QLatin1Char('/'));
    return QStringLiteral("Models/models/") + repository + QLatin1Char('/') + variant;
}

std::optional<QString> WhisperPartialRecognizer::modelFolder(const QString& modelsRoot)
{
    // Base is tried before tiny, so tiny is used only when the base folder lacks a file.
    for (const QString& variant : { baseVariant(), tinyVariant() }) {
        const QString folder = modelsRoot + QLatin1Char('/') + variantRelativePath(variant);
        if (hasFiles(folder))
            return folder;
    }
    return std::nullopt;
}

std::optional<QString> WhisperPartialRecognizer::unavailableReason() const
{
    if (m_engine)
        return std::nullopt;
    // Once a load has failed this stays set, so every later `start` is refused.
    if (m_loadFailed)
        return QStringLiteral("model_unreadable");
    if (!modelFolder(m_modelsRoot))
        return QStringLiteral("no_model");
    return std::nullopt;
}

bool WhisperPartialRecognizer::start(const QString& language, const QStringList& contextualPhrases,
                                     PartialHandler onPartial)
{
    // Also refused while a session is already running; the caller must `stop` first.
    if (m_running || unavailableReason())
        return false;
    m_running = true;
    // A new generation means that a decode finishing from an earlier session cannot deliver its
    // text into this one.
    ++m_generation;
    m_language = language;
    m_phrases = contextualPhrases;
    m_onPartial = std::move(onPartial);
    {
        const std::lock_guard guard(m_shared->lock);
        m_shared->next = 0;
        m_shared->filled = 0;
        m_shared->loudSinceDecode = false;
        m_shared->listening = true;
        // A fresh token is needed because `stop` cancelled the previous session's token.
        m_shared->cancel = CancellationToken();
    }
    if (!m_engine)
        startLoading();
    std::weak_ptr<WhisperPartialRecognizer*> weak = m_shared->self;
    m_cadence = m_scheduler.every(m_options.cadenceSeconds, [weak] {
        if (const auto self = weak.lock())
            (*self)->tick();
    });
    return true;
}

void WhisperPartialRecognizer::append(std::span<const float> samples)
{
    if (samples.empty())
        return;
    double sum = 0;
    for (const float sample : samples)
        sum += double(sample) * double(sample);
    // The RMS is taken over the whole piece, including samples that the ring will drop, before the
    // lock is taken.
    const bool loud = std::sqrt(sum / double(samples.size())) >= double(m_options.loudLevel);

    Shared& shared = *m_shared;
    const std::lock_guard guard(shared.lock);
    // Audio that arrives outside a session is dropped.
    if (!shared.listening)
        return;
    const size_t capacity = shared.ring.size();
    // Only the newest window's worth of a long piece can matter.
    const std::span<const float> kept = samples.size() > capacity ? samples.last(capacity) : samples;
    for (const float sample : kept) {
        shared.ring[shared.next] = sample;
        shared.next = (shared.next + 1) % capacity;
    }
    shared.filled = std::min(capacity, shared.filled + kept.size());
    if (loud)
        shared.loudSinceDecode = true;
}

void WhisperPartialRecognizer::stop()
{
    // The cadence is cancelled even when no session runs, so the destructor's `stop` always clears
    // it.
    if (m_cadence)
        m_scheduler.cancel(*m_cadence);
    m_cadence.reset();
    if (!m_running)
        return;
    m_running = false;
    ++m_generation;
    m_onPartial = {};
    CancellationToken cancel;
    {
        const std::lock_guard guard(m_shared->lock);
        m_shared->listening = false;
        cancel = m_shared->cancel;
    }
    // Outside the lock: the decode's cancellation handlers run here.
    cancel.cancel();
}

void WhisperPartialRecognizer::tick()
{
    // Ticks before the load finishes, or while a decode is still in flight (even one from an
    // earlier session), are skipped.
    if (!m_running || !m_engine || m_decoding)
        return;
    startDecode();
}

void WhisperPartialRecognizer::startLoading()
{
    // A repeated `start` during a load does not queue a second one. Without a folder nothing is
    // marked failed, and `unavailableReason` reports "no_model".
    if (m_loading)
        return;
    const std::optional<QString> folder = modelFolder(m_modelsRoot);
    if (!folder)
        return;
    m_loading = true;
    std::weak_ptr<WhisperPartialRecognizer*> weak = m_shared->self;
    Scheduler* scheduler = &m_scheduler;
    RecognizerFactory make = m_options.makeRecognizer;
    m_shared->pool.start([folder = *folder, make, weak, scheduler] {
        QElapsedTimer elapsed;
        elapsed.start();
        std::shared_ptr<StrictLocalWhisperEngine> engine;
        try {
            StrictLocalTokenizer tokenizer = StrictLocalTokenizer::load(folder);
            // The variant folder serves both as the model folder and as the tokenizer folder.
            LocalWhisperEngineConfiguration configuration { QFileInfo(folder).fileName(), folder, folder };
            engine = std::make_shared<StrictLocalWhisperEngine>(
                std::move(configuration), make ? make() : std::make_shared<WhisperEngine>());
            engine->setTokenizer(std::move(tokenizer));
            engine->loadModels();
        } catch (const std::exception& error) {
            engine.reset();
            // Only the exception's type name is logged, not its message.
            wakeLog().error(QStringLiteral("wake_recognizer_load_failed"),
                        { { QStringLiteral("err"), QString::fromUtf8(typeid(error).name()) } });
        }
        const qint64 ms = elapsed.elapsed();
        scheduler->post([weak, engine, ms, variant = QFileInfo(folder).fileName()] {
            const auto self = weak.lock();
            if (!self)
                return;
            WhisperPartialRecognizer* that = *self;
            // The engine is stored, or left null with `m_loadFailed` set, on the scheduler's
            // thread, which is the only thread that reads these members.
            that->m_loading = false;
            that->m_engine = engine;
            that->m_loadFailed = !engine;
            if (engine)
                wakeLog().notice(QStringLiteral("wake_recognizer_loaded"),
                             { { QStringLiteral("variant"), variant }, { QStringLiteral("ms"), ms } });
        });
    });
}

void WhisperPartialRecognizer::startDecode()
{
    std::vector<float> window;
    CancellationToken cancel;
    {
        Shared& shared = *m_shared;
        const std::lock_guard guard(shared.lock);
        if (!shared.loudSinceDecode)
            return;
        shared.loudSinceDecode = false;
        const size_t capacity = shared.ring.size();
        // This finds the oldest sample. Example: with a capacity of 8, next 5 and filled 5, start
        // is 0; when full with next 3, start is 3.
        const size_t start = (shared.next + capacity - shared.filled) % capacity;
        window.reserve(shared.filled);
        for (size_t index = 0; index < shared.filled; ++index)
            window.push_back(shared.ring[(start + index) % capacity]);
        // The window is copied under the lock so the audio thread can keep appending during the
        // decode.
        cancel = shared.cancel;
    }
    const std::optional<LocalWhisperTokenizer>& tokenizer = m_engine->tokenizer();
    // If the engine has no tokenizer, the loud flag has already been cleared and no decode starts.
    if (!tokenizer)
        return;
    const DecodingOptions options
        = decodingOptions(m_language, m_phrases, *tokenizer, m_options.maxTokens, m_options.threadsPerDecode);
    m_decoding = true;
    ++m_decodesStarted;
    std::weak_ptr<WhisperPartialRecognizer*> weak = m_shared->self;
    Scheduler* scheduler = &m_scheduler;
    const quint64 generation = m_generation;
    // The captured pointer keeps the engine alive for the whole decode.
    std::shared_ptr<const StrictLocalWhisperEngine> engine = m_engine;
    m_shared->pool.start([window = std::move(window), options, cancel, engine, weak, scheduler, generation] {
        QString text;
        try {
            const std::vector<float> samples = resampled(window);
            if (!samples.empty())
                text = engine->transcribe(samples, options, cancel).text().trimmed();
        } catch (const CancellationError&) {
        } catch (const std::exception& error) {
            wakeLog().error(QStringLiteral("wake_recognizer_decode_failed"),
                        { { QStringLiteral("err"), QString::fromUtf8(typeid(error).name()) } });
        }
        scheduler->post([weak, generation, text] {
            const auto self = weak.lock();
            if (!self)
                return;
            WhisperPartialRecognizer* that = *self;
            // The flag is cleared for every result, even a stale one, so the cadence can resume.
            that->m_decoding = false;
            if (!that->m_running || that->m_generation != generation || text.isEmpty() || !that->m_onPartial)
                return;
            // The handler is copied before it is called, so it may call `stop` or `start`, which
            // replace `m_onPartial`, while it runs.
            const PartialHandler handler = that->m_onPartial;
            handler(text);
        });
    });
}

DecodingOptions WhisperPartialRecognizer::decodingOptions(const QString& language, const QStringList& contextualPhrases,
                                                          const LocalWhisperTokenizer& tokenizer, int maxTokens,
                                                          int threadsPerDecode)
{
    DecodingOptions options;
    options.language = language;
    options.detectLanguage = false;
    options.temperature = 0;
    options.temperatureFallbackCount = 0;
    options.withoutTimestamps = true;
    options.sampleLength = maxTokens;
    // One greedy pass: the fallback thresholds have nothing to choose between.
    options.compressionRatioThreshold.reset();
    options.logProbThreshold.reset();
    options.firstTokenLogProbThreshold.reset();
    options.noSpeechThreshold.reset();
    // A non-positive thread count becomes 1.
    options.threadsPerDecode = std::max(1, threadsPerDecode);
    if (!contextualPhrases.isEmpty())
        options.promptTokens = WhisperLocalDictation::promptTokens(contextualPhrases.join(QStringLiteral(", ")), tokenizer);
    return options;
}

std::vector<float> WhisperPartialRecognizer::resampled(const std::vector<float>& samples)
{
    std::vector<float> out;
    if (samples.empty())
        return out;
    // The output is reserved at the rate ratio, plus 64 samples of slack for what `finish`
    // flushes.
    out.reserve(size_t(double(samples.size()) * modelSampleRate / sampleRate) + 64);
    MonoResampler resampler(sampleRate, modelSampleRate);
    resampler.process(samples.data(), qint64(samples.size()), out);
    // `finish` emits the samples still held in the resampler, which would otherwise be lost from
    // the end of the window.
    resampler.finish(out);
    return out;
}
