#pragma once

#include "LocalMeetingEngine/WhisperPartialRecognizer.h"
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/WhisperConfig.h"

#include <QDir>
#include <QFile>
#include <QString>

// Puts a test-shaped checkpoint rigged to say `text` in Korean into the end-phrase
// recogniser's `variant` folder under the model folder `root`, with the tokenizer files
// a hub snapshot has beside it. The rig holds for a decode without a prompt (hints off).
// Header only: the suites that use it link the meeting engine themselves.
inline bool writeRiggedWakeModel(const QString& root, const QString& text,
                                 const QString& variant = WhisperPartialRecognizer::tinyVariant())
{
    const QString folder = root + QLatin1Char('/') + WhisperPartialRecognizer::variantRelativePath(variant);
    if (!QDir().mkpath(folder))
        return false;
    WhisperConfig config = *WhisperConfig::preset(QStringLiteral("test"));
    config.vocabSize = RandomWhisperModel::tokenizerSize();
    RandomWhisperModel::write(folder, config, 5, RandomWhisperModel::Precision::F16,
                              RandomWhisperModel::rigToSay(text, QStringLiteral("ko"), config));
    const auto writeFile = [&folder](const char* name, const QByteArray& bytes) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    return writeFile("tokenizer.json", RandomWhisperModel::tokenizerJson()) && writeFile("tokenizer_config.json", "{}");
}
