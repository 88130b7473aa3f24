#pragma once

#include "LocalMeetingEngine/MeetingSpeechRegions.h"
#include "LocalMeetingEngine/MeetingTranscribing.h"
#include "LocalMeetingEngine/ModelHubClient.h"
#include "LocalMeetingEngine/SharedBackgroundLoad.h"
#include "LocalMeetingEngine/SpeakerDiarizing.h"
#include "LocalMeetingEngine/StrictLocalTokenizer.h"
#include "LocalMeetingEngine/StrictLocalWhisperEngine.h"
#include "WhisperInference/DecodingOptions.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

class Clock;
class QThreadPool;
class WhisperRecognizer;

// On-device meeting transcription with the model folder's Whisper model: each track is
// separated by speaker (when the speaker models are installed), cut into speech regions
// of at most 28 s, the regions decoded a few at a time, longest first, and every region
// settled to Korean or English.
//
// State lives on the thread that created it (the main thread), which needs an event loop;
// the engine load, the decodes and the unloading run on the pool. A transcription takes
// the engine once at its start and keeps its weights to the end, so `unloadModels()` may
// run at any time. It also holds the model store: the one place that knows the folder's
// layout.
//
//   ready.json                     manifest of the installed Whisper model, written last
//   Models/models/<repository>/<variant>/   the installed model: config.json, model.safetensors
//   Tokenizer/                     config.json, tokenizer.json, tokenizer_config.json
//   Speakers/models/<speaker repository>/<name>/<version>/<variant>/   speaker models
//
// The locators and readiness tests only look at files: they never fail, write or fetch,
// and may run on any thread.
class WhisperMeetingTranscriber final : public MeetingTranscribing {
public:
    // "ready.json": where the installed model lies, and which variant it is.
    struct Manifest {
        QString modelRelativePath; // "/"-separated, relative to the model folder
        QString model;

        // Compact JSON with the members in this order.
        QByteArray encoded() const;
        // Both members must be strings; other members are ignored.
        static std::optional<Manifest> decode(const QByteArray& json);
        bool operator==(const Manifest&) const = default;
    };

    static QString modelVariant() { return QStringLiteral("openai_whisper-large-v3-v20240930_626MB"); }
    static QString whisperModelRepository();
    static QString speakerModelRepository();
    static QString modelHubEndpoint();
    static QString manifestFile() { return QStringLiteral("ready.json"); }
    static QString tokenizerFolderName() { return QStringLiteral("Tokenizer"); }
    static QString speakerFolderName() { return QStringLiteral("Speakers"); }
    // Where an installation puts the model: "Models/models/<repository>/<variant>".
    static QString installedModelRelativePath();
    // The tokenizer files come from the hub repository of the original model, in this order.
    static QString tokenizerRepository() { return QStringLiteral("openai/whisper-large-v3-turbo"); }
    static QStringList tokenizerFiles();
    // A tokenizer file is a few MB; a larger answer is not one.
    static constexpr qint64 maxTokenizerFileBytes = 32 * 1024 * 1024;
    // The files of the installed model folder.
    static QStringList modelFiles();
    // The files of the four speaker bundles, relative to the speaker model folder (and to
    // the speaker repository on the hub).
    static QStringList speakerModelFiles();
    // The manifest of a model installed in `variantFolder`: its path relative to
    // `modelFolder`, both standardized first. Throws MeetingEngineError(invalidModel) when
    // the variant folder lies outside the model folder.
    static Manifest manifestFor(const QString& modelFolder, const QString& variantFolder);

    using RecognizerFactory = std::function<std::shared_ptr<WhisperRecognizer>()>;

    struct Options {
        RecognizerFactory makeRecognizer; // a `WhisperEngine` by default
        QThreadPool* pool = nullptr;      // loading, decodes and unloading; a pool of its own by default
        int processors = 0;               // those this process may run on when 0
        const Clock* clock = nullptr;     // the system clock by default
        // Where model setup downloads from; `ModelHubEndpoint::effective()` by default.
        std::optional<QUrl> modelHubEndpoint;
        ModelHubClient::Options hub;
    };

    // One piece of the plan: `id` counts from 0 in planning order and names its result slot.
    struct PlannedRegion {
        int id = 0;
        int trackIndex = 0;
        MeetingSpeechRegions::Region region;
        bool operator==(const PlannedRegion&) const = default;
    };

    struct DecodedRegion {
        int id = 0;
        int trackIndex = 0;
        MeetingSpeechRegions::Region region;
        QString language; // normalised, detected or forced; "" when neither
        std::vector<TimedText> lines; // in the recogniser's order, seconds of the track
        bool operator==(const DecodedRegion&) const = default;
    };

    static constexpr double sampleRate = 16000;
    static constexpr double startFraction = 0.02;
    static constexpr double speakerDetectionShare = 0.08;
    static constexpr double decodingShare = 0.86;
    static constexpr double leastRegionWorkSeconds = 0.1;
    static constexpr float noSpeechLimit = 0.65f;
    static constexpr float compressionRatioLimit = 2.8f;
    static constexpr float averageLogProbabilityLimit = -1.3f;
    static const char* timingVariable() { return "MEETING_ENGINE_TIMING"; }

    // `makeDiarizer` creates the speaker separation from the speaker model folder; empty,
    // transcriptions run without speakers.
    explicit WhisperMeetingTranscriber(QString directory, SpeakerDiarizerFactory makeDiarizer = {});
    WhisperMeetingTranscriber(QString directory, SpeakerDiarizerFactory makeDiarizer, Options options);
    ~WhisperMeetingTranscriber() override;
    const QString& directory() const { return m_directory; }

    // The installed model folder, or nothing when the manifest is missing, unreadable,
    // malformed, of another variant, names an unsafe path, or a file is missing.
    static std::optional<QString> installedModelFolder(const QString& modelFolder);
    // The speaker model folder when all four speaker bundles exist.
    static std::optional<QString> speakerModelFolder(const QString& modelFolder);

    bool speechModelInstalled() const override { return installedModelFolder(m_directory).has_value(); }
    bool speakerModelInstalled() const override { return speakerModelFolder(m_directory).has_value(); }

    // Brings the model folder to a complete installation and loads both engines: the
    // Whisper model (installed again when it does not load, fetching only the files that
    // fail their checks), the tokenizer files, "ready.json" and the speaker models.
    // Reports 0.0, download values up to 0.864, 0.9, 0.97 and 1.0. Throws the folder's
    // MeetingFileError, MeetingEngineError(modelDownload) for a download that did not
    // finish, (invalidModel) for an installation outside the folder, `loadEngines()`'s
    // errors, and CancellationError unchanged. Never deletes what was downloaded.
    QCoro::Task<void> prepareModels(ProgressHandler progress) override;
    // The same; cancelling `cancellation` stops the transfer under way and keeps its
    // partial file for the next attempt.
    QCoro::Task<void> prepareModels(ProgressHandler progress, CancellationToken cancellation);
    // The Whisper engine and, when the speaker models are installed, the diarizer, loaded
    // at the same time. Throws the engine's load error (`modelMissing` without a model);
    // a diarizer that cannot be made is left out silently.
    QCoro::Task<void> loadEngines() override;
    // The loaded engine, loading it first; concurrent callers share one load.
    QCoro::Task<std::shared_ptr<StrictLocalWhisperEngine>> loadWhisperEngine();
    // Drops both engines; a load under way still finishes and is kept. Never throws.
    QCoro::Task<void> unloadModels() override;
    // Needs `loadEngines()` first, else throws MeetingEngineError(modelMissing) before any
    // report. Throws `transcriptionFailed` or the recogniser's error when a region cannot be
    // decoded, and CancellationError once `token` is cancelled; never answers in part.
    QCoro::Task<std::map<MeetingAudioSource, MeetingRecognition>> transcribe(
        std::vector<MeetingSourceTrack> tracks, double durationSeconds, TranscriptionProgressHandler progress,
        CancellationToken token) override;

    bool isEngineLoaded() const { return m_engine != nullptr; }
    bool isDiarizerLoaded() const { return m_speakers != nullptr; }

    // Regions decoded at once, and the diarizer's segmenter workers: half the processors,
    // at most 6 and at least 4.
    static int workerCount(int processors);
    // The processors this process may run on (its affinity), at least 1.
    static int availableProcessors();
    // The recogniser's settings for a region: detection over every language of the
    // tokenizer, or the forced `language` without detection.
    static DecodingOptions decodingOptions(const std::optional<QString>& language, const QStringList& detectionLanguages,
                                           int threadsPerDecode);
    // Blocking: one region's normalised language and its accepted lines on the track's time
    // line. Throws MeetingEngineError(transcriptionFailed) when the recogniser answers no
    // entry for the samples, else the recogniser's errors.
    static std::pair<QString, std::vector<TimedText>> decodeRegion(const MeetingSpeechRegions::Region& region,
                                                                   std::span<const float> samples,
                                                                   const std::optional<QString>& language,
                                                                   const DecodingOptions& options,
                                                                   const WhisperRecognizer& engine,
                                                                   const CancellationToken& cancel = CancellationToken());
    // Blocking: the engine from the model folder with its tokenizer, models loaded.
    static std::shared_ptr<StrictLocalWhisperEngine> loadEngine(const QString& directory, const RecognizerFactory& makeRecognizer);

    // Builds the tokenizer from the "Tokenizer" folder on the shared pool (see
    // `StrictLocalTokenizer::load` for its errors). Needs the caller's event loop.
    static QCoro::Task<StrictLocalTokenizer> makeTokenizer(QString tokenizerFolder);

private:
    struct Tracks;
    struct PassEntry {
        PlannedRegion planned;
        std::optional<QString> language; // forced in the second pass
    };
    struct FirstPassProgress;
    class HubConnection;

    // Downloads the Whisper model and the tokenizer files, proves the tokenizer, writes
    // the manifest and reports 0.9.
    QCoro::Task<void> installModels(const ProgressHandler& progress, HubConnection& hub, CancellationToken cancellation);
    QCoro::Task<void> installSpeakerModels(HubConnection& hub, CancellationToken cancellation);
    // Brings each listed file to its target, fetching only those that are not intact;
    // `fraction` gets the bytes present over the bytes listed while files download.
    QCoro::Task<void> fetchFiles(ModelHubClient& client, QString repository,
                                 std::vector<std::pair<ModelHubFile, QString>> files,
                                 std::function<void(double)> fraction, CancellationToken cancellation);

    // Decodes `entries` in their order, `workers` at a time, into `slots`; the first
    // failure cancels the others and is thrown once they have ended.
    QCoro::Task<void> decodePass(const std::vector<PassEntry>& entries, std::shared_ptr<const Tracks> tracks,
                                 std::shared_ptr<const WhisperRecognizer> recognizer, DecodingOptions options,
                                 int workers, std::vector<std::optional<DecodedRegion>>& slots,
                                 FirstPassProgress* progress, CancellationToken token);
    int processors() const;

    QString m_directory;
    SpeakerDiarizerFactory m_makeDiarizer;
    RecognizerFactory m_makeRecognizer;
    std::unique_ptr<QThreadPool> m_ownPool;
    QThreadPool* m_pool;
    int m_processors;
    const Clock& m_clock;
    std::optional<QUrl> m_endpoint;
    ModelHubClient::Options m_hubOptions;

    std::shared_ptr<StrictLocalWhisperEngine> m_engine;
    std::shared_ptr<SpeakerDiarizing> m_speakers;
    SharedBackgroundLoad<std::shared_ptr<StrictLocalWhisperEngine>> m_loading;
};
