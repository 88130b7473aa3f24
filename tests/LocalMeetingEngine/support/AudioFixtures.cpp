/*
 * Builds and inspects test audio: sine tones, hand-assembled 16-bit PCM WAV bytes, and
 * engine-format chunk files written through the production writer. writeWav stores its bytes
 * through writeBytes. The checks measure a tone by rising zero crossings and its level by RMS over
 * a sample range, and modeOf reads permission bits with stat.
 */
#include "AudioFixtures.h"

#include "LocalMeetingEngine/AudioFileWriter.h"
#include "LocalMeetingEngine/MeetingPcmFormat.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace AudioFixtures {

std::vector<float> sine(double frequency, double sampleRate, double seconds, float amplitude)
{
    // The sample count is rounded: 0.5 s at 16000 Hz gives 8000 samples.
    std::vector<float> samples(size_t(std::llround(seconds * sampleRate)));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2 * M_PI * frequency * double(i) / sampleRate));
    return samples;
}

bool writeWav(const QString& path, int sampleRate, int channels, const std::vector<float>& interleaved)
{
    // Each sample takes two bytes, whatever the channel count.
    const quint32 dataBytes = quint32(interleaved.size() * 2);
    QByteArray bytes;
    // Each value is converted to little-endian in the lambda's own copy before its raw bytes are
    // appended.
    const auto u32 = [&](quint32 v) { bytes.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 4); };
    const auto u16 = [&](quint16 v) { bytes.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 2); };
    bytes.append("RIFF");
    // The RIFF size is the 36 header bytes that follow this field plus the data: 1000 samples give
    // 2000 + 36 = 2036.
    u32(36 + dataBytes);
    bytes.append("WAVEfmt ");
    u32(16);
    u16(1); // integer PCM
    u16(quint16(channels));
    u32(quint32(sampleRate));
    // The byte rate is rate × channels × 2: 16000 Hz stereo gives 64000.
    u32(quint32(sampleRate * channels * 2));
    u16(quint16(channels * 2));
    u16(16);
    bytes.append("data");
    u32(dataBytes);
    for (float sample : interleaved)
        u16(quint16(qint16(std::clamp(std::lround(double(sample) * 32767.0), -32768L, 32767L))));
    return writeBytes(path, bytes);
}

QString writeEngineCaf(const QString& folder, const QString& name, const std::vector<float>& samples)
{
    const QString path = folder + QLatin1Char('/') + name;
    const auto file = AudioFileWriter::createCaf(path, MeetingPcmFormat::engineFormat());
    file->writePcm(reinterpret_cast<const char*>(samples.data()), qint64(samples.size()));
    file->finish();
    return path;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // This truncates any existing file. It is true only if the file opened and every byte was
    // written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    // A file that fails to open reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned modeOf(const QString& path)
{
    struct stat info {};
    // A failed stat answers 0.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // The result keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return info.st_mode & 07777;
}

double crossingsPerSecond(const std::vector<float>& samples, double sampleRate)
{
    size_t crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        // Only rising edges count, so a clean tone gives one crossing per cycle: 1 s of 440 Hz
        // gives about 440.
        if (samples[i - 1] < 0 && samples[i] >= 0)
            ++crossings;
    }
    // The count is divided by the duration (samples / rate). Empty input answers 0 rather than
    // dividing by zero.
    return samples.empty() ? 0 : double(crossings) * sampleRate / double(samples.size());
}

double rootMeanSquare(const std::vector<float>& samples, size_t from, size_t to)
{
    // The default `to` of size_t(-1) means the end. An empty or inverted range answers 0.
    to = std::min(to, samples.size());
    if (from >= to)
        return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * double(samples[i]);
    return std::sqrt(sum / double(to - from));
}

} // namespace AudioFixtures
