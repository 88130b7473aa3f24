/*
 * Plays the system audio capture for tests. Start stores the handlers and either answers at once
 * or waits for answerStart. Deliver fills a buffer with one constant sample and hands it to
 * onBuffer, and interrupt ends the capture through onInterrupted. Posted work and timers go to the
 * given scheduler, with a running count of timers.
 */
#include "Platform/fake/FakeSystemAudioCapture.h"

#include "Platform/Scheduler.h"


#include <cmath>
#include <cstring>

FakeSystemAudioCapture::FakeSystemAudioCapture(Scheduler& scheduler)
    : m_scheduler(scheduler)
{
}

void FakeSystemAudioCapture::start(Handlers handlers, StartHandler onStarted)
{
    m_handlers = std::move(handlers);
    m_onStarted = std::move(onStarted);
    if (!holdsStart)
        answerStart(startAnswer);
}

void FakeSystemAudioCapture::answerStart(Interruption why, const QString& detail)
{
    // Taking the handler out makes the start answer one-shot: a second answerStart, or one with no
    // start pending, does nothing.
    const StartHandler onStarted = std::exchange(m_onStarted, nullptr);
    if (!onStarted)
        return;
    // The capture counts as started only on a clean answer, and only if stop was not called while
    // the start was held.
    m_started = why == Interruption::none && !m_stopped;
    onStarted(why, detail);
}

void FakeSystemAudioCapture::stop()
{
    m_stopped = true;
    m_started = false;
    m_handlers = {};
}

void FakeSystemAudioCapture::post(std::function<void()> work)
{
    m_scheduler.post(std::move(work));
}

SystemAudioCapture::TimerId FakeSystemAudioCapture::every(double seconds, std::function<void()> work)
{
    ++m_timerCount;
    return m_scheduler.every(seconds, std::move(work));
}

void FakeSystemAudioCapture::cancel(TimerId timer)
{
    // Each cancel lowers the count by one; what the id means is left to the scheduler.
    --m_timerCount;
    m_scheduler.cancel(timer);
}

void FakeSystemAudioCapture::deliver(Source source, qint64 frameCount, std::optional<double> timestamp, Format format,
                                     quint32 device, float value)
{
    // No buffer is built once stop or interrupt has cleared the handlers.
    if (!m_handlers.onBuffer)
        return;
    const int bytesPerSample = format.sampleType == Format::SampleType::int16 ? 2 : 4;
    // Samples are frames times channels, with a channel count below one taken as one; 160 frames
    // of stereo int16 give 320 samples in 640 bytes.
    const qint64 samples = frameCount * std::max(format.channelCount, 1);
    m_samples.resize(samples * bytesPerSample);
    for (qint64 i = 0; i < samples; ++i) {
        if (format.sampleType == Format::SampleType::int16) {
            // Scales to the 16-bit range: the default 0.25 gives 8191.75, which rounds to 8192.
            const qint16 sample = qint16(std::lround(value * 32767.0f));
            std::memcpy(m_samples.data() + i * 2, &sample, 2);
        } else {
            std::memcpy(m_samples.data() + i * 4, &value, 4);
        }
    }
    Buffer buffer;
    buffer.source = source;
    buffer.format = format;
    // The buffer points into m_samples, so its data is good only until the next deliver rewrites
    // or resizes that array.
    buffer.data = m_samples.constData();
    buffer.frameCount = frameCount;
    buffer.timestamp = timestamp.value_or(m_hostTime);
    buffer.device = device;
    m_handlers.onBuffer(buffer);
}

void FakeSystemAudioCapture::interrupt(Interruption why, const QString& detail)
{
    // The handler is copied before the handlers are cleared, so the callback runs when the capture
    // already reads as not started.
    const auto onInterrupted = m_handlers.onInterrupted;
    m_handlers = {};
    m_started = false;
    if (onInterrupted)
        onInterrupted(why, detail);
}
