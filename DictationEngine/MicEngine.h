#pragma once

#include "DictationEngine/EngineMicrophone.h"
#include "Platform/AudioInputDevice.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <utility>
#include <vector>

class QThread;
class Scheduler;

// The dictation microphone: the default input converted to 24 kHz 16-bit mono chunks,
// kept running ("warm") for a while after each use so that the audio just before a
// trigger press is already converted and can open a turn as pre-roll.
//
// Threads: the device's audio thread fills a ring of float samples; the converter
// thread "Dictation microphone" drains it, converts batches of at least 40 ms (the
// first batch of a capture at once) and hands the chunks to the history and the
// attached sink; the serial control queue "zorv.mic.control" configures, starts and
// stops the device and handles the idle timer and device changes. The idle timer
// itself runs on the main scheduler, and failures are reported on its thread.
//
// Locks: the ring lock guards the ring alone; the chunk lock guards the history, the
// sink and the start figures, and is held while the sink runs (the sink may take the
// recovery store's lock inside it, never the other way round). The recent peak is an
// atomic, so reading it never waits for a sink.
class MicEngine final : public EngineMicrophone {
public:
    // `device` must outlive the microphone; `mainScheduler` runs the idle timer and
    // the failure and first-frames reports, on the main thread.
    MicEngine(AudioInputDevice& device, Scheduler& mainScheduler);
    ~MicEngine() override;
    MicEngine(const MicEngine&) = delete;
    MicEngine& operator=(const MicEngine&) = delete;

    void setOnFailure(FailureHandler handler) override;
    float recentPeak() const override;
    void prepare() override;
    void keepWarm(double seconds) override;
    void beginCapture(double since, qint64 maxPreRollBytes, Sink sink) override;
    void endCapture(double keepWarmSeconds) override;
    void stop() override;

    // Called on the main thread once per start with the uptime the first samples of
    // that start reached the converter thread.
    void setOnFramesFlowing(std::function<void(double uptime)> handler);

    bool isRunning() const;
    // Milliseconds the last successful start took, configuration included.
    std::optional<double> lastStartMs() const;
    // Milliseconds from the current start's request to its first samples.
    std::optional<double> lastFirstFramesMs() const;
    // Returns once everything queued on the control queue so far has run.
    void waitForControl();

    // Ring size: 4 s at 48 kHz.
    static constexpr qsizetype ringCapacity = 192'000;
    static constexpr double outputRate = 24'000;
    // Audio kept for pre-roll, in seconds and in bytes.
    static constexpr double preRollSeconds = 1.2;
    static constexpr qint64 retainedBytes = qint64(preRollSeconds * outputRate) * 2;
    // Smallest batch converted once a capture has had its first chunk.
    static constexpr double batchSeconds = 0.04;

    // Peak of a chunk's 16-bit samples as a fraction of full scale; −32,768 counts as
    // 32,767, so the result stays below 1.
    static float peakOf(const QByteArray& chunk);

private:
    class ControlQueue;
    struct Chunk {
        double end = 0;
        QByteArray data;
    };

    // Device callback (audio thread).
    void receiveFrames(const float* interleaved, qsizetype frameCount, int channelCount);
    // Converter thread.
    void runConverter();
    void deliver(double end, const QByteArray& chunk, quint64 historyEpoch);

    // Control queue.
    bool configure();
    void resetRing(const AudioInputFormat& format);
    void startDevice(double requestedAt);
    void fail(const QString& code, const QString& reason);
    void scheduleIdleStop(double deadline);
    void idleTimerFired(double now);
    void stopNow();
    void deviceChanged();

    AudioInputDevice& m_device;
    Scheduler& m_scheduler;
    // Callbacks posted to the main thread check this before touching the object.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    // Control queue state.
    bool m_configured = false; // the frame and change handlers are installed
    bool m_prepared = false;
    std::optional<AudioInputFormat> m_wiredFormat;
    double m_idleDeadline = 0;
    bool m_closed = false; // shutting down: control work does nothing more

    // Main-thread state.
    FailureHandler m_onFailure;
    std::function<void(double)> m_onFramesFlowing;
    quint64 m_idleTimer = 0;

    // Ring, under m_rtLock.
    std::mutex m_rtLock;
    std::vector<float> m_rtSamples;
    qsizetype m_rtStart = 0;
    qsizetype m_rtCount = 0;
    double m_rtRate = 48'000;
    quint64 m_rtGeneration = 0;
    std::counting_semaphore<> m_wake { 0 };

    // Chunk state, under m_lock.
    mutable std::mutex m_lock;
    bool m_running = false;
    QList<Chunk> m_chunks;
    Sink m_sink;
    bool m_streamedAny = false;
    double m_startRequestedAt = 0;
    std::optional<double> m_firstFramesAt;
    std::optional<double> m_lastStartMs;
    std::optional<double> m_lastFirstFramesMs;
    quint64 m_historyEpoch = 0; // increased by every stop, which forgets the history

    std::atomic<float> m_recentPeak { 0 };
    std::atomic<bool> m_quitConverter { false };

    std::unique_ptr<ControlQueue> m_control;
    std::unique_ptr<QThread> m_converterThread;
};
