#pragma once

#include "Platform/SystemAudioCapture.h"

#include <QByteArray>

#include <optional>

class Scheduler;

// Buffers the test hands in, on the test's thread; posted work and timers run through the
// given scheduler (a FakeScheduler in virtual time). Start is answered at once with
// `startAnswer`, or held until `answerStart` when `holdsStart` is set.
class FakeSystemAudioCapture final : public SystemAudioCapture {
public:
    explicit FakeSystemAudioCapture(Scheduler& scheduler);

    void start(Handlers handlers, StartHandler onStarted) override;
    void stop() override;
    void post(std::function<void()> work) override;
    TimerId every(double seconds, std::function<void()> work) override;
    void cancel(TimerId timer) override;
    double hostTime() const override { return m_hostTime; }

    Interruption startAnswer = Interruption::none;
    bool holdsStart = false;
    void answerStart(Interruption why, const QString& detail = {});

    void setHostTime(double seconds) { m_hostTime = seconds; }
    // Hands over `frameCount` frames of a constant `value` in `format` (float or 16-bit
    // samples; other types get 4 bytes a sample), stamped `timestamp` (host time when absent).
    void deliver(Source source, qint64 frameCount, std::optional<double> timestamp = std::nullopt,
                 Format format = engineFormat(), quint32 device = 1, float value = 0.25f);
    // Ends the capture as the sound server would.
    void interrupt(Interruption why, const QString& detail = {});

    bool isStarted() const { return m_started; }
    bool isStopped() const { return m_stopped; }
    int activeTimers() const { return m_timerCount; }

    static Format engineFormat() { return { 16'000, 1, Format::SampleType::float32 }; }

private:
    Scheduler& m_scheduler;
    Handlers m_handlers;
    StartHandler m_onStarted;
    double m_hostTime = 500.0;
    bool m_started = false;
    bool m_stopped = false;
    int m_timerCount = 0;
    QByteArray m_samples;
};
