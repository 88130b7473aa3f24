/*
 * Capture buffers arrive through handle, are described as PCM and appended to one ChunkWriter per
 * source, held in m_writers with the device that opened it. A writer is closed and its chunk
 * offered to the stream once it holds chunkSeconds of audio, or sooner when the source's format or
 * device changes. fail and finishWriters both close whatever is still open and end the stream,
 * with an error or normally; m_accepting makes ending happen once and turns away every later
 * buffer. startWatchdog schedules repeated checks of m_lastBuffer so that a source falling silent
 * ends the capture.
 */
#include "LocalMeetingEngine/MeetingCaptureOutput.h"

#include "LocalMeetingEngine/CaptureStreamError.h"
#include "LocalMeetingEngine/MeetingLog.h"
#include "Platform/Clock.h"

#include <cmath>
#include <vector>

namespace {

// Every source other than the microphone is treated as system audio.
MeetingAudioSource meetingSource(SystemAudioCapture::Source source)
{
    return source == SystemAudioCapture::Source::microphone ? MeetingAudioSource::microphone : MeetingAudioSource::system;
}

// Gives nothing for an unknown sample type, a sample rate that is not greater than zero, or fewer
// than one channel; a usable format is always marked interleaved.
std::optional<MeetingPcmFormat> pcmFormat(const SystemAudioCapture::Format& format)
{
    MeetingPcmFormat pcm;
    switch (format.sampleType) {
    case SystemAudioCapture::Format::SampleType::float32:
        pcm.sampleType = MeetingPcmFormat::SampleType::float32;
        break;
    case SystemAudioCapture::Format::SampleType::int16:
        pcm.sampleType = MeetingPcmFormat::SampleType::int16;
        break;
    case SystemAudioCapture::Format::SampleType::other:
        return std::nullopt;
    }
    pcm.sampleRate = format.sampleRate;
    pcm.channelCount = format.channelCount;
    pcm.interleaved = true;
    if (!(format.sampleRate > 0) || format.channelCount < 1)
        return std::nullopt;
    return pcm;
}

// A non-finite offset or one beyond 1e9 s gives no date, which keeps the value passed to llround
// within range; 1.2345 s becomes start plus 1235 ms.
std::optional<QDateTime> wallTime(const QDateTime& start, double offsetSeconds)
{
    if (!std::isfinite(offsetSeconds) || std::abs(offsetSeconds) > 1e9)
        return std::nullopt;
    return start.addMSecs(std::llround(offsetSeconds * 1000.0));
}

} // namespace

MeetingCaptureOutput::MeetingCaptureOutput(SystemAudioCapture& audio, const Clock& clock, QString directory,
                                           std::shared_ptr<MeetingChunkStream> stream,
                                           MeetingCapturing::FailureHandler onFailure, double startOffset, Timing timing)
    : m_audio(audio)
    , m_clock(clock)
    , m_directory(std::move(directory))
    , m_stream(std::move(stream))
    , m_onFailure(std::move(onFailure))
    , m_startOffset(startOffset)
    , m_timing(timing)
    , m_hostStart(audio.hostTime())
    , m_wallStart(clock.now())
{
}

qint64 MeetingCaptureOutput::interruptionCode(SystemAudioCapture::Interruption why)
{
    switch (why) {
    case SystemAudioCapture::Interruption::serverUnavailable:
        return CaptureStreamError::connectionInterrupted;
    case SystemAudioCapture::Interruption::noInput:
        return CaptureStreamError::failedToStartMicrophoneCapture;
    case SystemAudioCapture::Interruption::noOutput:
        return CaptureStreamError::failedToStartAudioCapture;
    case SystemAudioCapture::Interruption::deviceRemoved:
    case SystemAudioCapture::Interruption::streamFailed:
    case SystemAudioCapture::Interruption::none:
        break;
    }
    // Device removal, a failed stream and no stated reason all map to the generic stopped-stream
    // code.
    return CaptureStreamError::systemStoppedStream;
}

void MeetingCaptureOutput::handle(const SystemAudioCapture::Buffer& buffer)
{
    // After fail or finishWriters, buffers are ignored and no longer count for the watchdog.
    if (!m_accepting)
        return;
    const MeetingAudioSource source = meetingSource(buffer.source);
    // Even a buffer refused below is a sign of life for the watchdog.
    m_lastBuffer[source] = m_clock.uptime();

    // An unusable format ends the whole capture instead of dropping only this buffer.
    const std::optional<MeetingPcmFormat> format = pcmFormat(buffer.format);
    if (!format) {
        fail(MeetingEngineError(MeetingEngineError::Kind::audioFormat));
        return;
    }
    // An empty buffer is skipped without error, but it has already counted as a sign of life
    // above.
    if (buffer.frameCount < 1 || !buffer.data)
        return;
    // For example, 480 frames of two-channel audio at 4 bytes per sample gives 3,840 bytes.
    const qint64 bytes = buffer.frameCount * format->channelCount * format->bytesPerSample();
    const MeetingPcmBuffer pcm = MeetingPcmBuffer::interleaved(
        *format, QByteArray(static_cast<const char*>(buffer.data), qsizetype(bytes)));

    try {
        const auto open = m_writers.find(source);
        // A new format or device cannot continue the same file, so the current chunk is delivered
        // and a fresh one opens below. Delivering can fail the capture when the stream drops it,
        // hence the recheck.
        if (open != m_writers.end() && (!(open->second.writer->format() == *format) || open->second.device != buffer.device)) {
            closeWriter(source, true);
            if (!m_accepting)
                return;
        }
        const double offset = buffer.timestamp - m_hostStart;
        if (!m_writers.contains(source)) {
            // The chunk's start on the timeline: a buffer stamped earlier than the host clock
            // origin, or with a non-finite offset, is counted as starting at the origin.
            const double start = m_startOffset + (std::isfinite(offset) && offset > 0 ? offset : 0.0);
            m_writers.emplace(source, OpenChunk { std::make_unique<ChunkWriter>(source, m_directory, *format, start,
                                                                                 wallTime(m_wallStart, offset)),
                                                  buffer.device });
        }
        ChunkWriter& writer = *m_writers.at(source).writer;
        // The wall time of the buffer's end; 480 frames at 48,000 Hz adds 0.01 s to the offset.
        writer.append(pcm, wallTime(m_wallStart, offset + double(buffer.frameCount) / format->sampleRate));
        // The check comes after appending, so a chunk can exceed chunkSeconds by up to one buffer.
        if (writer.writtenSeconds() >= m_timing.chunkSeconds)
            closeWriter(source, true);
    } catch (...) {
        // An error from opening, appending or closing a writer ends the capture.
        fail(MeetingEngineError::from(std::current_exception()));
    }
}

void MeetingCaptureOutput::closeWriter(MeetingAudioSource source, bool yield)
{
    // The entry leaves the map before finish runs, so a finish that throws leaves no half-closed
    // writer behind; the unique_ptr still destroys it.
    auto node = m_writers.extract(source);
    if (node.empty())
        return;
    const std::unique_ptr<ChunkWriter> writer = std::move(node.mapped().writer);
    // With yield false the chunk's files stay written but it is not offered to the stream.
    const MeetingChunk chunk = writer->finish();
    MeetingLog::capture().notice(QStringLiteral("capture_chunk"), { { QStringLiteral("source"), rawValue(source) },
                                                                     { QStringLiteral("start"), chunk.startSeconds },
                                                                     { QStringLiteral("duration"), chunk.durationSeconds } });
    // A refused chunk keeps its files in the capture folder, where recovery finds them.
    if (yield && m_stream->yield(chunk) == MeetingChunkStream::YieldResult::dropped)
        fail(MeetingEngineError(MeetingEngineError::Kind::backlogFull));
}

void MeetingCaptureOutput::fail(const MeetingEngineError& error)
{
    if (!m_accepting)
        return;
    // Cleared first, so a nested fail, such as one from a dropped chunk while closing below,
    // returns at once.
    m_accepting = false;
    cancelWatchdog();
    if (m_onFailure)
        m_onFailure(error);
    // The sources are copied first because closeWriter erases entries from m_writers during the
    // loop.
    std::vector<MeetingAudioSource> open;
    for (const auto& [source, chunk] : m_writers)
        open.push_back(source);
    for (MeetingAudioSource source : open) {
        try {
            closeWriter(source, true);
        } catch (...) {
            // The next chunk still gets its chance.
        }
    }
    // The stream ends with the error only after the open chunks have been offered.
    m_stream->fail(std::make_exception_ptr(error));
}

void MeetingCaptureOutput::finishWriters()
{
    cancelWatchdog();
    while (!m_writers.empty()) {
        try {
            // Chunks are offered only while still accepting. A throw is passed to fail, which
            // closes the remaining writers itself if the capture was still accepting.
            closeWriter(m_writers.begin()->first, m_accepting);
        } catch (...) {
            fail(MeetingEngineError::from(std::current_exception()));
            return;
        }
    }
    m_accepting = false;
    m_stream->finish();
}

void MeetingCaptureOutput::handleInterruption(SystemAudioCapture::Interruption why, const QString& detail)
{
    const qint64 code = interruptionCode(why);
    MeetingLog::capture().error(QStringLiteral("stream_stopped"), { { QStringLiteral("code"), code } });
    fail(MeetingEngineError::from(std::make_exception_ptr(CaptureStreamError(code, detail))));
}

void MeetingCaptureOutput::startWatchdog()
{
    if (!m_accepting || m_watchdog)
        return;
    // A source that has sent nothing yet is measured from this moment, so it stalls once
    // stallLimit has passed since the watchdog started.
    const double since = m_clock.uptime();
    // The timer holds only a weak reference, so it never keeps the output alive and does nothing
    // after destruction. This requires the output to be owned by a shared_ptr.
    const std::weak_ptr<MeetingCaptureOutput> weak = weak_from_this();
    m_watchdog = m_audio.every(m_timing.watchdogInterval, [weak, since] {
        if (const auto output = weak.lock())
            output->checkForStalls(since);
    });
}

void MeetingCaptureOutput::checkForStalls(double since)
{
    if (!m_accepting)
        return;
    const double now = m_clock.uptime();
    for (MeetingAudioSource source : allMeetingAudioSources()) {
        const auto last = m_lastBuffer.find(source);
        const double lastSign = last == m_lastBuffer.end() ? since : last->second;
        // With stallLimit 20, a last buffer at uptime 100 s and a check at 125 s gives 25 > 20, a
        // stall. The microphone is checked first, and the first stale source ends the capture.
        if (now - lastSign > m_timing.stallLimit) {
            MeetingLog::capture().error(QStringLiteral("capture_stalled"), { { QStringLiteral("source"), rawValue(source) } });
            fail(MeetingEngineError(MeetingEngineError::Kind::captureStalled));
            return;
        }
    }
}

void MeetingCaptureOutput::cancelWatchdog()
{
    // The member is cleared before cancelling, so later calls do nothing.
    if (const auto watchdog = std::exchange(m_watchdog, std::nullopt))
        m_audio.cancel(*watchdog);
}
