#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <vector>

// Shared inputs of the Whisper engine's tests: the committed fixtures and a tiny random
// model written once per test process.
class WhisperTestFiles {
public:
    WhisperTestFiles() = delete;

    static QString fixturePath(const QString& name);
    static QJsonObject referenceOutputs();
    // The fixture WAV as 16 kHz float samples.
    static std::vector<float> fixtureSamples();

    // A folder with config.json, model.safetensors (F32, seed 1, "test" shape) and
    // tokenizer.json, written on first use into a temporary folder of this process.
    static QString tinyModelFolder();
    // Writes the same files into `folder` with other settings.
    static void writeTinyModel(const QString& folder, quint64 seed, bool halfPrecision);
};
