/*
 * Dictation runs in four steps. `transcribe` converts 24 kHz PCM to 16 kHz floats on the pool with
 * `floatSamples`, falling back to `interpolatedSamples`. It then awaits `load`, which caches
 * `m_engine` and `m_tokenizer` and shares one background load among concurrent callers. Next it
 * takes a recognizer snapshot and runs pool decodes built by `decodeJob` from a
 * `LocalDecodingPlan` and `decodingOptions`, trying a strict decode, then a relaxed one, then each
 * candidate language until `judgedDecode` yields text the language policy accepts. `prewarm` and
 * `unload` share the same cached engine and the `m_hasCompletedDummyWarmup` flag, which is only
 * set while the engine that decoded is still the cached one.
 */
#include "LocalMeetingEngine/WhisperLocalDictation.h"

#include "LanguageScripts/LanguageScripts.h"
#include "LocalMeetingEngine/BackgroundWork.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/SpeechLanguagePolicy.h"
#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "Platform/CancellationError.h"
#include "Platform/Log.h"
#include "WhisperInference/WhisperEngine.h"
#include "WhisperInference/WhisperError.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <QCoro/QCoroFuture>

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// A function-local static, so the logger is built once, on first use.
const Logger& log()
{
    static const Logger logger(QStringLiteral("local-stt"));
    return logger;
}

// `judgedDecode` drops any segment whose compression ratio reaches this, for strict and relaxed
// plans alike; it is separate from the 2.4 threshold handed to the decoder in `decodingOptions`.
constexpr float maxCompressionRatio = 2.8f;

// Counts 16 kHz samples, so 24,000 converted samples log as 1.5 s; used only for log fields.
double seconds(qint64 samples)
{
    return double(samples) / 16'000.0;
}

// A missing language is logged as "auto", and the audio length is the converted sample count in
// seconds.
void logOutcome(const char* event, const std::optional<QString>& language, qint64 samples)
{
    log().notice(QString::fromLatin1(event),
                 {{QStringLiteral("lang"), language ? *language : QStringLiteral("auto")},
                  {QStringLiteral("audio_s"), seconds(samples)}});
}

// Rethrowing inside the try maps the stored exception to a fixed label, so only its type reaches
// the log, never its message.
QString errorTypeName(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MeetingEngineError&) {
        return QStringLiteral("MeetingEngineError");
    } catch (const WhisperError&) {
        return QStringLiteral("WhisperError");
    } catch (const CancellationError&) {
        return QStringLiteral("CancellationError");
    } catch (...) {
        return QStringLiteral("exception");
    }
}

// The output length for n input samples: 24 kHz to 16 kHz.
qint64 convertedLength(qint64 n)
{
    // Empty PCM, or a single stray byte, gives no samples.
    if (n < 1)
        return 0;
    // Two thirds rounded down, with a single sample kept as one: n=1 gives 1, n=2 gives 1, n=3
    // gives 2, n=24,000 (one second at 24 kHz) gives 16,000.
    return n < 2 ? 1 : (2 * n) / 3;
}

// Reads the two bytes at 2·index as little-endian whatever the host order; callers keep index
// below the byte count halved.
qint16 sampleAt(const QByteArray& pcm, qint64 index)
{
    return qFromLittleEndian<qint16>(pcm.constData() + 2 * index);
}

} // namespace

// `detectLanguage` is computed from `language` after it is initialised, which holds because
// `language` is declared first in the struct. Audio over 480,000 samples (30 s at 16 kHz) turns on
// voice-activity chunking and two workers; a relaxed plan raises both no-speech limits, keeping
// segments the strict plan would drop.
WhisperLocalDictation::LocalDecodingPlan::LocalDecodingPlan(qint64 sampleCount, std::optional<QString> forced, bool relaxed)
    : language(std::move(forced))
    , detectLanguage(!language.has_value())
    , useVADChunking(sampleCount > chunkingThresholdSamples)
    , concurrentWorkerCount(sampleCount > chunkingThresholdSamples ? 2 : 1)
    , noSpeechThreshold(relaxed ? 0.9f : 0.75f)
    , maxNoSpeechProb(relaxed ? 0.92f : 0.8f)
{
}

// A null pool means Qt's global thread pool.
WhisperLocalDictation::WhisperLocalDictation(QString directory, RecognizerFactory makeRecognizer, QThreadPool* pool)
    : m_directory(std::move(directory))
    , m_makeRecognizer(std::move(makeRecognizer))
    , m_pool(pool ? pool : QThreadPool::globalInstance())
{
}

// Only reads the manifest and checks that files exist; nothing is loaded.
bool WhisperLocalDictation::isReady() const
{
    return WhisperMeetingTranscriber::installedModelFolder(m_directory).has_value();
}

QCoro::Task<void> WhisperLocalDictation::prewarm()
{
    // With no model installed, prewarm returns quietly without attempting a load.
    if (!isReady())
        co_return;
    std::optional<Loaded> loaded;
    std::exception_ptr failure;
    // A load failure is captured here and handled after the try, so prewarm only logs it and never
    // throws.
    try {
        QCoro::Task<Loaded> loading = load();
        Loaded result = co_await loading;
        loaded = std::move(result);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log().notice(QStringLiteral("local_prewarm_failed"), {{QStringLiteral("err"), errorTypeName(failure)}});
        co_return;
    }
    // Warm-up runs once per cached engine; `unload` clears the flag, so the next engine is warmed
    // again.
    if (m_hasCompletedDummyWarmup)
        co_return;

    QElapsedTimer elapsed;
    elapsed.start();
    // Built from `warmupOptions`: one second, a forced language with no detection, and no
    // temperature fallbacks.
    const DecodingOptions options = warmupOptions(loaded->tokenizer);
    try {
        // The snapshot is captured by value, so the warm-up keeps its weights even if `unload`
        // runs while it decodes.
        auto warmup = [recognizer = loaded->engine->snapshot(), options] {
            // 16,000 zero samples, one second of silence at 16 kHz.
            const std::vector<float> silence(size_t(warmupSamples), 0.0f);
            recognizer->transcribe(silence, options);
        };
        QCoro::Task<void> warming = BackgroundWork::run(m_pool, std::move(warmup));
        co_await warming;
    } catch (...) {
        // The warm-up's own result does not matter; it counts as done.
    }
    // An unload meanwhile leaves the next engine cold.
    if (m_engine == loaded->engine)
        m_hasCompletedDummyWarmup = true;
    // Logged whether or not the warm-up decode itself threw.
    log().info(QStringLiteral("local_prewarm_ready"), {{QStringLiteral("warmup_ms"), double(elapsed.nsecsElapsed()) / 1e6}});
}

QCoro::Task<void> WhisperLocalDictation::unload()
{
    // The fields are cleared first, so no caller picks up an engine that is going away.
    const std::shared_ptr<OfflineOnlyWhisperEngine> engine = std::move(m_engine);
    m_engine.reset();
    m_tokenizer.reset();
    // Resetting the flag makes the next prewarm warm whatever engine is loaded next.
    m_hasCompletedDummyWarmup = false;
    // Releasing the models blocks, so it runs on the pool; decodes holding their own snapshot keep
    // their weights, and any error from the release is swallowed so unload never throws.
    if (engine) {
        auto release = [engine] { engine->unloadModels(); };
        try {
            QCoro::Task<void> releasing = BackgroundWork::run(m_pool, std::move(release));
            co_await releasing;
        } catch (...) {
        }
    }
}

QCoro::Task<WhisperLocalDictation::Loaded> WhisperLocalDictation::load()
{
    // Fast path: both halves are cached, so no pool work is needed.
    if (m_engine && m_tokenizer)
        co_return Loaded{m_engine, *m_tokenizer};

    // Copies of the folder and factory go into the job, so the pool thread never touches `this`.
    auto load = [directory = m_directory, make = m_makeRecognizer] { return loadEngine(directory, make); };
    // `m_loading` lets concurrent first callers await one shared load instead of starting several.
    QCoro::Task<Loaded> loading = m_loading.run(m_pool, std::move(load));
    Loaded loaded = co_await std::move(loading);
    // Stored even if `unload` ran while this was awaited, because an unload does not stop a load
    // that is under way.
    m_engine = loaded.engine;
    m_tokenizer = loaded.tokenizer;
    co_return loaded;
}

WhisperLocalDictation::Loaded WhisperLocalDictation::loadEngine(const QString& directory, const RecognizerFactory& makeRecognizer)
{
    const auto installed = WhisperMeetingTranscriber::installedModelFolder(directory);
    // No valid manifest or files: fails with modelMissing before anything is read.
    if (!installed)
        throw MeetingEngineError(MeetingEngineError::Kind::modelMissing);
    const QString tokenizerFolder = directory + QLatin1Char('/') + WhisperMeetingTranscriber::tokenizerFolderName();
    // The tokenizer is limited to the languages the speech policy allows.
    LocalDictationTokenizer tokenizer = LocalDictationTokenizer::load(tokenizerFolder, SpeechLanguagePolicy::allowedLanguages());
    LocalWhisperEngineConfiguration configuration{WhisperMeetingTranscriber::modelVariant(), *installed, tokenizerFolder};
    auto engine = std::make_shared<OfflineOnlyWhisperEngine>(
        std::move(configuration), makeRecognizer ? makeRecognizer() : std::make_shared<WhisperEngine>());
    // The tokenizer is set before `loadModels`, and the engine is returned only once its models
    // are loaded.
    engine->setTokenizer(tokenizer);
    engine->loadModels();
    return Loaded{std::move(engine), std::move(tokenizer)};
}

QCoro::Task<QString> WhisperLocalDictation::transcribe(QByteArray pcm, std::optional<QString> language, QStringList terms,
                                                       std::optional<QString> uiLanguage, CancellationToken cancel)
{
    const QStringList allowed = SpeechLanguagePolicy::allowedLanguages();
    std::optional<QString> forced;
    if (language) {
        // A code that normalises to nothing is treated as no language, so the decode detects one;
        // a valid code outside the allowed list ends the call with "" before any decoding.
        const QString code = SpeechLanguagePolicy::normalizedLanguageCode(*language);
        if (!code.isEmpty() && !allowed.contains(code))
            co_return QString();
        if (!code.isEmpty())
            forced = code;
    }
    // The byte count halved gives 24 kHz samples, checked against 1,600 converted samples (0.1 s).
    // For example, 4,800 bytes give 2,400 samples and 1,600 converted, which passes; 4,798 bytes
    // give 1,599 and return "".
    if (convertedLength(pcm.size() / 2) < minimumSamples)
        co_return QString();
    // Every awaited task is made in a statement of its own: GCC 12 destroys objects built
    // inside a co_await expression twice.
    auto convert = [pcm = std::move(pcm)] { return floatSamples(pcm); };
    QCoro::Task<std::vector<float>> converting = BackgroundWork::run(m_pool, std::move(convert));
    std::vector<float> converted = co_await converting;
    // Held by a shared pointer so every decode job and retry reads the same buffer without copying
    // it.
    const auto samples = std::make_shared<const std::vector<float>>(std::move(converted));
    const qint64 count = qint64(samples->size());

    QCoro::Task<Loaded> loading = load();
    Loaded loaded = co_await loading;
    // Taken before anything else can run: every decode of this call keeps these weights,
    // whatever an unload meanwhile does.
    loaded.recognizer = loaded.engine->snapshot();
    // The vocabulary prompt biases only this strict decode; the relaxed and fallback decodes get
    // no prompt.
    const std::vector<int> prompt = promptTokens(vocabularyPrompt(terms), loaded.tokenizer);

    const LocalDecodingPlan strictPlan(count, forced, false);
    QCoro::Task<TranscriptionResult> strictDecode = BackgroundWork::run(m_pool, decodeJob(samples, strictPlan, prompt, loaded, cancel));
    const TranscriptionResult strictResult = co_await strictDecode;
    // Only the segments within the strict plan's limits survive into `strict.text`.
    const Decoded strict = judgedDecode(strictResult, strictPlan);
    // A real decode warms the engine as well, but only if that engine is still the cached one.
    if (m_engine == loaded.engine)
        m_hasCompletedDummyWarmup = true;
    // The language to judge a result by: a forced one wins, then the detected one, else none.
    auto judging = [&](const Decoded& decoded) -> std::optional<QString> {
        if (forced)
            return forced;
        if (!decoded.language.isEmpty())
            return decoded.language;
        return std::nullopt;
    };
    // Strict text is returned only when it is non-empty and the policy accepts it for that
    // language.
    if (!strict.text.isEmpty() && SpeechLanguagePolicy::acceptsDetected(judging(strict), strict.text, allowed))
        co_return strict.text;
    // Below 12,800 samples (0.8 s) no retries are made, so short turns cost at most one decode.
    if (count < retryMinimumSamples)
        co_return QString();

    // Same samples, but with higher no-speech limits and no prompt.
    const LocalDecodingPlan relaxedPlan(count, forced, true);
    QCoro::Task<TranscriptionResult> relaxedDecode = BackgroundWork::run(m_pool, decodeJob(samples, relaxedPlan, {}, loaded, cancel));
    const TranscriptionResult relaxedResult = co_await relaxedDecode;
    const Decoded relaxed = judgedDecode(relaxedResult, relaxedPlan);
    const std::optional<QString> relaxedLanguage = judging(relaxed);
    if (!relaxed.text.isEmpty() && SpeechLanguagePolicy::acceptsDetected(relaxedLanguage, relaxed.text, allowed)) {
        logOutcome("local_relaxed_recovered", relaxedLanguage, count);
        co_return relaxed.text;
    }
    // With a forced language there is nothing else to try after the relaxed decode.
    if (forced) {
        logOutcome("local_decode_empty", relaxedLanguage, count);
        co_return QString();
    }

    // Each remaining candidate is decoded with its language forced, the interface language first,
    // so the worst case is one decode per allowed language plus the two before.
    for (const QString& candidate : candidateLanguages(uiLanguage, allowed)) {
        // The relaxed decode already tried the language it detected, so that one is skipped.
        if (relaxedLanguage && candidate == *relaxedLanguage)
            continue;
        const LocalDecodingPlan fallbackPlan(count, candidate, true);
        QCoro::Task<TranscriptionResult> fallbackDecode =
            BackgroundWork::run(m_pool, decodeJob(samples, fallbackPlan, {}, loaded, cancel));
        const TranscriptionResult fallbackResult = co_await fallbackDecode;
        const Decoded fallback = judgedDecode(fallbackResult, fallbackPlan);
        // Judged against the candidate rather than the detected language, since the candidate was
        // forced.
        if (!fallback.text.isEmpty() && SpeechLanguagePolicy::acceptsDetected(candidate, fallback.text, allowed)) {
            logOutcome("local_fallback_recovered", candidate, count);
            co_return fallback.text;
        }
    }
    // Every decode came back empty or rejected; the log carries the relaxed decode's language.
    logOutcome("local_decode_empty", relaxedLanguage, count);
    co_return QString();
}

// Builds a self-contained pool job. It captures the recognizer snapshot, the shared samples,
// options built now on the calling thread, and the cancellation token, so the `Loaded` it came
// from need not outlive the job.
std::function<TranscriptionResult()> WhisperLocalDictation::decodeJob(std::shared_ptr<const std::vector<float>> samples,
                                                                     const LocalDecodingPlan& plan, std::vector<int> promptTokens,
                                                                     const Loaded& loaded, CancellationToken cancel)
{
    return [recognizer = loaded.recognizer, samples = std::move(samples),
            options = decodingOptions(plan, std::move(promptTokens), loaded.tokenizer),
            cancel = std::move(cancel)] { return recognizer->transcribe(*samples, options, cancel); };
}

WhisperLocalDictation::Decoded WhisperLocalDictation::judgedDecode(const TranscriptionResult& result, const LocalDecodingPlan& plan)
{
    Decoded decoded;
    // The language falls back to the plan's forced one, and is "" when the result has none and
    // none was forced.
    decoded.language = !result.language.isEmpty() ? result.language : plan.language.value_or(QString());
    QStringList kept;
    for (const TranscriptionSegment& segment : result.segments) {
        // Strict comparisons: a value that is not a number fails them.
        if (!(segment.noSpeechProbability < plan.maxNoSpeechProb) || !(segment.compressionRatio < maxCompressionRatio))
            continue;
        const QString text = segment.text.trimmed();
        if (!text.isEmpty())
            kept << text;
    }
    // Kept segments are joined with single spaces; nothing is added when none pass.
    decoded.text = kept.join(QLatin1Char(' ')).trimmed();
    return decoded;
}

DecodingOptions WhisperLocalDictation::decodingOptions(const LocalDecodingPlan& plan, std::vector<int> promptTokens,
                                                       const LocalWhisperTokenizer& tokenizer)
{
    DecodingOptions options;
    options.task = WhisperTask::Transcribe;
    options.language = plan.language;
    options.detectLanguage = plan.detectLanguage;
    options.detectionLanguages = tokenizer.languageCodes();
    options.temperature = 0.0f;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = plan.temperatureFallbackCount;
    options.sampleLength = 224;
    options.topK = 5;
    options.usePrefillPrompt = true;
    options.skipSpecialTokens = true;
    // Dictation needs no timing, so timestamps are turned off.
    options.withoutTimestamps = true;
    options.maxInitialTimestamp = std::nullopt;
    options.windowClipTime = 1.0f;
    options.promptTokens = std::move(promptTokens);
    options.prefixTokens.clear();
    options.suppressBlank = true;
    options.suppressTokens.clear();
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = plan.noSpeechThreshold;
    options.voiceActivityChunking = plan.useVADChunking;
    options.concurrentWorkerCount = plan.concurrentWorkerCount;
    // The workers share the cores between them.
    options.threadsPerDecode = std::max(1, QThread::idealThreadCount() / std::max(1, plan.concurrentWorkerCount));
    return options;
}

DecodingOptions WhisperLocalDictation::warmupOptions(const LocalWhisperTokenizer& tokenizer)
{
    // At 16,000 samples the plan stays below the chunking threshold: one worker, no VAD, and a
    // forced language, so no detection runs.
    LocalDecodingPlan plan(warmupSamples, QStringLiteral("ko"), false);
    // No temperature fallbacks, so the warm-up is a single decode pass.
    plan.temperatureFallbackCount = 0;
    return decodingOptions(plan, {}, tokenizer);
}

std::vector<int> WhisperLocalDictation::promptTokens(const QString& prompt, const LocalWhisperTokenizer& tokenizer)
{
    // An empty prompt gives no tokens rather than a lone space.
    if (prompt.isEmpty())
        return {};
    std::vector<int> tokens;
    for (int id : tokenizer.encode(QLatin1Char(' ') + prompt))
        if (id < tokenizer.specialTokens.specialTokenBegin)
            tokens.push_back(id);
    return tokens;
}

QString WhisperLocalDictation::vocabularyPrompt(const QStringList& terms, int maxTerms, int maxUTF16Units)
{
    QStringList picked;
    qsizetype used = 0;
    std::set<QString> seen;
    for (const QString& term : terms) {
        const QString trimmed = term.trimmed();
        // Characters are counted as boundaries minus one, because the boundary list includes both
        // ends; empty terms and terms over 40 characters are skipped and cost nothing.
        if (trimmed.isEmpty() || LanguageScripts::characterBoundaries(trimmed).size() - 1 > promptMaxTermCharacters)
            continue;
        const QString folded = trimmed.toLower();
        // Duplicates are compared in lower case, and the first spelling seen is the one kept.
        if (seen.count(folded))
            continue;
        // Each term after the first also pays for its ", " separator.
        const qsizetype cost = trimmed.size() + (picked.isEmpty() ? 0 : 2);
        // `break`, not `continue`: the first term that does not fit ends the list, even if a
        // later, shorter one would fit. For example, "Qt", "qt", "QCoro" costs 2, then nothing for
        // the skipped duplicate, then 7, giving "Qt, QCoro" with 9 units used.
        if (picked.size() >= maxTerms || used + cost > maxUTF16Units)
            break;
        seen.insert(folded);
        used += cost;
        picked << trimmed;
    }
    return picked.join(QStringLiteral(", "));
}

QStringList WhisperLocalDictation::candidateLanguages(const std::optional<QString>& uiLanguage, const QStringList& allowed)
{
    QStringList candidates;
    if (uiLanguage) {
        // The interface language leads only if it normalises to an allowed code.
        const QString code = SpeechLanguagePolicy::normalizedLanguageCode(*uiLanguage);
        if (!code.isEmpty() && allowed.contains(code))
            candidates << code;
    }
    // The remaining codes follow in the allowed list's order, with no repeats.
    for (const QString& code : allowed)
        if (!candidates.contains(code))
            candidates << code;
    return candidates;
}

std::vector<float> WhisperLocalDictation::floatSamples(const QByteArray& pcm)
{
    const qint64 n = pcm.size() / 2;
    const qint64 m = convertedLength(n);
    // Fewer than two bytes: no output, and the converter is never called.
    if (m == 0)
        return {};
    std::vector<float> input(static_cast<size_t>(n));
    for (qint64 i = 0; i < n; ++i)
        input[size_t(i)] = float(sampleAt(pcm, i)) / 32768.0f;
    // 128 samples of headroom beyond the expected length, so the converter is never short of
    // output space.
    std::vector<float> output(size_t(m + 128));
    SRC_DATA data{};
    data.data_in = input.data();
    data.input_frames = long(n);
    data.data_out = output.data();
    data.output_frames = long(output.size());
    // A 2/3 ratio takes 24 kHz to 16 kHz, and `end_of_input` flushes the filter's tail in this
    // single call.
    data.src_ratio = 16'000.0 / 24'000.0;
    data.end_of_input = 1;
    // A converter error, or no output at all, falls back to linear interpolation.
    if (src_simple(&data, SRC_SINC_BEST_QUALITY, 1) != 0 || data.output_frames_gen <= 0)
        return interpolatedSamples(pcm);
    output.resize(size_t(data.output_frames_gen));
    for (float& sample : output)
        sample = std::clamp(sample, -1.0f, 1.0f);
    // Forces exactly `convertedLength(n)` samples: a short result is padded with zeros and a long
    // one truncated.
    output.resize(size_t(m), 0.0f);
    return output;
}

std::vector<float> WhisperLocalDictation::interpolatedSamples(const QByteArray& pcm)
{
    const qint64 n = pcm.size() / 2;
    const qint64 m = convertedLength(n);
    std::vector<float> output(static_cast<size_t>(m));
    for (qint64 k = 0; k < m; ++k) {
        // Output sample k sits at input position 1.5·k. For k=1, p=1.5, so the result is halfway
        // between inputs 1 and 2.
        const double p = 1.5 * double(k);
        // Both neighbours are clamped to the last input sample; with a single input (n=1, m=1), i
        // and j are both 0.
        const qint64 i = std::min(qint64(std::floor(p)), n - 1);
        const qint64 j = std::min(i + 1, n - 1);
        const double si = sampleAt(pcm, i);
        const double sj = sampleAt(pcm, j);
        output[size_t(k)] = float((sj - si) * (p - double(i)) / 32768.0 + si / 32768.0);
    }
    return output;
}
