#pragma once

#include <QString>

#include <optional>
#include <vector>

// A RIFF/WAVE file read whole into float samples: 16-bit or 32-bit integer PCM, or
// 32-bit float. Test fixtures only; anything else is refused with a reason.
struct WavFile {
    double sampleRate = 0;
    int channelCount = 0;
    std::vector<float> samples; // interleaved, full scale ±1

    qsizetype frameCount() const { return channelCount > 0 ? qsizetype(samples.size()) / channelCount : 0; }

    static std::optional<WavFile> read(const QString& path, QString* error = nullptr);
    // Writes 16-bit PCM, for fixtures made by a test.
    static bool write(const QString& path, const WavFile& wav);
};
