/*
 * Moves meeting audio between files and the engine's mono rate. It lists a capture folder's chunks
 * from their JSON sidecars and adopts audio files that have no sidecar. It decodes files to the
 * engine rate under a length limit, lays one source's chunks out on a single timeline, encodes a
 * track to AAC, and cuts an imported file into chunk files. Every decoding path goes through
 * `decodeAtEngineRate`, which resamples only when the file's rate differs. Each caller checks the
 * sample limit as the buffer grows, so an overlong file stops partway instead of being decoded
 * whole.
 */
#include "LocalMeetingEngine/MeetingAudioFiles.h"

#include "LocalMeetingEngine/AudioFileDecoder.h"
#include "LocalMeetingEngine/AudioFileWriter.h"
#include "LocalMeetingEngine/ChunkWriter.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingLog.h"
#include "LocalMeetingEngine/MonoResampler.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace {

// Kept audio is encoded in blocks of 30 seconds.
constexpr qint64 exportBlockSamples = 480000;

QString inFolder(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

[[noreturn]] void throwKind(MeetingEngineError::Kind kind)
{
    throw MeetingEngineError(kind);
}

// The sort is stable, so chunks with equal starts keep their listing order, and sidecar chunks
// stay ahead of adopted ones.
void stableSortByStart(std::vector<MeetingChunk>& chunks)
{
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const MeetingChunk& a, const MeetingChunk& b) { return a.startSeconds < b.startSeconds; });
}

// The source named at the end of a chunk file's name ("…-system"), microphone first.
std::optional<MeetingAudioSource> sourceOfChunkName(const QString& nameWithoutExtension)
{
    // The first source whose "-name" suffix matches wins, in the order of
    // `allMeetingAudioSources()`.
    for (MeetingAudioSource source : allMeetingAudioSources()) {
        if (nameWithoutExtension.endsWith(QLatin1Char('-') + rawValue(source)))
            return source;
    }
    return std::nullopt;
}

// Decodes `decoder` to the engine's rate into `out`, handing each converted piece to
// `take`, which may throw to stop.
template<typename Take>
void decodeAtEngineRate(AudioFileDecoder& decoder, std::vector<float>& out, Take take)
{
    // A resampler is made only when the file's rate differs from the engine's; otherwise blocks
    // are copied as they are.
    std::optional<MonoResampler> resampler;
    if (decoder.sampleRate() != MeetingAudioFiles::sampleRate)
        resampler.emplace(double(decoder.sampleRate()), double(MeetingAudioFiles::sampleRate));
    std::vector<float> block;
    // `take` runs after every block, so the caller can check the growing buffer and throw before
    // the rest of the file is decoded.
    while (decoder.read(block)) {
        if (resampler)
            resampler->process(block.data(), qint64(block.size()), out);
        else
            out.insert(out.end(), block.begin(), block.end());
        block.clear();
        take();
    }
    // `finish` flushes the samples the resampler still holds, and `take` runs once more so those
    // last samples are checked as well.
    if (resampler)
        resampler->finish(out);
    take();
}

} // namespace

MeetingAudioFiles::MeetingAudioFiles(MeetingFileSystem& files, double maximumSeconds)
    : m_files(files)
    , m_maximumSamples(qint64(std::max(0.0, maximumSeconds) * sampleRate))
{
}

std::vector<MeetingChunk> MeetingAudioFiles::loadSessionChunks(const QString& captureFolder) const
{
    // First pass: a sidecar's name is its audio file's name plus ".json". A chunk is kept only
    // when its sidecar can be read and parsed and its audio file exists.
    const QStringList names = m_files.listFolder(captureFolder);
    std::vector<MeetingChunk> chunks;
    QSet<QString> seen;

    const QString sidecarEnding = MeetingFolders::sidecarFileName(QStringLiteral(".caf"));
    for (const QString& name : names) {
        if (!name.endsWith(sidecarEnding))
            continue;
        const QString audioName = name.chopped(5); // without ".json"
        MeetingChunk chunk;
        try {
            const std::optional<QByteArray> bytes = m_files.readFile(inFolder(captureFolder, name), MeetingFileSystem::maxRecordBytes);
            if (!bytes)
                continue;
            chunk = MeetingChunk::fromSidecar(*bytes);
        } catch (const std::exception&) {
            continue; // unreadable or damaged: its audio file may still be adopted below
        }
        const QString audioPath = inFolder(captureFolder, audioName);
        if (!m_files.exists(audioPath))
            continue;
        // The folder may have moved since the sidecar was written: the file is the one here.
        chunk.url = QUrl::fromLocalFile(audioPath);
        // Remembered so that the second pass does not adopt the same audio file again.
        seen.insert(audioName);
        chunks.push_back(std::move(chunk));
    }

    // Second pass, in sorted name order so the outcome repeats: each ".caf" file no sidecar
    // claimed is adopted when its name ends with a source and it decodes to at least one frame.
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (const QString& name : sorted) {
        if (!name.endsWith(QLatin1String(".caf")) || seen.contains(name))
            continue;
        const std::optional<MeetingAudioSource> source = sourceOfChunkName(name.chopped(4));
        if (!source)
            continue;
        const QString audioPath = inFolder(captureFolder, name);
        qint64 frames = 0;
        int fileRate = 0;
        try {
            AudioFileDecoder decoder(audioPath);
            fileRate = decoder.sampleRate();
            frames = decoder.countRemainingFrames();
        } catch (const std::exception&) {
            continue;
        }
        if (frames < 1)
            continue;

        // An adopted chunk starts where the latest chunk of its source ends. For example,
        // microphone chunks at 0–30 s and 30–60 s place it at 60 s; with none it starts at 0.
        // Chunks adopted earlier in this pass are in `chunks` too, so several orphans of one
        // source line up end to end.
        double start = 0;
        for (const MeetingChunk& known : chunks) {
            if (known.source == *source)
                start = std::max(start, known.startSeconds + known.durationSeconds);
        }
        MeetingChunk adopted;
        adopted.id = QUuid::createUuid();
        adopted.source = *source;
        adopted.startSeconds = start;
        // The duration uses the file's own rate, not the engine rate, because the frames were
        // counted at that rate.
        adopted.durationSeconds = double(frames) / double(fileRate);
        adopted.url = QUrl::fromLocalFile(audioPath);
        adopted.rms = 1.0f; // unknown without reading: never taken for silence
        chunks.push_back(std::move(adopted));
    }

    stableSortByStart(chunks);
    return chunks;
}

std::function<std::vector<MeetingChunk>(const QString&)> MeetingAudioFiles::sessionChunkLoader(MeetingFileSystem& files)
{
    // The lambda keeps a reference to `files`, which must outlive it. A folder that cannot be
    // listed is logged and yields no chunks; any other exception passes through.
    return [&files](const QString& captureFolder) -> std::vector<MeetingChunk> {
        try {
            return MeetingAudioFiles(files).loadSessionChunks(captureFolder);
        } catch (const MeetingFileError& error) {
            MeetingLog::meetings().error(QStringLiteral("meeting_chunks_unlisted"),
                                         {{QStringLiteral("folder"), QFileInfo(captureFolder).fileName()},
                                          {QStringLiteral("errno"), error.posixCode()}});
            return {};
        }
    };
}

std::vector<float> MeetingAudioFiles::readAudioFileSamples(const QString& path) const
{
    AudioFileDecoder decoder(path);
    std::vector<float> samples;
    // The announced length only sizes the first reservation, and only within the limit.
    if (const std::optional<double> seconds = decoder.announcedSeconds();
        seconds && std::isfinite(*seconds) && *seconds * sampleRate < double(m_maximumSamples))
        samples.reserve(size_t(*seconds * sampleRate) + 1024);
    // Throws fileTooLong as soon as the decoded length exceeds the limit. The check runs after
    // each block and once after the final flush.
    const auto checkLength = [&] {
        if (qint64(samples.size()) > m_maximumSamples)
            throwKind(MeetingEngineError::Kind::fileTooLong);
    };
    decodeAtEngineRate(decoder, samples, checkLength);
    return samples;
}

MeetingAudioFiles::SourceTrack MeetingAudioFiles::buildSourceTrack(const std::vector<MeetingChunk>& chunks,
                                                                   MeetingAudioSource source) const
{
    // Takes only this source's chunks, ordered by start; the stable sort keeps equal starts in
    // input order.
    std::vector<const MeetingChunk*> own;
    for (const MeetingChunk& chunk : chunks) {
        if (chunk.source == source)
            own.push_back(&chunk);
    }
    std::stable_sort(own.begin(), own.end(),
                     [](const MeetingChunk* a, const MeetingChunk* b) { return a->startSeconds < b->startSeconds; });

    SourceTrack track;
    if (own.empty())
        return track;
    // The track is expected to end where the last chunk ends. The reservation is capped at the
    // limit, and an end that is not finite or not positive reserves nothing.
    const double plannedSeconds = own.back()->startSeconds + own.back()->durationSeconds;
    if (std::isfinite(plannedSeconds) && plannedSeconds > 0)
        track.samples.reserve(size_t(std::min(plannedSeconds * sampleRate + 1, double(m_maximumSamples))));

    for (const MeetingChunk* chunk : own) {
        // Sidecar times size the silence below: beyond the limit the chunk is left out
        // instead of the track growing without bound.
        const double startSample = chunk->startSeconds * sampleRate;
        // A start beyond the limit, a start that is not finite, or a URL that is not a local file
        // counts as unreadable. The chunk is skipped without being opened.
        if (!std::isfinite(startSample) || startSample > double(m_maximumSamples) || !chunk->url.isLocalFile()) {
            ++track.unreadableChunks;
            continue;
        }
        std::vector<float> samples;
        try {
            samples = readAudioFileSamples(chunk->url.toLocalFile());
        } catch (const std::exception&) {
            ++track.unreadableChunks;
            continue;
        }
        if (samples.empty()) {
            ++track.unreadableChunks;
            continue;
        }

        const qint64 offset = std::llround(startSample); // halves away from zero
        const qint64 end = qint64(track.samples.size());
        // If the chunk starts more than closedGapSamples past the track's end, it is placed at its
        // own offset and the gap becomes silence. Otherwise it is appended at the current end. For
        // example, with the track at 48000 samples and a chunk due at 48100, a gap of 100 larger
        // than closedGapSamples is filled with silence; a smaller gap is closed. An offset before
        // the end is also appended at the end.
        const qint64 placedAt = offset - end > closedGapSamples ? offset : end;
        // A chunk that would push the track past the limit is logged, counted as unreadable and
        // skipped whole, and the loop goes on with the next chunk.
        if (placedAt + qint64(samples.size()) > m_maximumSamples) {
            MeetingLog::meetings().error(QStringLiteral("meeting_track_too_long"),
                                         {{QStringLiteral("source"), rawValue(source)},
                                          {QStringLiteral("start_s"), chunk->startSeconds}});
            ++track.unreadableChunks;
            continue;
        }
        // A longer gap becomes silence; a short one is closed, and overlapping audio follows on.
        track.samples.resize(size_t(placedAt), 0.0f);
        track.samples.insert(track.samples.end(), samples.begin(), samples.end());
    }
    return track;
}

void MeetingAudioFiles::exportCompressedAudio(const std::vector<float>& track, const QString& destination) const
{
    // Written beside the destination and moved over it once complete, so an earlier file is
    // replaced only by a whole one.
    const QFileInfo target(destination);
    // The partial file sits hidden beside the destination behind a leading dot. The random hex
    // suffix gives each export its own partial name.
    const QString partial = inFolder(target.absolutePath(),
                                     QLatin1Char('.') + target.fileName() + QStringLiteral(".partial-")
                                         + QString::number(QRandomGenerator::system()->generate64(), 16));
    try {
        {
            const std::unique_ptr<AudioFileWriter> file = AudioFileWriter::createAac(partial, sampleRate, keptAudioBitRate, track.empty());
            // Encoded in blocks of exportBlockSamples; the last block holds only the remainder.
            for (qint64 offset = 0; offset < qint64(track.size()); offset += exportBlockSamples)
                file->writeSamples(track.data() + offset, std::min(exportBlockSamples, qint64(track.size()) - offset));
            file->finish();
        }
        // The writer's scope closes before this rename, so the encoded file is finished and
        // released before it replaces the destination.
        m_files.rename(partial, destination);
    } catch (...) {
        // Any failure, the rename's included, removes the partial file and rethrows the original
        // exception.
        QFile::remove(partial);
        throw;
    }
}

double MeetingAudioFiles::importAudioFileAsChunks(const QString& audioFile, const QString& captureFolder,
                                                  MeetingAudioSource source, double chunkSeconds) const
{
    const double chunkFramesExact = chunkSeconds * sampleRate;
    // A chunk length below one frame, infinite or NaN, or longer than the whole limit is refused
    // before the file is opened.
    if (!std::isfinite(chunkFramesExact) || chunkFramesExact < 1 || chunkFramesExact > double(m_maximumSamples) + 1)
        throw std::invalid_argument("a chunk must hold at least one frame");
    // Truncates toward zero, so a fractional frame count rounds down.
    const qint64 chunkFrames = qint64(chunkFramesExact);

    AudioFileDecoder decoder(audioFile);
    // An announced length over the limit fails before decoding starts. A file that announces
    // nothing or less is still checked block by block as it decodes.
    if (const std::optional<double> seconds = decoder.announcedSeconds();
        seconds && *seconds * sampleRate > double(m_maximumSamples))
        throwKind(MeetingEngineError::Kind::fileTooLong);

    std::vector<float> pending;
    pending.reserve(size_t(chunkFrames) + 4096);
    qint64 written = 0;
    const auto writeChunk = [&](qint64 frames) {
        // Each chunk file starts at the frames written so far divided by the rate, so the chunks
        // lie end to end from 0.
        ChunkWriter writer(source, captureFolder, MeetingPcmFormat::engineFormat(), double(written) / sampleRate,
                           std::nullopt, m_files);
        writer.append(MeetingPcmBuffer::monoFloat(pending.data(), frames), std::nullopt);
        writer.finish();
        written += frames;
        // Erasing only the frames just written keeps the remainder at the front for the next
        // chunk.
        pending.erase(pending.begin(), pending.begin() + frames);
    };
    const auto writeWholeChunks = [&] {
        // The running total of written plus pending frames is checked after each block, so a file
        // longer than announced still stops with fileTooLong.
        if (written + qint64(pending.size()) > m_maximumSamples)
            throwKind(MeetingEngineError::Kind::fileTooLong);
        // For example, with chunkFrames 100 and 250 frames pending, two chunks are written and 50
        // frames wait for more audio or for the final short chunk.
        while (qint64(pending.size()) >= chunkFrames)
            writeChunk(chunkFrames);
    };
    decodeAtEngineRate(decoder, pending, writeWholeChunks);
    if (!pending.empty())
        writeChunk(qint64(pending.size()));
    // A file that decodes to no samples writes no chunk and is refused as invalidFile.
    if (written == 0)
        throwKind(MeetingEngineError::Kind::invalidFile);
    // Returns the imported length in seconds at the engine rate, which is also where the next
    // chunk would have started.
    return double(written) / sampleRate;
}
