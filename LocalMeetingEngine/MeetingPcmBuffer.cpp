/*
 * Checks and builds PCM buffers. isWellFormed compares the byte runs with the format and frame
 * count, and both factories produce a single interleaved run whose frame count is derived from its
 * byte size.
 */
#include "LocalMeetingEngine/MeetingPcmBuffer.h"

bool MeetingPcmBuffer::isWellFormed() const
{
    if (frameLength < 0 || format.channelCount < 1)
        return false;
    const qint64 bytesPerSample = format.bytesPerSample();
    if (format.interleaved) {
        // Floor division: a float32 stereo run of 800 bytes holds 800 / 4 / 2 = 100 frames, enough
        // for a frameLength of 100 but not 101.
        return channelData.size() == 1 && channelData.front().size() / bytesPerSample / format.channelCount >= frameLength;
    }
    if (channelData.size() != size_t(format.channelCount))
        return false;
    for (const QByteArray& run : channelData) {
        if (run.size() / bytesPerSample < frameLength)
            return false;
    }
    return true;
}

MeetingPcmBuffer MeetingPcmBuffer::interleaved(const MeetingPcmFormat& format, QByteArray bytes)
{
    MeetingPcmBuffer buffer;
    buffer.format = format;
    buffer.format.interleaved = true;
    const qint64 frameBytes = qint64(format.bytesPerSample()) * qMax(format.channelCount, 1);
    // Any trailing partial frame is dropped: 10 bytes of int16 stereo (4 bytes a frame) give 2
    // frames. qMax keeps a channel count of 0 from dividing by zero.
    buffer.frameLength = bytes.size() / frameBytes;
    buffer.channelData.push_back(std::move(bytes));
    return buffer;
}

MeetingPcmBuffer MeetingPcmBuffer::monoFloat(const float* samples, qint64 count, double sampleRate)
{
    MeetingPcmFormat format = MeetingPcmFormat::engineFormat();
    format.sampleRate = sampleRate;
    return interleaved(format, QByteArray(reinterpret_cast<const char*>(samples), count * qint64(sizeof(float))));
}
