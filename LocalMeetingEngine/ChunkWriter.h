#pragma once

#include "LocalMeetingEngine/MeetingAudioSource.h"
#include "LocalMeetingEngine/MeetingChunk.h"
#include "LocalMeetingEngine/MeetingFileSystem.h"
#include "LocalMeetingEngine/MeetingPcmBuffer.h"
#include "LocalMeetingEngine/MeetingPcmFormat.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class AudioFileWriter;

// Owns one chunk while it is written: its audio file "<UUID>-<source>.caf" (linear PCM in
// the format of the buffer that opened it, 0600) in the capture folder, and a running
// energy sum from which the chunk's level comes without reading the audio again. `finish`
// completes the file and writes the sidecar "<UUID>-<source>.caf.json" with the chunk's
// record.
//
// Every appended buffer reaches the file before `append` returns, and the file's header
// says "size unknown" until `finish`: a process that dies mid-chunk leaves an audio file
// without a sidecar that the capture folder's reader adopts with every frame written.
//
// Blocking file work: used on the capture's own thread, never the main thread.
class ChunkWriter {
public:
    // Creates the audio file. Throws MeetingFileError when it cannot be created (a file
    // already created stays), and MeetingEngineError(audioFormat) for a format no chunk file
    // can hold.
    ChunkWriter(MeetingAudioSource source, const QString& captureFolder, const MeetingPcmFormat& format,
                double startSeconds, std::optional<QDateTime> recordedAt,
                MeetingFileSystem& files = MeetingFileSystem::standard());
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Writes one buffer in the writer's format and takes `endedAt` as the chunk's end (an
    // absent value clears an earlier one). A buffer in another format or with missing data
    // throws MeetingEngineError(audioFormat); a write failure throws MeetingFileError. Either
    // way the counters stay as they were.
    void append(const MeetingPcmBuffer& buffer, std::optional<QDateTime> endedAt);

    // Completes the audio file, writes the sidecar and answers the chunk. A failure is
    // thrown (MeetingFileError, RecordCodingError); the audio file then stays without a
    // sidecar. At most once.
    MeetingChunk finish();

    const QUuid& id() const { return m_id; }
    MeetingAudioSource source() const { return m_source; }
    double startSeconds() const { return m_startSeconds; }
    const MeetingPcmFormat& format() const { return m_format; }
    const QString& path() const { return m_path; }
    qint64 frames() const { return m_frames; }
    // Seconds of audio written so far: the capture closes a chunk at 20.
    double writtenSeconds() const { return double(m_frames) / m_format.sampleRate; }
    const std::optional<QDateTime>& recordedAt() const { return m_recordedAt; }
    const std::optional<QDateTime>& endedAt() const { return m_endedAt; }

    // Root mean square of `count` samples whose squares sum to `squares` (full scale 1.0);
    // 0 without samples.
    static float rootMeanSquare(double squares, qint64 count);

private:
    // The buffer's sum of squares (16-bit samples scaled so full scale is 1.0; samples of
    // another type add nothing).
    static double sumOfSquares(const MeetingPcmBuffer& buffer, qint64 sampleCount);

    QUuid m_id;
    MeetingAudioSource m_source;
    double m_startSeconds;
    MeetingPcmFormat m_format;
    QString m_path;
    std::unique_ptr<AudioFileWriter> m_file; // absent after finish
    qint64 m_frames = 0;
    double m_squares = 0;
    qint64 m_count = 0;
    std::optional<QDateTime> m_recordedAt;
    std::optional<QDateTime> m_endedAt;
    MeetingFileSystem& m_files;
    bool m_finished = false;
    QByteArray m_interleaved; // reused to interleave per-channel buffers
};
