/*
 * Writes one capture chunk. The constructor picks a fresh UUID, derives the file path from it and
 * the source, and opens a CAF writer. Each `append` checks the buffer against the opening format,
 * writes it (planar channels are interleaved through a reused scratch array) and adds its frames
 * and squared samples to running totals. `finish` closes the audio file, turns the totals into
 * duration and level, and writes the sidecar through the injected file system, so the level never
 * needs the audio read back.
 */
#include "LocalMeetingEngine/ChunkWriter.h"

#include "LocalMeetingEngine/AudioFileWriter.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFolders.h"

#include <QUrl>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Sums the squares of `count` samples of type Sample from the run's bytes after multiplying each
// by `scale`. memcpy reads each sample without assuming the bytes are aligned for Sample. Example:
// an int16 sample of 16384 with scale 1/32768 becomes 0.5 and adds 0.25.
template<typename Sample>
double squaresOfRun(const QByteArray& run, qint64 count, double scale)
{
    double sum = 0;
    const char* bytes = run.constData();
    for (qint64 i = 0; i < count; ++i) {
        Sample sample;
        std::memcpy(&sample, bytes + i * qint64(sizeof(Sample)), sizeof sample);
        const double value = double(sample) * scale;
        sum += value * value;
    }
    return sum;
}

} // namespace

// `m_path` is built from `m_id`, which the class declares before `m_path` and so initialises
// first. Reordering those members would build the file name from an id not yet made.
ChunkWriter::ChunkWriter(MeetingAudioSource source, const QString& captureFolder, const MeetingPcmFormat& format,
                         double startSeconds, std::optional<QDateTime> recordedAt, MeetingFileSystem& files)
    : m_id(QUuid::createUuid())
    , m_source(source)
    , m_startSeconds(startSeconds)
    , m_format(format)
    , m_path(captureFolder + QLatin1Char('/') + MeetingFolders::chunkFileName(m_id, source))
    , m_recordedAt(std::move(recordedAt))
    , m_files(files)
{
    // If the writer cannot be created this throws out of the constructor, so no ChunkWriter exists
    // to append to or finish.
    m_file = AudioFileWriter::createCaf(m_path, m_format);
}

// Defined here, where AudioFileWriter is a complete type, so the unique_ptr can destroy it. An
// unfinished writer completes its file in its own destructor.
ChunkWriter::~ChunkWriter() = default;

void ChunkWriter::append(const MeetingPcmBuffer& buffer, std::optional<QDateTime> endedAt)
{
    if (m_finished)
        throw std::logic_error("a chunk writer takes no audio after finish");
    m_endedAt = std::move(endedAt);
    // Checked before anything is written, so a rejected buffer leaves the file and the totals
    // untouched.
    if (!(buffer.format == m_format) || !buffer.isWellFormed())
        throw MeetingEngineError(MeetingEngineError::Kind::audioFormat);
    // An empty buffer writes nothing and leaves the totals as they were, but its `endedAt` has
    // already been taken.
    if (buffer.frameLength == 0)
        return;

    const qint64 channels = m_format.channelCount;
    const qint64 bytesPerSample = m_format.bytesPerSample();
    // Interleaved data, or a single channel, is already laid out as file frames, so the first data
    // array goes straight to the file.
    if (m_format.interleaved || channels == 1) {
        m_file->writePcm(buffer.channelData.front().constData(), buffer.frameLength);
    } else {
        // A file frame holds every channel in turn.
        m_interleaved.resize(buffer.frameLength * channels * bytesPerSample);
        char* target = m_interleaved.data();
        for (qint64 frame = 0; frame < buffer.frameLength; ++frame) {
            for (qint64 channel = 0; channel < channels; ++channel) {
                // Example: with 2 channels of 2-byte samples, frame 3 of channel 1 lands at byte
                // (3*2+1)*2 = 14.
                std::memcpy(target + (frame * channels + channel) * bytesPerSample,
                            buffer.channelData[size_t(channel)].constData() + frame * bytesPerSample, size_t(bytesPerSample));
            }
        }
        m_file->writePcm(m_interleaved.constData(), buffer.frameLength);
    }

    // Samples count every channel: 480 stereo frames give 960 samples.
    const qint64 samples = channels * buffer.frameLength;
    // The totals change only after `writePcm` has returned, so a write that throws leaves them
    // unchanged.
    m_frames += buffer.frameLength;
    m_squares += sumOfSquares(buffer, samples);
    m_count += samples;
}

MeetingChunk ChunkWriter::finish()
{
    if (m_finished)
        throw std::logic_error("a chunk writer finishes once");
    // Marked finished before anything can throw: a second call after a failed finish throws
    // logic_error instead of touching the moved-out writer.
    m_finished = true;
    // Moving the writer out leaves `m_file` empty even if `finish` throws; the local pointer still
    // destroys it on the way out.
    const std::unique_ptr<AudioFileWriter> file = std::move(m_file);
    file->finish();

    MeetingChunk chunk;
    chunk.id = m_id;
    chunk.source = m_source;
    chunk.startSeconds = m_startSeconds;
    // Example: 960000 frames at 48000 Hz give 20 seconds.
    chunk.durationSeconds = double(m_frames) / m_format.sampleRate;
    chunk.url = QUrl::fromLocalFile(m_path);
    chunk.rms = rootMeanSquare(m_squares, m_count);
    chunk.recordedAt = m_recordedAt;
    chunk.endedAt = m_endedAt;
    // The sidecar is written only after the audio file is complete; if this throws, no chunk is
    // returned and the audio file stays without a sidecar.
    m_files.writePrivateFile(chunk.sidecarBytes(), MeetingFolders::sidecarFileName(m_path));
    return chunk;
}

float ChunkWriter::rootMeanSquare(double squares, qint64 count)
{
    // Example: squares summing to 2.5 over 10 samples give sqrt(0.25) = 0.5.
    return count > 0 ? float(std::sqrt(squares / double(count))) : 0.0f;
}

double ChunkWriter::sumOfSquares(const MeetingPcmBuffer& buffer, qint64 sampleCount)
{
    double scale = 1.0;
    switch (buffer.format.sampleType) {
    case MeetingPcmFormat::SampleType::float32:
        break;
    case MeetingPcmFormat::SampleType::int16:
        scale = 1.0 / 32768.0;
        break;
    case MeetingPcmFormat::SampleType::int32:
        // Neither float nor 16-bit data: counted, but adds no energy.
        return 0;
    }
    // Only float32 and int16 reach here, because the int32 case has already returned.
    const auto squares = [&](const QByteArray& run, qint64 count) {
        return buffer.format.sampleType == MeetingPcmFormat::SampleType::float32 ? squaresOfRun<float>(run, count, scale)
                                                                                 : squaresOfRun<qint16>(run, count, scale);
    };
    // Interleaved data keeps all `sampleCount` samples in one run.
    if (buffer.format.interleaved)
        return squares(buffer.channelData.front(), sampleCount);
    // Planar data keeps one run per channel, each of `frameLength` samples.
    double sum = 0;
    for (const QByteArray& run : buffer.channelData)
        sum += squares(run, buffer.frameLength);
    return sum;
}
