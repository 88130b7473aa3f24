/*
 * Finds the committed test fixtures under the source tree and builds a tiny random Whisper model
 * for tests. `fixturePath` joins a name onto the fixtures folder. `referenceOutputs` and
 * `fixtureSamples` read the reference JSON and the WAV from that folder, throwing
 * `std::runtime_error` when a file cannot be opened. `writeTinyModel` writes the model and its
 * tokenizer into a folder. `tinyModelFolder` does that once per process, into a temporary
 * directory that lives until the process exits.
 */
#include "WhisperInference/WhisperTestFiles.h"

#include "WhisperInference/RandomWhisperModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtEndian>

#include <stdexcept>

QString WhisperTestFiles::fixturePath(const QString& name)
{
    // PV_TESTS_SOURCE_DIR is a string-literal macro joined to the literal at compile time; the
    // name is appended without checking that the file exists.
    return QStringLiteral(PV_TESTS_SOURCE_DIR "/WhisperInference/fixtures/") + name;
}

QJsonObject WhisperTestFiles::referenceOutputs()
{
    QFile file(fixturePath(QStringLiteral("reference.json")));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("reference.json is missing");
    // Malformed JSON or a non-object top level gives an empty object here rather than an
    // exception.
    return QJsonDocument::fromJson(file.readAll()).object();
}

std::vector<float> WhisperTestFiles::fixtureSamples()
{
    QFile file(fixturePath(QStringLiteral("fixture.wav")));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("fixture.wav is missing");
    const QByteArray bytes = file.readAll();
    // The fixture is a plain 44-byte-header PCM file written by make_fixture_wav.py.
    std::vector<float> samples;
    // Reads little-endian 16-bit samples after the header; `i + 1 < size` drops a trailing odd
    // byte. Dividing by 32768 maps -32768 to -1.0, and bytes 0x00 0x40 (16384) to 0.5.
    for (qsizetype i = 44; i + 1 < bytes.size(); i += 2)
        samples.push_back(float(qFromLittleEndian<qint16>(bytes.constData() + i)) / 32768.0f);
    return samples;
}

void WhisperTestFiles::writeTinyModel(const QString& folder, quint64 seed, bool halfPrecision)
{
    // Dereferencing requires the "test" preset to exist; vocabSize is overridden so the model's
    // token count matches the tokenizer written below.
    auto config = *WhisperConfig::preset(QStringLiteral("test"));
    config.vocabSize = RandomWhisperModel::tokenizerSize();
    RandomWhisperModel::write(folder, config, seed,
                              halfPrecision ? RandomWhisperModel::Precision::F16 : RandomWhisperModel::Precision::F32);
    QFile tokenizer(QDir(folder).filePath(QStringLiteral("tokenizer.json")));
    // The write is only attempted when open succeeded; a negative result from write means failure.
    if (!tokenizer.open(QIODevice::WriteOnly) || tokenizer.write(RandomWhisperModel::tokenizerJson()) < 0)
        throw std::runtime_error("cannot write tokenizer.json");
}

QString WhisperTestFiles::tinyModelFolder()
{
    // Both statics are built on the first call: the lambda runs once, so later calls return the
    // same path, and the temporary directory is removed at process exit.
    static QTemporaryDir dir;
    static const QString folder = [] {
        const QString path = dir.filePath(QStringLiteral("tiny"));
        writeTinyModel(path, 1, false);
        return path;
    }();
    return folder;
}
