/*
 * Supplies repeatable inputs for the speaker separation tests. These are the reference JSON, the
 * fixture recording as float samples and as a 160000-sample window, a random speaker model written
 * once per process, and synthetic embeddings and audio built from integer mixing and fixed seeds.
 */
#include "SpeakerDiarization/SpeakerTestFiles.h"

#include "SpeakerDiarization/RandomSpeakerModel.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

QJsonObject SpeakerTestFiles::referenceOutputs()
{
    QFile file(QStringLiteral(PV_TESTS_SOURCE_DIR "/SpeakerDiarization/fixtures/reference.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("reference.json is missing");
    return QJsonDocument::fromJson(file.readAll()).object();
}

std::vector<float> SpeakerTestFiles::fixtureSamples()
{
    QFile file(QStringLiteral(PV_TESTS_SOURCE_DIR "/WhisperInference/fixtures/fixture.wav"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("fixture.wav is missing");
    const QByteArray bytes = file.readAll();
    std::vector<float> samples;
    // Skips the 44-byte WAV header. The i + 1 bound drops an odd trailing byte, and dividing by
    // 32768 maps -32768 to -1.0 and 16384 to 0.5.
    for (qsizetype i = 44; i + 1 < bytes.size(); i += 2)
        samples.push_back(float(qFromLittleEndian<qint16>(bytes.constData() + i)) / 32768.0f);
    return samples;
}

std::vector<float> SpeakerTestFiles::testWindow()
{
    const std::vector<float> audio = fixtureSamples();
    constexpr int n = 160000;
    std::vector<float> window(n);
    for (int i = 0; i < n; ++i)
        window[std::size_t(i)] = audio[std::size_t(i) % audio.size()] * float(0.5 + 0.5 * double(i) / n);
    return window;
}

QString SpeakerTestFiles::randomModelFolder()
{
    static QTemporaryDir dir;
    // Both statics are built on the first call only, so the model is written once and lives in the
    // temporary directory until the process exits.
    static const QString folder = [] {
        const QString path = dir.filePath(QStringLiteral("speakers"));
        RandomSpeakerModel::write(path, 1);
        return path;
    }();
    return folder;
}

double SpeakerTestFiles::syntheticValue(int i, int d, int seed)
{
    std::uint32_t h = std::uint32_t(i) * 65537u + std::uint32_t(d) * 257u + std::uint32_t(seed) * 7919u;
    h = (h ^ (h >> 15)) * 0x2C1B3C6Du;
    h = (h ^ (h >> 12)) * 0x297A2D39u;
    h ^= h >> 15;
    // Unsigned arithmetic wraps rather than overflowing, and dividing by 2^32 maps h = 0 to -0.5
    // and the largest h to just under 0.5.
    return double(h) / 4294967296.0 - 0.5;
}

std::vector<float> SpeakerTestFiles::syntheticEmbeddings(const std::vector<int>& groups, int dim, double spread)
{
    std::vector<float> rows;
    int i = 0;
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (int j = 0; j < groups[g]; ++j, ++i)
            for (int d = 0; d < dim; ++d)
                rows.push_back(float(syntheticValue(int(g), d, 11) + spread * syntheticValue(i + 100, d, 23)));
    return rows;
}

std::vector<float> SpeakerTestFiles::alternatingVoices(double seconds, int voices, double turnSeconds)
{
    const std::size_t count = std::size_t(seconds * 16000);
    std::vector<float> out(count);
    std::uint32_t noise = 12345;
    for (std::size_t n = 0; n < count; ++n) {
        const double t = double(n) / 16000;
        // With turnSeconds 1 and 2 voices, t = 1.5 is voice 1 and t = 2.5 is voice 0 again. Voice
        // v has pitch 110 × (v + 1) Hz and hiss scaled by v + 1.
        const int voice = int(t / turnSeconds) % voices;
        const double pitch = 110.0 * (voice + 1) * (1.0 + 0.05 * std::sin(2 * std::numbers::pi * 3 * t));
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (double(noise >> 8) / 16777216.0 - 0.5) * 0.05 * (voice + 1);
        double v = 0;
        for (int h = 1; h <= 4; ++h)
            v += std::sin(2 * std::numbers::pi * pitch * h * t) / h;
        out[n] = float(0.2 * v + hiss);
    }
    return out;
}
