/*
 * Reads and writes WAVE fixtures. read walks the RIFF chunks after the 12-byte header, keeping the
 * last format and data chunks it meets, then converts the payload to interleaved floats. write
 * always produces a 44-byte header followed by 16-bit PCM.
 */
#include "Platform/fake/WavFile.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

std::optional<WavFile> WavFile::read(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    // The RIFF and WAVE tags at bytes 0 and 8 are required; the RIFF size field at byte 4 is not
    // consulted.
    if (bytes.size() < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        fail(error, QStringLiteral("not a WAVE file"));
        return std::nullopt;
    }

    int formatTag = 0;
    int bits = 0;
    WavFile wav;
    const uchar* payload = nullptr;
    qsizetype payloadSize = 0;
    qsizetype offset = 12;
    // A chunk is read only if its 8-byte header fits in the file; its body is read only as far as
    // the bytes go.
    while (offset + 8 <= bytes.size()) {
        const uchar* chunk = data + offset;
        const qsizetype size = qFromLittleEndian<quint32>(chunk + 4);
        // Clamps the declared size to what is left, so a data chunk claiming more than the file
        // holds yields only the bytes actually present.
        const qsizetype available = std::min<qsizetype>(size, bytes.size() - offset - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
            formatTag = qFromLittleEndian<quint16>(chunk + 8);
            wav.channelCount = qFromLittleEndian<quint16>(chunk + 10);
            wav.sampleRate = qFromLittleEndian<quint32>(chunk + 12);
            bits = qFromLittleEndian<quint16>(chunk + 22);
            if (formatTag == 0xFFFE && available >= 26) // WAVE_FORMAT_EXTENSIBLE: the sub-format's tag
                formatTag = qFromLittleEndian<quint16>(chunk + 32);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            payload = chunk + 8;
            payloadSize = available; // espeak-ng leaves the size open when streaming
        }
        // Chunks are padded to even length. The declared size, not the clamped one, advances the
        // offset, so an oversized chunk ends the walk.
        offset += 8 + size + (size & 1);
    }
    // A missing format chunk leaves channelCount and sampleRate at zero, so it is refused here
    // too.
    if (!payload || wav.channelCount <= 0 || wav.sampleRate <= 0) {
        fail(error, QStringLiteral("no format or no data"));
        return std::nullopt;
    }

    const bool pcm16 = formatTag == 1 && bits == 16;
    const bool pcm32 = formatTag == 1 && bits == 32;
    const bool float32 = formatTag == 3 && bits == 32;
    if (!pcm16 && !pcm32 && !float32) {
        fail(error, QStringLiteral("unsupported sample format %1/%2 bits").arg(formatTag).arg(bits));
        return std::nullopt;
    }
    const int width = bits / 8;
    // Rounds down to whole frames: 10 bytes of 16-bit stereo give 5 samples, trimmed to 4.
    const qsizetype count = payloadSize / width / wav.channelCount * wav.channelCount;
    wav.samples.resize(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        const uchar* sample = payload + i * width;
        if (pcm16)
            wav.samples[size_t(i)] = float(qFromLittleEndian<qint16>(sample)) / 32768.0f;
        else if (pcm32)
            wav.samples[size_t(i)] = float(double(qFromLittleEndian<qint32>(sample)) / 2147483648.0);
        else
            wav.samples[size_t(i)] = qFromLittleEndian<float>(sample);
    }
    return wav;
}

bool WavFile::write(const QString& path, const WavFile& wav)
{
    if (wav.channelCount <= 0 || wav.sampleRate <= 0)
        return false;
    const quint32 dataSize = quint32(wav.samples.size() * 2);
    QByteArray bytes(44 + qsizetype(dataSize), Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    std::memcpy(out, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
    qToLittleEndian<quint32>(36 + dataSize, out + 4);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, out + 16);
    qToLittleEndian<quint16>(1, out + 20);
    qToLittleEndian<quint16>(quint16(wav.channelCount), out + 22);
    qToLittleEndian<quint32>(quint32(wav.sampleRate), out + 24);
    // Byte rate and block align follow from 2-byte samples: 16 kHz mono gives 32000 bytes a second
    // and 2-byte blocks.
    qToLittleEndian<quint32>(quint32(wav.sampleRate) * quint32(wav.channelCount) * 2, out + 28);
    qToLittleEndian<quint16>(quint16(wav.channelCount * 2), out + 32);
    qToLittleEndian<quint16>(16, out + 34);
    std::memcpy(out + 36, "data", 4);
    qToLittleEndian<quint32>(dataSize, out + 40);
    for (size_t i = 0; i < wav.samples.size(); ++i) {
        const float clipped = std::clamp(wav.samples[i], -1.0f, 1.0f);
        // Scaling by 32768 lets +1.0 round to 32768, so a second clamp caps it at 32767.
        const auto value = qint16(std::clamp(std::lround(clipped * 32768.0f), -32768L, 32767L));
        qToLittleEndian<qint16>(value, out + 44 + i * 2);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
