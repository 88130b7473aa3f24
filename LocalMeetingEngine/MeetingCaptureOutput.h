#pragma once

#include "LocalMeetingEngine/ChunkWriter.h"
#include "LocalMeetingEngine/MeetingAudioSource.h"
#include "LocalMeetingEngine/MeetingCapturing.h"
#include "LocalMeetingEngine/MeetingChunkStream.h"
#include "Platform/SystemAudioCapture.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <memory>
#include <optional>

class Clock;

// The capture thread's side of a meeting capture: turns the buffers of both sources into
// chunk files, offers finished chunks to the chunk stream, and watches for a source that
// falls silent. Every call runs on the capture thread, so nothing here takes a lock; the
// stream hands chunks to the consumer without ever waiting for it.
class MeetingCaptureOutput : public std::enable_shared_from_this<MeetingCaptureOutput> {
public:
    struct Timing {
        double chunkSeconds = 20.0;    // a chunk closes once it holds this much audio
        double watchdogInterval = 5.0; // between stall checks
        double stallLimit = 20.0;      // a source silent for longer stalls the capture
    };

    // `audio`'s host clock and `clock`'s wall clock at construction are the origin of buffer
    // timestamps and of the chunks' dates.
    MeetingCaptureOutput(SystemAudioCapture& audio, const Clock& clock, QString directory,
                         std::shared_ptr<MeetingChunkStream> stream, MeetingCapturing::FailureHandler onFailure,
                         double startOffset, Timing timing);

    void handle(const SystemAudioCapture::Buffer& buffer);
    // The sound server ended the capture.
    void handleInterruption(SystemAudioCapture::Interruption why, const QString& detail);
    // Ends the capture with `error`, once: the failure handler first, then the open chunks
    // are delivered and the stream ends with the error.
    void fail(const MeetingEngineError& error);
    // Closes and delivers every open chunk and ends the stream normally.
    void finishWriters();
    void startWatchdog();

private:
    struct OpenChunk {
        std::unique_ptr<ChunkWriter> writer;
        quint32 device = 0;
    };

    // The capture stream code an interruption stands for.
    static qint64 interruptionCode(SystemAudioCapture::Interruption why);
    void closeWriter(MeetingAudioSource source, bool yield);
    void checkForStalls(double since);
    void cancelWatchdog();

    SystemAudioCapture& m_audio;
    const Clock& m_clock;
    QString m_directory;
    std::shared_ptr<MeetingChunkStream> m_stream;
    MeetingCapturing::FailureHandler m_onFailure;
    double m_startOffset;
    Timing m_timing;
    std::optional<SystemAudioCapture::TimerId> m_watchdog;
    std::map<MeetingAudioSource, double> m_lastBuffer;
    double m_hostStart;
    QDateTime m_wallStart;
    std::map<MeetingAudioSource, OpenChunk> m_writers;
    bool m_accepting = true;
};
