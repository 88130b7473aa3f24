#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Small audio files made by the tests themselves.
namespace AudioFixtures {

// A sine wave of `amplitude` (full scale 1.0).
std::vector<float> sine(double frequency, double sampleRate, double seconds, float amplitude);

// A 16-bit PCM WAV file; `interleaved` holds channels × frames samples at full scale 1.0.
bool writeWav(const QString& path, int sampleRate, int channels, const std::vector<float>& interleaved);

// Mono 16 kHz float samples as a chunk file of the engine's format (through the chunk writer).
QString writeEngineCaf(const QString& folder, const QString& name, const std::vector<float>& samples);

bool writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);
unsigned modeOf(const QString& path);

// Rising-edge zero crossings per second: the frequency of a clean tone.
double crossingsPerSecond(const std::vector<float>& samples, double sampleRate);
double rootMeanSquare(const std::vector<float>& samples, size_t from = 0, size_t to = size_t(-1));

} // namespace AudioFixtures
