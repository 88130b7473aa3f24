/*
 * Simulates an audio input whose state lives under one mutex: the default format, the format of
 * the last successful start, the running flag, counters and handlers. `start` uses up scripted
 * failures before checking formats and records each success; `feed` then delivers frames to the
 * frame handler while holding the lock, so a handler that calls back into the device would block
 * on that lock. The convenience feeders read the started channel count under the lock, release it
 * and call `feed`, which locks again.
 */
#include "Platform/fake/FakeAudioInputDevice.h"

#include "Platform/fake/WavFile.h"

#include <algorithm>
#include <cmath>

FakeAudioInputDevice::FakeAudioInputDevice(AudioInputFormat format)
    : m_format(format)
{
}

AudioInputFormat FakeAudioInputDevice::inputFormat()
{
    std::lock_guard guard(m_lock);
    return m_format;
}

void FakeAudioInputDevice::setFrameHandler(FrameHandler handler)
{
    std::lock_guard guard(m_lock);
    m_onFrames = std::move(handler);
}

void FakeAudioInputDevice::setChangeHandler(ChangeHandler handler)
{
    std::lock_guard guard(m_lock);
    m_onChange = std::move(handler);
}

bool FakeAudioInputDevice::start(const AudioInputFormat& format, QString& error)
{
    std::lock_guard guard(m_lock);
    // Every start attempt first marks the device stopped, so a failed restart leaves it not
    // running and a following stop is not counted.
    m_running = false;
    // Scripted failures are used up one per call before the format checks. Example: after
    // failNextStarts(2) the first two starts fail and the third goes on to the checks.
    if (m_failingStarts > 0) {
        --m_failingStarts;
        error = QStringLiteral("scripted start failure");
        return false;
    }
    // Both the requested format and the current default must be usable.
    if (!format.isUsable() || !m_format.isUsable()) {
        error = QStringLiteral("no input");
        return false;
    }
    m_running = true;
    m_startedFormat = format;
    ++m_startCount;
    m_startedFormats.append(format);
    return true;
}

void FakeAudioInputDevice::stop()
{
    std::lock_guard guard(m_lock);
    // Only stopping a running device is counted, so repeated stops count once.
    if (m_running)
        ++m_stopCount;
    m_running = false;
}

void FakeAudioInputDevice::setFormat(AudioInputFormat format)
{
    std::lock_guard guard(m_lock);
    m_format = format;
}

void FakeAudioInputDevice::failNextStarts(int count)
{
    std::lock_guard guard(m_lock);
    m_failingStarts = count;
}

void FakeAudioInputDevice::changeDevice(AudioInputFormat format)
{
    std::lock_guard guard(m_lock);
    m_format = format;
    // The change handler runs under the device lock, as frame handlers do.
    if (m_onChange)
        m_onChange();
}

bool FakeAudioInputDevice::feed(const float* interleaved, qsizetype frameCount)
{
    std::lock_guard guard(m_lock);
    if (!m_running || !m_onFrames)
        return false;
    // The channel count passed is the started one, so a changeDevice while running does not change
    // how delivered frames are laid out.
    m_onFrames(interleaved, frameCount, m_startedFormat.channelCount);
    return true;
}

bool FakeAudioInputDevice::feed(const std::vector<float>& interleaved)
{
    int channels = 0;
    {
        std::lock_guard guard(m_lock);
        // Clamped to 1 so a zero-channel started format cannot divide by zero; samples that do not
        // fill a whole frame are dropped. Example: 7 samples in stereo deliver 3 frames.
        channels = std::max(m_startedFormat.channelCount, 1);
    }
    return feed(interleaved.data(), qsizetype(interleaved.size()) / channels);
}

bool FakeAudioInputDevice::feedConstant(float value, qsizetype frameCount)
{
    int channels = 0;
    {
        std::lock_guard guard(m_lock);
        channels = std::max(m_startedFormat.channelCount, 1);
    }
    // Example: value 0.5 with 100 frames in stereo builds 200 samples.
    return feed(std::vector<float>(size_t(frameCount * channels), value));
}

bool FakeAudioInputDevice::feedWav(const QString& path, double blockSeconds, QString* error)
{
    const auto wav = WavFile::read(path, error);
    if (!wav)
        return false;
    AudioInputFormat started;
    {
        std::lock_guard guard(m_lock);
        started = m_startedFormat;
    }
    // Compared with the last started format even if the device has since stopped; feeding would
    // then fail at the first block.
    if (wav->sampleRate != started.sampleRate || wav->channelCount != started.channelCount) {
        if (error)
            *error = QStringLiteral("the file's format differs from the started format");
        return false;
    }
    // The block length in frames is rounded and at least 1. Example: 0.01 s at 48000 Hz gives 480
    // frames, so a 1000-frame file goes out as 480, 480 and 40.
    const qsizetype block = std::max<qsizetype>(1, qsizetype(std::lround(blockSeconds * wav->sampleRate)));
    for (qsizetype frame = 0; frame < wav->frameCount(); frame += block) {
        const qsizetype count = std::min(block, wav->frameCount() - frame);
        // Stops at the first undelivered block; earlier blocks have already reached the handler.
        if (!feed(wav->samples.data() + frame * wav->channelCount, count))
            return false;
    }
    return true;
}

bool FakeAudioInputDevice::isRunning() const
{
    std::lock_guard guard(m_lock);
    return m_running;
}

int FakeAudioInputDevice::startCount() const
{
    std::lock_guard guard(m_lock);
    return m_startCount;
}

int FakeAudioInputDevice::stopCount() const
{
    std::lock_guard guard(m_lock);
    return m_stopCount;
}

QList<AudioInputFormat> FakeAudioInputDevice::startedFormats() const
{
    std::lock_guard guard(m_lock);
    return m_startedFormats;
}
