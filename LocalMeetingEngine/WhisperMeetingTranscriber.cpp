/*
 * Installs, loads and runs on-device Whisper meeting transcription together with speaker
 * diarization. `prepareModels` keeps an installed, loadable model; otherwise it runs
 * `installModels` through a lazily built `HubConnection`, using `fetchFiles` to skip intact files,
 * then fetches the tokenizer and writes the manifest last. It then fetches any missing speaker
 * bundles, and `loadEngines` loads the engine through the shared `m_loading` together with the
 * diarizer. `transcribe` needs `m_engine` already loaded: it diarizes each track, plans speech
 * regions, runs `decodePass` on the pool with a `FinishedDecodes` queue, decodes again in each
 * track's dominant language, and merges the results per source. `unloadModels` clears `m_engine`
 * and `m_speakers`, which both paths share.
 */
#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"

#include "LocalMeetingEngine/BackgroundWork.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFileSystem.h"
#include "LocalMeetingEngine/MeetingLog.h"
#include "LocalMeetingEngine/ModelHubEndpoint.h"
#include "LocalMeetingEngine/ModelHubError.h"
#include "LocalMeetingEngine/SpeechLanguagePolicy.h"
#include "LocalMeetingEngine/TranscriptionETAEstimator.h"
#include "Platform/BuildSettings.h"
#include "Platform/CancellationError.h"
#include "Platform/Json.h"
#include "Platform/SystemClock.h"
#include "SpeakerDiarization/SpeakerDiarizationPipeline.h"
#include "WhisperInference/WhisperEngine.h"
#include "WhisperInference/WhisperRecognizer.h"

#include <QCoro/QCoroFuture>
#include <QMetaObject>
#include <QObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

// A manifest is two short strings; anything larger is not one.
constexpr qint64 maxManifestBytes = 64 * 1024;

bool exists(const QString& folder, const QString& name)
{
    return QFileInfo::exists(folder + QLatin1Char('/') + name);
}

// Wrapping the text in a one-element array lets QJsonDocument do the escaping; slicing off the
// first and last bytes removes the brackets and leaves the quoted, escaped string.
QByteArray jsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2); // without the brackets
}

} // namespace

QByteArray WhisperMeetingTranscriber::Manifest::encoded() const
{
    // Always the same two keys in the same order, with no whitespace; `decode` reads this back.
    return QByteArray("{\"modelRelativePath\":") + jsonString(modelRelativePath) + QByteArray(",\"model\":") + jsonString(model)
        + QByteArray("}");
}

std::optional<WhisperMeetingTranscriber::Manifest> WhisperMeetingTranscriber::Manifest::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Bad JSON or a top-level value that is not an object gives no manifest.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto path = Json::string(object, QStringLiteral("modelRelativePath"));
    const auto model = Json::string(object, QStringLiteral("model"));
    // Both keys must be present as strings; anything else gives no manifest.
    if (!path || !model)
        return std::nullopt;
    return Manifest{*path, *model};
}

QString WhisperMeetingTranscriber::whisperModelRepository()
{
    // Read from the build settings on each call, like the two settings below.
    return BuildSettings::current().whisperModelRepository;
}

QString WhisperMeetingTranscriber::speakerModelRepository()
{
    return BuildSettings::current().speakerModelRepository;
}

QString WhisperMeetingTranscriber::modelHubEndpoint()
{
    return BuildSettings::current().modelHubEndpoint;
}

QString WhisperMeetingTranscriber::installedModelRelativePath()
{
    // The variant folder, relative to the model directory: Models/models/<repository>/<variant>.
    return QStringLiteral("Models/models/") + whisperModelRepository() + QLatin1Char('/') + modelVariant();
}

QStringList WhisperMeetingTranscriber::tokenizerFiles()
{
    // `installedModelFolder` checks these same three names from its own list.
    return {QStringLiteral("config.json"), QStringLiteral("tokenizer.json"), QStringLiteral("tokenizer_config.json")};
}

QStringList WhisperMeetingTranscriber::modelFiles()
{
    // `installedModelFolder` checks these two names from its own list as well.
    return {QStringLiteral("config.json"), QStringLiteral("model.safetensors")};
}

QStringList WhisperMeetingTranscriber::speakerModelFiles()
{
    // The diarization engine owns the bundle layout: the same names are fetched and found
    // here and loaded there. The preprocessor has no weights.
    const QString config = QStringLiteral("/config.json");
    const QString weights = QStringLiteral("/model.safetensors");
    // Seven paths: config and weights for the segmenter, embedder and PLDA bundles, and only a
    // config for the preprocessor.
    return {SpeakerDiarizationPipeline::segmenterBundle() + config,    SpeakerDiarizationPipeline::segmenterBundle() + weights,
            SpeakerDiarizationPipeline::embedderBundle() + config,     SpeakerDiarizationPipeline::embedderBundle() + weights,
            SpeakerDiarizationPipeline::preprocessorBundle() + config, SpeakerDiarizationPipeline::pldaBundle() + config,
            SpeakerDiarizationPipeline::pldaBundle() + weights};
}

WhisperMeetingTranscriber::Manifest WhisperMeetingTranscriber::manifestFor(const QString& modelFolder,
                                                                           const QString& variantFolder)
{
    // Both paths are made absolute and cleaned, and the prefix ends in '/', so a sibling folder
    // whose name merely starts the same way does not match.
    QString prefix = QDir::cleanPath(QFileInfo(modelFolder).absoluteFilePath());
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    const QString variant = QDir::cleanPath(QFileInfo(variantFolder).absoluteFilePath());
    // A variant outside the model folder, or equal to it (it lacks the trailing '/'), fails with
    // invalidModel. For example, "/m" and "/m/Models/models/r/v" give the relative path
    // "Models/models/r/v".
    if (!variant.startsWith(prefix))
        throw MeetingEngineError(MeetingEngineError::Kind::invalidModel);
    return Manifest{variant.mid(prefix.size()), modelVariant()};
}

WhisperMeetingTranscriber::WhisperMeetingTranscriber(QString directory, SpeakerDiarizerFactory makeDiarizer)
    : WhisperMeetingTranscriber(std::move(directory), std::move(makeDiarizer), Options())
{
}

WhisperMeetingTranscriber::WhisperMeetingTranscriber(QString directory, SpeakerDiarizerFactory makeDiarizer, Options options)
    : m_directory(std::move(directory))
    , m_makeDiarizer(std::move(makeDiarizer))
    , m_makeRecognizer(std::move(options.makeRecognizer))
    , m_ownPool(options.pool ? nullptr : std::make_unique<QThreadPool>())
    , m_pool(options.pool ? options.pool : m_ownPool.get())
    , m_processors(options.processors)
    , m_clock(options.clock ? *options.clock : SystemClock::shared())
    , m_endpoint(std::move(options.modelHubEndpoint))
    , m_hubOptions(options.hub)
{
    // Six decodes at most, and room for a load or an unload beside them.
    if (m_ownPool)
        m_ownPool->setMaxThreadCount(8);
}

// The pool's destructor waits for decodes still running after an abandoned transcription.
WhisperMeetingTranscriber::~WhisperMeetingTranscriber() = default;

std::optional<QString> WhisperMeetingTranscriber::installedModelFolder(const QString& modelFolder)
{
    QFile file(QDir(modelFolder).filePath(manifestFile()));
    // A missing manifest, or one over 64 KiB, means nothing is installed.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxManifestBytes)
        return std::nullopt;
    // Reads at most one byte past the limit, so a file that grows after the size check is still
    // bounded.
    const QByteArray bytes = file.read(maxManifestBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    const auto manifest = Manifest::decode(bytes);
    // A manifest written for another variant counts as not installed, which leads to a reinstall.
    if (!manifest || manifest->model != modelVariant())
        return std::nullopt;
    const QString& relative = manifest->modelRelativePath;
    // Absolute paths are rejected.
    if (relative.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // Any ".." component is rejected: "a/../b" splits into "a", "..", "b" and fails, while "a..b"
    // is kept.
    if (relative.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return std::nullopt;
    // An empty relative path means the model folder itself.
    const QString candidate = relative.isEmpty() ? modelFolder : modelFolder + QLatin1Char('/') + relative;
    const QString tokenizer = modelFolder + QLatin1Char('/') + tokenizerFolderName();
    // Only existence is checked here; loading is what proves the contents.
    for (const char* name : {"config.json", "model.safetensors"})
        if (!exists(candidate, QString::fromLatin1(name)))
            return std::nullopt;
    for (const char* name : {"config.json", "tokenizer.json", "tokenizer_config.json"})
        if (!exists(tokenizer, QString::fromLatin1(name)))
            return std::nullopt;
    return candidate;
}

std::optional<QString> WhisperMeetingTranscriber::speakerModelFolder(const QString& modelFolder)
{
    // Rooted at <model folder>/<speaker folder>/models/<speaker repository>.
    const QString base = modelFolder + QLatin1Char('/') + speakerFolderName() + QStringLiteral("/models/") + speakerModelRepository();
    // Files, not only the bundle folders: a download under way has its folders already.
    for (const QString& file : speakerModelFiles())
        if (!exists(base, file))
            return std::nullopt;
    return base;
}

// Builds on the global pool rather than `m_pool`, and throws whatever `StrictLocalTokenizer::load`
// throws; setup uses it both to detect a usable tokenizer and to validate a fresh one.
QCoro::Task<StrictLocalTokenizer> WhisperMeetingTranscriber::makeTokenizer(QString tokenizerFolder)
{
    // Made in a statement of its own: GCC 12 destroys objects built inside a co_await
    // expression twice.
    auto build = [folder = std::move(tokenizerFolder)] { return StrictLocalTokenizer::load(folder); };
    QCoro::Task<StrictLocalTokenizer> building = BackgroundWork::run(QThreadPool::globalInstance(), std::move(build));
    co_return co_await building;
}

// ---- Transcription ----

struct WhisperMeetingTranscriber::Tracks {
    // Pool decodes hold this through a shared pointer, because their sample spans point into these
    // tracks.
    std::vector<MeetingSourceTrack> tracks;
};

// Borrowed state for the first pass's progress reports. `clock` and `report` point into
// `transcribe`'s frame and stay valid while it awaits the pass, and `done` adds up the work of
// regions decoded so far.
struct WhisperMeetingTranscriber::FirstPassProgress {
    double base = 0;
    double audioSeconds = 0;
    double totalWork = 0;
    // No estimate before 1.5 s of decoding or before 3% of the work is done.
    TranscriptionETAEstimator estimator{1.5, 0.03};
    const Clock* clock = nullptr;
    const TranscriptionProgressHandler* report = nullptr;
    double done = 0;
};

namespace {

using Region = MeetingSpeechRegions::Region;

double workOf(const Region& region)
{
    // Region length in seconds, floored at `leastRegionWorkSeconds` so a very short region still
    // counts for progress and ordering.
    return std::max(region.endSeconds - region.startSeconds, WhisperMeetingTranscriber::leastRegionWorkSeconds);
}

using DecodeOutcome = std::variant<WhisperMeetingTranscriber::DecodedRegion, std::exception_ptr>;

// Decodes that ended, in the order they ended: pushed from pool threads, awaited by one
// coroutine on the thread of `context`, which resumes it there.
class FinishedDecodes {
public:
    explicit FinishedDecodes(QObject* context)
        : m_context(context)
    {
    }

    // Called from pool threads. The outcome is queued and any waiting handle taken under the lock,
    // but the resume is posted outside it and queued onto the context object's thread.
    void push(DecodeOutcome outcome)
    {
        std::coroutine_handle<> waiting;
        {
            const std::lock_guard guard(m_lock);
            m_ready.push_back(std::move(outcome));
            waiting = std::exchange(m_waiting, nullptr);
        }
        if (waiting)
            QMetaObject::invokeMethod(m_context, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }

    struct Awaiter {
        FinishedDecodes& queue;
        bool await_ready() const noexcept { return false; }
        // Returns false, meaning do not suspend, when an outcome is already queued. The check and
        // the storing of the handle share `push`'s lock, so an outcome pushed in between cannot be
        // missed.
        bool await_suspend(std::coroutine_handle<> handle)
        {
            const std::lock_guard guard(queue.m_lock);
            if (!queue.m_ready.empty())
                return false;
            // Only one waiter is kept, so a single coroutine may await the queue at a time.
            queue.m_waiting = handle;
            return true;
        }
        DecodeOutcome await_resume()
        {
            const std::lock_guard guard(queue.m_lock);
            // Outcomes come out in the order they were pushed, that is, the order in which decodes
            // ended.
            DecodeOutcome outcome = std::move(queue.m_ready.front());
            queue.m_ready.pop_front();
            return outcome;
        }
    };
    Awaiter operator co_await() { return Awaiter{*this}; }

private:
    QObject* m_context;
    std::mutex m_lock;
    std::deque<DecodeOutcome> m_ready;
    std::coroutine_handle<> m_waiting;
};

bool isAllowed(const QString& language)
{
    // An empty language is never allowed; others are compared after normalisation.
    return !language.isEmpty()
        && SpeechLanguagePolicy::allowedLanguages().contains(SpeechLanguagePolicy::normalizedLanguageCode(language));
}

void report(const MeetingTranscribing::TranscriptionProgressHandler& progress, MeetingTranscriptionProgress value)
{
    // An empty handler makes progress reports no-ops.
    if (progress)
        progress(value);
}

QCoro::Task<std::shared_ptr<SpeakerDiarizing>> createDiarizer(SpeakerDiarizerFactory factory, std::optional<QString> folder,
                                                              int workers)
{
    // Without speaker models or a factory there is no diarizer, and this is not an error.
    if (!folder || !factory)
        co_return std::shared_ptr<SpeakerDiarizing>();
    std::shared_ptr<SpeakerDiarizing> diarizer;
    try {
        QCoro::Task<std::shared_ptr<SpeakerDiarizing>> making = factory(*folder, workers);
        diarizer = co_await making;
    } catch (...) {
        // Without speaker models transcription still works, only without voices.
        diarizer = nullptr;
    }
    co_return diarizer;
}

} // namespace

// Between 4 and 6 decode workers: 2 processors give 4, 10 give 5, 16 or more give 6.
int WhisperMeetingTranscriber::workerCount(int processors)
{
    return std::max(4, std::min(processors / 2, 6));
}

int WhisperMeetingTranscriber::availableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the CPUs this process may run on; if it cannot be read, Qt's
    // ideal thread count is used.
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, QThread::idealThreadCount());
}

int WhisperMeetingTranscriber::processors() const
{
    // A positive `processors` option overrides detection.
    return m_processors > 0 ? m_processors : availableProcessors();
}

DecodingOptions WhisperMeetingTranscriber::decodingOptions(const std::optional<QString>& language,
                                                           const QStringList& detectionLanguages, int threadsPerDecode)
{
    DecodingOptions options;
    options.task = WhisperTask::Transcribe;
    options.language = language;
    options.detectLanguage = !language;
    options.detectionLanguages = detectionLanguages;
    options.temperature = 0.0f;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = 2;
    options.sampleLength = 224;
    options.topK = 5;
    options.usePrefillPrompt = true;
    options.skipSpecialTokens = true;
    // Timestamps stay on, because each line needs start and end times.
    options.withoutTimestamps = false;
    options.maxInitialTimestamp = std::nullopt;
    options.windowClipTime = 1.0f;
    options.promptTokens.clear();
    options.prefixTokens.clear();
    options.suppressBlank = true;
    options.suppressTokens.clear();
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = noSpeechLimit;
    // Short regions are encoded over their own audio: most turns are a few seconds long.
    options.fitEncoderToAudio = true;
    options.voiceActivityChunking = false;
    // One worker per decode: parallelism comes from `decodePass` running several regions at once.
    options.concurrentWorkerCount = 1;
    options.threadsPerDecode = std::max(1, threadsPerDecode);
    return options;
}

std::pair<QString, std::vector<TimedText>> WhisperMeetingTranscriber::decodeRegion(const Region& region,
                                                                                  std::span<const float> samples,
                                                                                  const std::optional<QString>& language,
                                                                                  const DecodingOptions& options,
                                                                                  const WhisperRecognizer& engine,
                                                                                  const CancellationToken& cancel)
{
    // A batch of one slice; a missing or empty answer fails with transcriptionFailed.
    const std::vector<std::span<const float>> slices{samples};
    const std::vector<std::optional<TranscriptionResult>> answers = engine.transcribe(slices, options, cancel);
    if (answers.empty() || !answers.front())
        throw MeetingEngineError(MeetingEngineError::Kind::transcriptionFailed);
    const TranscriptionResult& result = *answers.front();

    const double s = region.startSeconds;
    const double length = region.endSeconds - s;
    std::vector<TimedText> lines;
    for (const TranscriptionSegment& segment : result.segments) {
        const QString text = segment.text.trimmed();
        // Written so that a value that is not a number fails its test.
        if (text.isEmpty() || !(segment.noSpeechProbability < noSpeechLimit)
            || !(segment.compressionRatio < compressionRatioLimit)
            || !(segment.averageLogProbability > averageLogProbabilityLimit)
            || !SpeechLanguagePolicy::acceptsDetected(std::nullopt, text))
            continue;
        // Segment times are relative to the region and clamped into it. For a 10–14 s region, a
        // segment at 3.5–5.2 becomes 13.5–14.0, and a negative start becomes 0.
        const double relativeStart = segment.start >= 0 ? std::min(segment.start, length) : std::min(0.0, length);
        const double relativeEnd = std::min(std::max(relativeStart, segment.end), length);
        lines.push_back(TimedText{s + relativeStart, s + relativeEnd, text, region.speaker});
    }
    // The language falls back to the forced one when none is detected, and is normalised in both
    // cases.
    const QString detected = result.language.isEmpty() ? language.value_or(QString()) : result.language;
    return {SpeechLanguagePolicy::normalizedLanguageCode(detected), std::move(lines)};
}

std::shared_ptr<StrictLocalWhisperEngine> WhisperMeetingTranscriber::loadEngine(const QString& directory,
                                                                                const RecognizerFactory& makeRecognizer)
{
    const auto installed = installedModelFolder(directory);
    if (!installed)
        throw MeetingEngineError(MeetingEngineError::Kind::modelMissing);
    const QString tokenizerFolder = directory + QLatin1Char('/') + tokenizerFolderName();
    // Unlike dictation, the tokenizer is not limited to the allowed languages.
    StrictLocalTokenizer tokenizer = StrictLocalTokenizer::load(tokenizerFolder);
    LocalWhisperEngineConfiguration configuration{modelVariant(), *installed, tokenizerFolder};
    auto engine = std::make_shared<StrictLocalWhisperEngine>(
        std::move(configuration), makeRecognizer ? makeRecognizer() : std::make_shared<WhisperEngine>());
    engine->setTokenizer(std::move(tokenizer));
    engine->loadModels();
    return engine;
}

// ---- Model setup ----

namespace {

// The download step's share of the setup's progress.
double downloadProgress(double fraction)
{
    // Downloads fill at most 86.4% of setup: fraction 1 gives 0.864 and 0.5 gives 0.432, staying
    // below the 0.9 that `prepareModels` reports afterwards.
    return std::min(0.9 * 0.96 * std::clamp(fraction, 0.0, 1.0), 0.9);
}

QString describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        // The exception's `what()` text, or "unknown" for anything that is not a `std::exception`.
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// A cancellation passes unchanged; anything else is a download that did not finish.
[[noreturn]] void throwDownloadFailure(const std::exception_ptr& failure, const char* step)
{
    if (isCancellation(failure))
        std::rethrow_exception(failure);
    // Only the step and the message are logged; callers see the generic modelDownload kind.
    MeetingLog::meetings().error(QStringLiteral("model_download_failed"),
                                 {{"step", QString::fromLatin1(step)}, {"err", describe(failure)}});
    throw MeetingEngineError(MeetingEngineError::Kind::modelDownload);
}

// Atomic and synced, so on the pool.
QCoro::Task<void> writePrivateFile(QThreadPool* pool, QByteArray bytes, QString path)
{
    // The bytes and the path are moved into the job, which owns them on the pool thread.
    auto write = [bytes = std::move(bytes), path = std::move(path)] { MeetingFileSystem::standard().writePrivateFile(bytes, path); };
    QCoro::Task<void> writing = BackgroundWork::run(pool, std::move(write));
    co_await writing;
}

std::optional<ModelHubFile> listed(const QList<ModelHubFile>& listing, const QString& path)
{
    // Exact path match only; the first listed match wins.
    for (const ModelHubFile& file : listing)
        if (file.path == path)
            return file;
    return std::nullopt;
}

} // namespace

// The hub client, made on first use: a setup that downloads nothing sends no request and
// needs no acceptable address.
class WhisperMeetingTranscriber::HubConnection {
public:
    HubConnection(QUrl endpoint, ModelHubClient::Options options)
        : m_endpoint(std::move(endpoint))
        , m_options(options)
    {
    }

    // Throws `ModelHubError` (RefusedAddress) for an address that is not acceptable.
    ModelHubClient& client()
    {
        // If construction throws, `m_client` stays empty and the next call tries again.
        if (!m_client)
            m_client.emplace(m_network, m_endpoint, m_options);
        return *m_client;
    }

private:
    QUrl m_endpoint;
    ModelHubClient::Options m_options;
    QNetworkAccessManager m_network;
    // Declared after `m_network`, so the client is destroyed before the network manager it was
    // built with.
    std::optional<ModelHubClient> m_client;
};

QCoro::Task<void> WhisperMeetingTranscriber::prepareModels(ProgressHandler progress)
{
    // Delegates with a token that is never cancelled.
    QCoro::Task<void> preparing = prepareModels(std::move(progress), CancellationToken());
    co_await preparing;
}

QCoro::Task<void> WhisperMeetingTranscriber::prepareModels(ProgressHandler progress, CancellationToken cancellation)
{
    const auto report = [&progress](double fraction) {
        if (progress)
            progress(fraction);
    };
    // A failure here propagates as thrown, without the modelDownload wrapping.
    MeetingFileSystem::standard().createPrivateDirectory(m_directory);
    report(0.0);

    // Only the address is chosen here; no request is made until a download step calls `client()`.
    HubConnection hub(m_endpoint ? *m_endpoint : ModelHubEndpoint::effective(), m_hubOptions);
    bool install = true;
    // An installed model is kept only if it actually loads; a failure other than cancellation
    // falls through to a reinstall.
    if (installedModelFolder(m_directory)) {
        std::exception_ptr loadFailure;
        try {
            QCoro::Task<std::shared_ptr<StrictLocalWhisperEngine>> loading = loadWhisperEngine();
            co_await loading;
            install = false;
        } catch (...) {
            loadFailure = std::current_exception();
        }
        if (loadFailure) {
            if (isCancellation(loadFailure))
                std::rethrow_exception(loadFailure);
            // Installed again without a word: only the files that fail their checks are fetched.
            MeetingLog::meetings().notice(QStringLiteral("model_reinstall"), {{"err", describe(loadFailure)}});
        }
    }
    if (install) {
        // Drops any cached engine, so the later load reads the reinstalled files.
        m_engine.reset();
        QCoro::Task<void> installing = installModels(progress, hub, cancellation);
        co_await installing;
    }
    // Reported even when nothing was installed; progress runs 0, 0.9, 0.97, 1.0.
    report(0.9);

    if (!speakerModelFolder(m_directory)) {
        QCoro::Task<void> installing = installSpeakerModels(hub, cancellation);
        co_await installing;
        // Checked again after installing: every speaker file must now exist, or setup fails with
        // modelDownload.
        if (!speakerModelFolder(m_directory)) {
            MeetingLog::meetings().error(QStringLiteral("model_download_failed"), {{"step", QStringLiteral("speakers")}});
            throw MeetingEngineError(MeetingEngineError::Kind::modelDownload);
        }
    }
    report(0.97);

    // `loadEngines` takes no token, so cancellation is checked once before it.
    cancellation.throwIfCancelled();
    QCoro::Task<void> loading = loadEngines();
    co_await loading;
    report(1.0);
}

QCoro::Task<void> WhisperMeetingTranscriber::installModels(const ProgressHandler& progress, HubConnection& hub,
                                                           CancellationToken cancellation)
{
    // Model files land under <model directory>/<installedModelRelativePath>.
    const QString repository = whisperModelRepository();
    const QString variantFolder = m_directory + QLatin1Char('/') + installedModelRelativePath();
    std::exception_ptr failure;
    try {
        ModelHubClient& client = hub.client();
        QCoro::Task<QList<ModelHubFile>> listing = client.listFiles(repository, cancellation);
        const QList<ModelHubFile> files = co_await listing;
        std::vector<std::pair<ModelHubFile, QString>> wanted;
        for (const QString& name : modelFiles()) {
            // A converted repository keeps each variant in its own folder; the original
            // model's has the files at the top.
            std::optional<ModelHubFile> file = listed(files, modelVariant() + QLatin1Char('/') + name);
            if (!file)
                file = listed(files, name);
            if (!file)
                throw ModelHubError(ModelHubError::Reason::BadListing, name + QStringLiteral(" is not listed"));
            wanted.emplace_back(*file, variantFolder + QLatin1Char('/') + name);
        }
        // Download fractions are mapped by `downloadProgress` into the 0–0.864 part of setup.
        auto onFraction = [progress](double fraction) {
            if (progress)
                progress(downloadProgress(fraction));
        };
        QCoro::Task<void> fetching = fetchFiles(client, repository, std::move(wanted), std::move(onFraction), cancellation);
        co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    // Listing and download failures pass through `throwDownloadFailure`: a cancellation stays a
    // cancellation, anything else becomes modelDownload.
    if (failure)
        throwDownloadFailure(failure, "model");

    const QString tokenizerFolder = m_directory + QLatin1Char('/') + tokenizerFolderName();
    try {
        MeetingFileSystem::standard().createPrivateDirectory(tokenizerFolder);
    } catch (...) {
        throwDownloadFailure(std::current_exception(), "tokenizer_folder");
    }
    // Tokenizer files that already make a tokenizer are kept; otherwise all three are
    // fetched again.
    bool tokenizerPresent = false;
    try {
        QCoro::Task<StrictLocalTokenizer> building = makeTokenizer(tokenizerFolder);
        co_await building;
        tokenizerPresent = true;
    } catch (...) {
    }
    // The three files are fetched one after another, each capped at `maxTokenizerFileBytes`, and a
    // failure stops at the first bad file.
    if (!tokenizerPresent) {
        for (const QString& name : tokenizerFiles()) {
            try {
                QCoro::Task<QByteArray> fetching =
                    hub.client().fetchJsonFile(tokenizerRepository(), name, maxTokenizerFileBytes, cancellation);
                const QByteArray bytes = co_await fetching;
                cancellation.throwIfCancelled();
                QCoro::Task<void> writing = writePrivateFile(m_pool, bytes, tokenizerFolder + QLatin1Char('/') + name);
                co_await writing;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure)
                throwDownloadFailure(failure, "tokenizer");
        }
        // Built only to prove it can be: a tokenizer without its required tokens is a bad download.
        try {
            QCoro::Task<StrictLocalTokenizer> building = makeTokenizer(tokenizerFolder);
            co_await building;
            cancellation.throwIfCancelled();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            throwDownloadFailure(failure, "tokenizer_check");
    }

    // The manifest is written last, so `installedModelFolder` reports nothing installed until
    // every file is in place; a variant folder outside the directory throws invalidModel here.
    const Manifest manifest = manifestFor(m_directory, variantFolder);
    QCoro::Task<void> writing = writePrivateFile(m_pool, manifest.encoded(), m_directory + QLatin1Char('/') + manifestFile());
    co_await writing;
    if (progress)
        progress(0.9);
}

QCoro::Task<void> WhisperMeetingTranscriber::installSpeakerModels(HubConnection& hub, CancellationToken cancellation)
{
    const QString speakers = m_directory + QLatin1Char('/') + speakerFolderName();
    try {
        MeetingFileSystem::standard().createPrivateDirectory(speakers);
    } catch (...) {
        throwDownloadFailure(std::current_exception(), "speaker_folder");
    }
    const QString repository = speakerModelRepository();
    // Mirrors the layout `speakerModelFolder` checks, so a finished install is found there.
    const QString base = speakers + QStringLiteral("/models/") + repository;
    std::exception_ptr failure;
    try {
        ModelHubClient& client = hub.client();
        QCoro::Task<QList<ModelHubFile>> listing = client.listFiles(repository, cancellation);
        const QList<ModelHubFile> files = co_await listing;
        // Only the files the bundles need, under their own names: nothing else is written.
        std::vector<std::pair<ModelHubFile, QString>> wanted;
        for (const QString& path : speakerModelFiles()) {
            const std::optional<ModelHubFile> file = listed(files, path);
            if (!file)
                throw ModelHubError(ModelHubError::Reason::BadListing, path + QStringLiteral(" is not listed"));
            wanted.emplace_back(*file, base + QLatin1Char('/') + path);
        }
        QCoro::Task<void> fetching = fetchFiles(client, repository, std::move(wanted), {}, cancellation);
        co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throwDownloadFailure(failure, "speakers");
}

QCoro::Task<void> WhisperMeetingTranscriber::fetchFiles(ModelHubClient& client, QString repository,
                                                        std::vector<std::pair<ModelHubFile, QString>> files,
                                                        std::function<void(double)> fraction, CancellationToken cancellation)
{
    // The byte total used for progress counts negative sizes as zero.
    qint64 total = 0;
    for (const auto& [file, target] : files)
        total += std::max<qint64>(file.size, 0);
    qint64 before = 0;
    for (const auto& [file, target] : files) {
        // Cancellation is checked before each file, including ones that turn out to be intact.
        cancellation.throwIfCancelled();
        // Read on the pool: checking a large file's digest takes seconds.
        auto check = [file = file, target = target] { return ModelHubClient::isIntact(file, target); };
        QCoro::Task<bool> checking = BackgroundWork::run(m_pool, std::move(check));
        const bool intact = co_await checking;
        if (!intact) {
            ModelHubClient::Progress onBytes;
            // Progress is reported only when a callback exists and the total is known. It counts
            // bytes of earlier files plus this file's bytes: with sizes 100 and 300 and the first
            // intact, the second's download starts at 0.25.
            if (fraction && total > 0)
                onBytes = [fraction, before, total](qint64 bytes) { fraction(double(before + bytes) / double(total)); };
            QCoro::Task<void> downloading = client.download(repository, file, target, std::move(onBytes), cancellation);
            co_await downloading;
        }
        // Intact files advance the running total too, so progress jumps past them.
        before += std::max<qint64>(file.size, 0);
    }
}

QCoro::Task<std::shared_ptr<StrictLocalWhisperEngine>> WhisperMeetingTranscriber::loadWhisperEngine()
{
    // Returned as copies: QCoro moves from an lvalue given to co_return.
    if (m_engine)
        co_return std::shared_ptr<StrictLocalWhisperEngine>(m_engine);
    auto load = [directory = m_directory, make = m_makeRecognizer] { return loadEngine(directory, make); };
    // Concurrent callers share one load through `m_loading`.
    QCoro::Task<std::shared_ptr<StrictLocalWhisperEngine>> loading = m_loading.run(m_pool, std::move(load));
    std::shared_ptr<StrictLocalWhisperEngine> engine = co_await std::move(loading);
    // Stored even when an unload ran meanwhile: the unload does not stop a load.
    m_engine = engine;
    co_return std::shared_ptr<StrictLocalWhisperEngine>(m_engine);
}

QCoro::Task<void> WhisperMeetingTranscriber::loadEngines()
{
    // A diarizer is made only when none is loaded and the speaker files are present.
    const std::optional<QString> folder = m_speakers ? std::nullopt : speakerModelFolder(m_directory);
    const int workers = workerCount(processors());
    QCoro::Task<std::shared_ptr<StrictLocalWhisperEngine>> engineLoad = loadWhisperEngine();
    // Both tasks are created before either is awaited.
    QCoro::Task<std::shared_ptr<SpeakerDiarizing>> diarizerLoad = createDiarizer(m_makeDiarizer, folder, workers);
    std::exception_ptr failure;
    try {
        co_await engineLoad;
    } catch (...) {
        failure = std::current_exception();
    }
    // The diarizer's creation cannot be interrupted: it is awaited, and dropped on failure.
    std::shared_ptr<SpeakerDiarizing> diarizer = co_await diarizerLoad;
    // An engine failure is rethrown only after the diarizer task settles, and any diarizer it
    // produced is dropped.
    if (failure)
        std::rethrow_exception(failure);
    if (diarizer)
        m_speakers = std::move(diarizer);
}

QCoro::Task<void> WhisperMeetingTranscriber::unloadModels()
{
    // The fields are cleared first, so no caller picks up an engine that is going away.
    const std::shared_ptr<StrictLocalWhisperEngine> engine = std::move(m_engine);
    m_engine.reset();
    if (engine) {
        auto release = [engine] { engine->unloadModels(); };
        try {
            QCoro::Task<void> releasing = BackgroundWork::run(m_pool, std::move(release));
            co_await releasing;
        } catch (...) {
        }
    }
    // The diarizer is unloaded after the engine, with the same clear-first order and errors
    // swallowed.
    const std::shared_ptr<SpeakerDiarizing> speakers = std::move(m_speakers);
    m_speakers.reset();
    if (speakers) {
        try {
            QCoro::Task<void> unloading = speakers->unload();
            co_await unloading;
        } catch (...) {
        }
    }
}

QCoro::Task<void> WhisperMeetingTranscriber::decodePass(const std::vector<PassEntry>& entries,
                                                        std::shared_ptr<const Tracks> tracks,
                                                        std::shared_ptr<const WhisperRecognizer> recognizer,
                                                        DecodingOptions options, int workers,
                                                        std::vector<std::optional<DecodedRegion>>& slots,
                                                        FirstPassProgress* progress, CancellationToken token)
{
    // Stops the running decodes on the first failure, or when the transcription is cancelled.
    const CancellationToken stop;
    // A failure inside the pass cancels `stop` without touching the caller's token, while a caller
    // cancellation is forwarded into `stop`.
    const CancellationRegistration forward(token, [stop] { stop.cancel(); });
    QObject here; // resumes this coroutine on its own thread
    // Shared with every task, because a task's final push can still be running after this
    // coroutine has taken its outcome.
    const auto finished = std::make_shared<FinishedDecodes>(&here);

    size_t next = 0;
    size_t running = 0;
    auto startNext = [&] {
        // `next` only grows, so each entry starts once and in the order given.
        const PassEntry& entry = entries[next++];
        const std::vector<float>& samples = tracks->tracks[size_t(entry.planned.trackIndex)].samples;
        const auto count = std::int64_t(samples.size());
        const Region& region = entry.planned.region;
        // Seconds become sample indices clamped to the track, with `hi` never below `lo`; a region
        // past the track's end gives an empty slice.
        const std::int64_t lo = std::clamp<std::int64_t>(std::int64_t(region.startSeconds * sampleRate), 0, count);
        const std::int64_t hi = std::max(lo, std::min(std::int64_t(region.endSeconds * sampleRate), count));
        DecodingOptions taskOptions = options;
        // A language given by the entry is forced and detection turned off, which the second pass
        // relies on.
        if (entry.language) {
            taskOptions.language = entry.language;
            taskOptions.detectLanguage = false;
        }
        ++running;
        // The slice is a view into the track, which the task keeps alive: nothing is copied.
        m_pool->start([tracks, recognizer, entry, lo, hi, taskOptions, stop, finished] {
            try {
                const std::vector<float>& all = tracks->tracks[size_t(entry.planned.trackIndex)].samples;
                const std::span<const float> slice(all.data() + lo, size_t(hi - lo));
                auto [language, lines] = decodeRegion(entry.planned.region, slice, entry.language, taskOptions, *recognizer, stop);
                finished->push(DecodeOutcome(std::in_place_index<0>, DecodedRegion{entry.planned.id, entry.planned.trackIndex,
                                                                                   entry.planned.region, language, std::move(lines)}));
            } catch (...) {
                finished->push(DecodeOutcome(std::in_place_index<1>, std::current_exception()));
            }
        });
    };
    // The initial fill starts at most `workers` decodes, and at least one.
    while (running < size_t(std::max(workers, 1)) && next < entries.size())
        startNext();

    std::exception_ptr failure;
    while (running > 0) {
        DecodeOutcome outcome = co_await *finished;
        --running;
        // After a failure, the loop still awaits every started decode, so none is left running
        // when the pass returns.
        if (failure)
            continue; // draining the cancelled ones
        try {
            if (outcome.index() == 1)
                std::rethrow_exception(std::get<1>(outcome));
            // Cancellation is checked even after a successful decode, so a result arriving after a
            // cancel is discarded.
            token.throwIfCancelled();
            DecodedRegion& decoded = std::get<0>(outcome);
            const double work = workOf(decoded.region);
            // Slots are indexed by plan id, so a second pass overwrites the first pass's result
            // for the same region.
            slots[size_t(decoded.id)] = std::move(decoded);
            if (progress) {
                progress->done += work;
                const double total = std::max(progress->totalWork, leastRegionWorkSeconds);
                std::optional<double> remaining = progress->estimator.update(progress->done, total, progress->clock->uptime());
                // A negative estimate is reported as zero.
                if (remaining && *remaining < 0)
                    remaining = 0.0;
                // The fraction is capped at 1 and scaled into the decoding share after `base`; the
                // audio seconds reported grow with the same fraction.
                const double f = std::min(progress->done / total, 1.0);
                const double a = progress->audioSeconds;
                report(*progress->report, MeetingTranscriptionProgress(std::clamp(progress->base + decodingShare * f, 0.0, 1.0),
                                                                       std::max(a * f, 0.0), std::max(a, 0.0), remaining));
            }
            // Each finished decode frees a worker for the next entry, keeping at most `workers`
            // running.
            if (next < entries.size())
                startNext();
        } catch (...) {
            failure = std::current_exception();
            // Cancels the other running decodes; their outcomes are then drained and ignored.
            stop.cancel();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<std::map<MeetingAudioSource, MeetingRecognition>> WhisperMeetingTranscriber::transcribe(
    std::vector<MeetingSourceTrack> tracks, double durationSeconds, TranscriptionProgressHandler progress, CancellationToken token)
{
    // `transcribe` does not load anything: without a loaded engine it fails with modelMissing.
    const std::shared_ptr<StrictLocalWhisperEngine> engine = m_engine;
    if (!engine)
        throw MeetingEngineError(MeetingEngineError::Kind::modelMissing);
    const double a = durationSeconds;
    const double total = std::max(a, 0.0);
    if (tracks.empty()) {
        // No tracks: progress goes straight to complete and the result is empty.
        report(progress, MeetingTranscriptionProgress(1.0, total, total, 0.0));
        co_return {};
    }
    // Taken before anything else can run: every decode of this call keeps these weights,
    // whatever an unload meanwhile does.
    const std::shared_ptr<const WhisperRecognizer> recognizer = engine->snapshot();
    // Detection languages come from the engine's tokenizer, and the list is empty when it has
    // none.
    const QStringList detectionLanguages = engine->tokenizer() ? engine->tokenizer()->languageCodes() : QStringList();

    const double startedAt = m_clock.uptime();
    auto shared = std::make_shared<Tracks>();
    shared->tracks = std::move(tracks);
    const std::vector<MeetingSourceTrack>& input = shared->tracks;
    double allSamples = 0;
    for (const MeetingSourceTrack& track : input)
        allSamples += double(track.samples.size());
    // At least 1, so the division below never divides by zero, even when every track is empty.
    allSamples = std::max(allSamples, 1.0);
    // Without a diarizer, detection takes no share of the progress.
    const double detectionShare = m_speakers ? speakerDetectionShare : 0.0;
    report(progress, MeetingTranscriptionProgress(startFraction, 0, total, std::nullopt));

    std::vector<std::vector<SpeakerTurn>> turns(input.size());
    double samplesBefore = 0;
    for (size_t t = 0; t < input.size(); ++t) {
        token.throwIfCancelled();
        // Copied for each track, so an unload while `diarize` is awaited cannot drop the diarizer
        // in use.
        const std::shared_ptr<SpeakerDiarizing> speakers = m_speakers;
        const double trackSamples = double(input[t].samples.size());
        if (speakers) {
            // Each track's share of detection progress follows its sample count: tracks of 100 and
            // 300 samples get the first and last three quarters of `detectionShare`.
            const double base = startFraction + detectionShare * samplesBefore / allSamples;
            const double span = detectionShare * trackSamples / allSamples;
            auto onProgress = [progress, base, span, total](double fraction) {
                // A NaN fraction is reported as 0; other values are clamped into [0, 1].
                const double p = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
                report(progress, MeetingTranscriptionProgress(std::clamp(base + span * p, 0.0, 1.0), 0, total, std::nullopt));
            };
            try {
                QCoro::Task<std::vector<DiarizedSegment>> diarizing =
                    speakers->diarize(input[t].samples, DiarizationOptions{}, std::move(onProgress), token);
                const std::vector<DiarizedSegment> segments = co_await diarizing;
                for (const DiarizedSegment& segment : segments) {
                    // Only single-speaker segments of positive length become turns.
                    if (segment.attribution == DiarizedSegment::Attribution::oneSpeaker && segment.endSeconds > segment.startSeconds)
                        turns[t].push_back(SpeakerTurn{segment.speaker, double(segment.startSeconds), double(segment.endSeconds)});
                }
            } catch (...) {
                // The track is decoded without voices; a cancellation ends at the next check.
                turns[t].clear();
            }
        }
        samplesBefore += trackSamples;
    }
    token.throwIfCancelled();
    const double voicesEndedAt = m_clock.uptime();
    // Decoding progress starts after the full detection share whenever a diarizer ran.
    const double base = detectionShare > 0 ? startFraction + speakerDetectionShare : startFraction;
    report(progress, MeetingTranscriptionProgress(base, 0, total, std::nullopt));

    std::vector<PlannedRegion> plan;
    for (size_t t = 0; t < input.size(); ++t) {
        const std::vector<float>& samples = input[t].samples;
        const double duration = double(samples.size()) / sampleRate;
        const std::vector<Region> regions =
            turns[t].empty() ? std::vector<Region>{Region{0, duration, std::nullopt}} : MeetingSpeechRegions::merge(turns[t], duration);
        for (const Region& region : regions)
            for (const Region& piece : MeetingSpeechRegions::split(region, samples, sampleRate))
                plan.push_back(PlannedRegion{int(plan.size()), int(t), piece});
    }
    double work = 0;
    for (const PlannedRegion& planned : plan)
        work += workOf(planned.region);
    const int workers = workerCount(processors());
    // The decodes share the cores: never more threads than processors in all.
    const int threadsPerDecode = std::max(1, processors() / workers);

    std::vector<PassEntry> first;
    first.reserve(plan.size());
    for (const PlannedRegion& planned : plan)
        first.push_back(PassEntry{planned, std::nullopt});
    // Longest first, so the last decodes to finish are short ones.
    std::stable_sort(first.begin(), first.end(),
                     [](const PassEntry& x, const PassEntry& y) { return workOf(x.planned.region) > workOf(y.planned.region); });
    std::vector<std::optional<DecodedRegion>> slots(plan.size());
    FirstPassProgress firstProgress;
    firstProgress.base = base;
    firstProgress.audioSeconds = a;
    firstProgress.totalWork = work;
    firstProgress.clock = &m_clock;
    firstProgress.report = &progress;
    // The estimator starts when decoding starts, so diarization time does not skew it.
    firstProgress.estimator.start(m_clock.uptime());
    QCoro::Task<void> firstPass = decodePass(first, shared, recognizer, decodingOptions(std::nullopt, detectionLanguages, threadsPerDecode),
                                             workers, slots, &firstProgress, token);
    co_await firstPass;

    // Each track settles on its dominant allowed language: regions detected as anything
    // else are decoded again in it, or emptied when the track has none.
    std::vector<PassEntry> redecode;
    for (size_t t = 0; t < input.size(); ++t) {
        std::map<QString, int> counts;
        // Counts only allowed languages of regions that produced lines, per track.
        for (const auto& slot : slots)
            if (slot && slot->trackIndex == int(t) && isAllowed(slot->language) && !slot->lines.empty())
                ++counts[SpeechLanguagePolicy::normalizedLanguageCode(slot->language)];
        std::optional<QString> dominant;
        int best = 0;
        for (const auto& [code, count] : counts) // ascending: on a tie the later code wins
            if (count >= best) {
                best = count;
                dominant = code;
            }
        for (auto& slot : slots) {
            // Only regions whose language is not allowed, including an empty one, are touched.
            if (!slot || slot->trackIndex != int(t) || isAllowed(slot->language))
                continue;
            // For example, counts {A:2, B:1} make A dominant, so a region detected as a disallowed
            // C is decoded again with A forced; a tie {A:1, B:1} picks B.
            if (dominant)
                redecode.push_back(PassEntry{PlannedRegion{slot->id, slot->trackIndex, slot->region}, dominant});
            else
                slot = DecodedRegion{slot->id, slot->trackIndex, slot->region, QString(), {}};
        }
    }
    if (!redecode.empty()) {
        // The second pass reports no progress of its own; its results replace the same slots.
        QCoro::Task<void> secondPass = decodePass(redecode, shared, recognizer, decodingOptions(std::nullopt, detectionLanguages, threadsPerDecode),
                                                  workers, slots, nullptr, token);
        co_await secondPass;
    }
    report(progress, MeetingTranscriptionProgress(1.0, total, total, 0.0));

    // The timing line is written only when the timing variable is set, straight to stderr,
    // bypassing the logger.
    if (qEnvironmentVariableIsSet(timingVariable())) {
        const double now = m_clock.uptime();
        const QByteArray line = QString::asprintf(
            "TIMING tracks=%d audio=%.0fs voices=%.1fs regions=%d speech=%.0fs decode=%.1fs workers=%d redecoded=%d\n",
            int(input.size()), a, voicesEndedAt - startedAt, int(plan.size()), std::max(work, leastRegionWorkSeconds),
            now - voicesEndedAt, workers, int(redecode.size())).toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }

    std::map<MeetingAudioSource, MeetingRecognition> result;
    for (size_t t = 0; t < input.size(); ++t) {
        MeetingRecognition recognition;
        QStringList languages;
        for (const auto& slot : slots) {
            // Regions whose language is still not allowed contribute nothing to the result.
            if (!slot || slot->trackIndex != int(t) || !isAllowed(slot->language))
                continue;
            recognition.lines.insert(recognition.lines.end(), slot->lines.begin(), slot->lines.end());
            if (!slot->lines.empty())
                languages.append(slot->language);
        }
        // Lines from all regions are sorted by start; the stable sort keeps slot order for equal
        // starts.
        std::stable_sort(recognition.lines.begin(), recognition.lines.end(),
                         [](const TimedText& x, const TimedText& y) { return x.startSeconds < y.startSeconds; });
        recognition.languages = SpeechLanguagePolicy::normalizedLanguageCodes(languages);
        // The track's speaker turns are moved into its result, leaving `turns[t]` empty.
        recognition.turns = std::move(turns[t]);
        // One track per source is expected; a second one replaces the first.
        result[input[t].source] = std::move(recognition);
    }
    co_return result;
}
