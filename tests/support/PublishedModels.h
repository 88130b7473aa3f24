#pragma once

#include "support/ModelHubRoutes.h"

#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "SpeakerDiarization/RandomSpeakerModel.h"
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/WhisperConfig.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

// What model setup downloads, made with random weights and published on a loopback hub
// under the build's repositories: the test-shaped Whisper checkpoint ("config.json" and
// "model.safetensors", rigged to say a text in English when one is given), the three
// tokenizer files and the four speaker bundles. Made once per process. Header only: the
// suites that use it link the meeting engine themselves.
namespace PublishedModels {

using Files = QMap<QString, QByteArray>; // path in the repository -> bytes

inline Files filesBelow(const QString& folder)
{
    Files files;
    QDirIterator walk(folder, QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(folder).relativeFilePath(path), file.readAll());
    }
    return files;
}

// "config.json" and "model.safetensors" of the test-shaped checkpoint.
inline const Files& whisperFiles(const std::optional<QString>& riggedText = std::nullopt)
{
    static std::map<QString, Files> made;
    const QString key = riggedText.value_or(QString());
    if (const auto found = made.find(key); found != made.end())
        return found->second;
    QTemporaryDir folder;
    WhisperConfig config = *WhisperConfig::preset(QStringLiteral("test"));
    config.vocabSize = RandomWhisperModel::tokenizerSize();
    std::optional<RandomWhisperModel::Rig> rig;
    if (riggedText)
        rig = RandomWhisperModel::rigToSay(*riggedText, QStringLiteral("en"), config);
    RandomWhisperModel::write(folder.path(), config, 5, RandomWhisperModel::Precision::F16, rig);
    return made[key] = filesBelow(folder.path());
}

// The tokenizer files by name; "config.json" is the model's, as on the real hub.
inline Files tokenizerFiles()
{
    Files files;
    files.insert(QStringLiteral("config.json"), whisperFiles().value(QStringLiteral("config.json")));
    files.insert(QStringLiteral("tokenizer.json"), RandomWhisperModel::tokenizerJson());
    files.insert(QStringLiteral("tokenizer_config.json"), QByteArray("{}"));
    return files;
}

// The four bundles' files by their path below the speaker model folder.
inline const Files& speakerFiles()
{
    static const Files files = [] {
        QTemporaryDir folder;
        RandomSpeakerModel::write(folder.path(), 7);
        return filesBelow(folder.path());
    }();
    return files;
}

// Publishes everything on `hub`: the weights with their sha256, the small JSON files
// without one (as the hub does for files kept outside its large-file store).
inline void publish(ModelHubRoutes& hub, const std::optional<QString>& riggedText = std::nullopt)
{
    const QString whisper = WhisperMeetingTranscriber::whisperModelRepository();
    const Files& model = whisperFiles(riggedText);
    for (auto file = model.begin(); file != model.end(); ++file)
        hub.addFile(whisper, file.key(), file.value(), file.key().endsWith(QLatin1String(".safetensors")));
    const QString tokenizer = WhisperMeetingTranscriber::tokenizerRepository();
    const Files tokenizerBytes = tokenizerFiles();
    for (auto file = tokenizerBytes.begin(); file != tokenizerBytes.end(); ++file)
        if (tokenizer != whisper || !model.contains(file.key()))
            hub.addFile(tokenizer, file.key(), file.value(), false);
    const QString speakers = WhisperMeetingTranscriber::speakerModelRepository();
    for (auto file = speakerFiles().begin(); file != speakerFiles().end(); ++file)
        hub.addFile(speakers, file.key(), file.value(), file.key().endsWith(QLatin1String(".safetensors")));
}

} // namespace PublishedModels
