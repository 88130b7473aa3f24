#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"

#include "LocalMeetingEngine/BackgroundWork.h"
#include "Platform/BuildSettings.h"
#include "Platform/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

namespace {

// A manifest is two short strings; anything larger is not one.
constexpr qint64 maxManifestBytes = 64 * 1024;

bool exists(const QString& folder, const QString& name)
{
    return QFileInfo::exists(folder + QLatin1Char('/') + name);
}

// The speaker models by the diarization engine's descriptors: name, version, variant.
struct SpeakerModel {
    const char* name;
    const char* version;
    const char* variant;
};
constexpr SpeakerModel segmenter{"speaker_segmenter", "pyannote-v3", "W8A16"};
constexpr SpeakerModel embedder{"speaker_embedder", "pyannote-v3", "W8A16"};
constexpr SpeakerModel clusterer{"speaker_clusterer", "pyannote-v4", "W32A32"};

QString modelPath(const QString& base, const SpeakerModel& model)
{
    return base + QLatin1Char('/') + QLatin1String(model.name) + QLatin1Char('/') + QLatin1String(model.version)
        + QLatin1Char('/') + QLatin1String(model.variant);
}

QByteArray jsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2); // without the brackets
}

} // namespace

QByteArray WhisperMeetingTranscriber::Manifest::encoded() const
{
    return QByteArray("{\"modelRelativePath\":") + jsonString(modelRelativePath) + QByteArray(",\"model\":") + jsonString(model)
        + QByteArray("}");
}

std::optional<WhisperMeetingTranscriber::Manifest> WhisperMeetingTranscriber::Manifest::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto path = Json::string(object, QStringLiteral("modelRelativePath"));
    const auto model = Json::string(object, QStringLiteral("model"));
    if (!path || !model)
        return std::nullopt;
    return Manifest{*path, *model};
}

QString WhisperMeetingTranscriber::whisperModelRepository()
{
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
    return QStringLiteral("Models/models/") + whisperModelRepository() + QLatin1Char('/') + modelVariant();
}

WhisperMeetingTranscriber::WhisperMeetingTranscriber(QString directory)
    : m_directory(std::move(directory))
{
}

std::optional<QString> WhisperMeetingTranscriber::installedModelFolder(const QString& modelFolder)
{
    QFile file(QDir(modelFolder).filePath(manifestFile()));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxManifestBytes)
        return std::nullopt;
    const QByteArray bytes = file.read(maxManifestBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    const auto manifest = Manifest::decode(bytes);
    if (!manifest || manifest->model != modelVariant())
        return std::nullopt;
    const QString& relative = manifest->modelRelativePath;
    if (relative.startsWith(QLatin1Char('/')))
        return std::nullopt;
    if (relative.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return std::nullopt;
    const QString candidate = relative.isEmpty() ? modelFolder : modelFolder + QLatin1Char('/') + relative;
    const QString tokenizer = modelFolder + QLatin1Char('/') + tokenizerFolderName();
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
    const QString base = modelFolder + QStringLiteral("/Speakers/models/") + speakerModelRepository();
    const std::pair<QString, const char*> bundles[] = {
        {modelPath(base, segmenter), "SpeakerSegmenter.mlmodelc"},
        {modelPath(base, embedder), "SpeakerEmbedder.mlmodelc"},
        {modelPath(base, embedder), "SpeakerEmbedderPreprocessor.mlmodelc"},
        {modelPath(base, clusterer), "PldaProjector.mlmodelc"},
    };
    for (const auto& [folder, bundle] : bundles)
        if (!exists(folder, QString::fromLatin1(bundle)))
            return std::nullopt;
    return base;
}

QCoro::Task<StrictLocalTokenizer> WhisperMeetingTranscriber::makeTokenizer(QString tokenizerFolder)
{
    // Made in a statement of its own: GCC 12 destroys objects built inside a co_await
    // expression twice.
    auto build = [folder = std::move(tokenizerFolder)] { return StrictLocalTokenizer::load(folder); };
    QCoro::Task<StrictLocalTokenizer> building = BackgroundWork::run(QThreadPool::globalInstance(), std::move(build));
    co_return co_await building;
}
