#pragma once

#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/WhisperConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Fills `folder` as a model installation leaves it ("ready.json", the model, the
// "Tokenizer" files) with a test-shaped checkpoint rigged to say `text` in English
// whatever it hears. The rig holds for a decode without a vocabulary prompt. Header
// only: the suites that use it link the meeting engine themselves.
inline bool writeRiggedModelFolder(const QString& folder, const QString& text)
{
    const auto writeFile = [&folder](const QString& relativePath, const QByteArray& bytes) {
        const QString path = folder + QLatin1Char('/') + relativePath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    const QString model = WhisperMeetingTranscriber::installedModelRelativePath();
    WhisperConfig config = *WhisperConfig::preset(QStringLiteral("test"));
    config.vocabSize = RandomWhisperModel::tokenizerSize();
    RandomWhisperModel::write(folder + QLatin1Char('/') + model, config, 5, RandomWhisperModel::Precision::F16,
                              RandomWhisperModel::rigToSay(text, QStringLiteral("en"), config));
    const QString tokenizer = WhisperMeetingTranscriber::tokenizerFolderName();
    return writeFile(tokenizer + QStringLiteral("/config.json"), "{}")
        && writeFile(tokenizer + QStringLiteral("/tokenizer_config.json"), "{}")
        && writeFile(tokenizer + QStringLiteral("/tokenizer.json"), RandomWhisperModel::tokenizerJson())
        && writeFile(WhisperMeetingTranscriber::manifestFile(),
                     WhisperMeetingTranscriber::Manifest { model, WhisperMeetingTranscriber::modelVariant() }.encoded());
}
