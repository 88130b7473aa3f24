/*
 * Loads end-phrase benchmark cases from disk. caseFiles lists the WAV names in a folder, and read
 * loads one file within a size cap. pcmOfWav walks the RIFF chunks to extract the 16-bit mono
 * samples, and speechEndOf takes the speech end from the JSON file with the same base name. Each
 * failure becomes a Skipped with a short reason string rather than an exception, so a run can log
 * the case and go on.
 */
#include "Pelmor_Voice/WakeBenchmarkCase.h"

#include "Platform/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

// Little-endian read at a byte offset with no bounds check; each caller first makes sure the bytes
// are there.
quint32 u32At(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 u16At(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

WakeBenchmarkCase::Skipped skipped(const char* reason)
{
    return WakeBenchmarkCase::Skipped { QString::fromLatin1(reason) };
}

} // namespace

QStringList WakeBenchmarkCase::caseFiles(const QString& folder)
{
    QStringList names;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // The length check leaves out a file named just ".wav", whose name has only 4 characters.
        if (entry.suffix() == QStringLiteral("wav") && entry.fileName().size() > 4)
            names.append(entry.fileName());
    }
    // By file name, byte for byte, whatever the locale.
    std::sort(names.begin(), names.end());
    return names;
}

std::variant<WakeBenchmarkCase, WakeBenchmarkCase::Skipped> WakeBenchmarkCase::read(const QString& path)
{
    // A file over maxFileBytes is skipped as too_large; any other failed read is skipped as
    // unreadable.
    const PrivateFiles::ReadResult file = PrivateFiles::readUpTo(path, maxFileBytes);
    if (!file.isRead())
        return file.status == PrivateFiles::ReadResult::Status::TooLarge ? skipped("too_large") : skipped("unreadable");
    std::variant<QByteArray, Skipped> samples = pcmOfWav(file.bytes);
    if (const Skipped* why = std::get_if<Skipped>(&samples))
        return *why;

    const QFileInfo info(path);
    // The side file is in the same folder and has the complete base name plus .json; for example,
    // case.01.wav pairs with case.01.json. It is capped at 1 MiB, and a missing or unreadable one
    // gives a speech end of 0.
    const QString side = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".json");
    const PrivateFiles::ReadResult sideFile = PrivateFiles::readUpTo(side, 1024 * 1024);
    WakeBenchmarkCase result;
    result.fileName = info.fileName();
    result.pcm = std::get<QByteArray>(std::move(samples));
    result.speechEnd = speechEndOf(sideFile.isRead() ? std::optional<QByteArray>(sideFile.bytes) : std::nullopt);
    return result;
}

std::variant<QByteArray, WakeBenchmarkCase::Skipped> WakeBenchmarkCase::pcmOfWav(const QByteArray& bytes)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return skipped("not_wav");
    bool formatOK = false;
    bool sawFormat = false;
    // Chunks start right after the 12-byte RIFF header.
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        // Read unsigned and widened to 64 bits, so a large declared size cannot turn negative in
        // the position arithmetic.
        const qint64 size = u32At(bytes, at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > bytes.size())
                return skipped("bad_format_chunk");
            sawFormat = true;
            const quint16 format = u16At(bytes, body);
            const quint16 channels = u16At(bytes, body + 2);
            const quint32 rate = u32At(bytes, body + 4);
            const quint16 bits = u16At(bytes, body + 14);
            // WAVE_FORMAT_EXTENSIBLE names PCM in the first two bytes of its sub-format.
            const bool pcm = format == 1
                || (format == 0xFFFE && size >= 40 && body + 26 <= bytes.size() && u16At(bytes, body + 24) == 1);
            // A later fmt chunk replaces an earlier one's verdict; the data chunk is judged by
            // whichever fmt chunk came last before it.
            formatOK = pcm && channels == 1 && rate == quint32(sampleRate) && bits == 16;
        } else if (id == "data") {
            if (!sawFormat)
                return skipped("no_format_chunk");
            if (!formatOK)
                return skipped("not_pcm16_mono_24k");
            // Example: a declared size of 1000 with only 801 bytes left keeps 801, then trims to
            // 800.
            const qint64 available = std::min<qint64>(size, bytes.size() - body);
            // Whole samples only.
            return bytes.mid(body, available - available % 2);
        }
        // Chunks are padded to an even length.
        at = body + size + (size % 2);
    }
    // Reached when fewer than 8 bytes remain for another chunk header and no data chunk has ended
    // the walk.
    return skipped(sawFormat ? "no_data_chunk" : "no_format_chunk");
}

double WakeBenchmarkCase::speechEndOf(const std::optional<QByteArray>& sideFile)
{
    if (!sideFile)
        return 0;
    const QJsonDocument document = QJsonDocument::fromJson(*sideFile);
    if (!document.isObject())
        return 0;
    const QJsonValue value = document.object().value(QStringLiteral("speech_end"));
    if (!value.isDouble())
        return 0;
    const double seconds = value.toDouble();
    // NaN, infinities and negative values all become 0, the same as a missing or non-numeric
    // value.
    return std::isfinite(seconds) && seconds >= 0 ? seconds : 0;
}
