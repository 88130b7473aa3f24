#pragma once

#include "DictationEngine/EngineMicrophone.h"

#include <QByteArray>
#include <QList>

#include <mutex>
#include <utility>

// A microphone fed from the test. `deliver` plays the converter thread: the chunk
// joins the recent history (kept to 1.2 s) and reaches an attached sink under the
// chunk lock, so pre-roll hand-over and live chunks interleave as with the real one.
// May be fed from another thread; the other calls belong to the test's main thread.
class FakeMicrophone final : public EngineMicrophone {
public:
    struct Capture {
        double since = 0;
        qint64 maxPreRollBytes = 0;
        int preRollChunks = 0; // chunks handed over as pre-roll
    };

    void setOnFailure(FailureHandler handler) override;
    float recentPeak() const override;
    void prepare() override;
    void keepWarm(double seconds) override;
    void beginCapture(double since, qint64 maxPreRollBytes, Sink sink) override;
    void endCapture(double keepWarmSeconds) override;
    void stop() override;

    // A converted chunk that ended at `end` (uptime seconds).
    void deliver(double end, const QByteArray& chunk);
    // Reports a failure code as the microphone does, through the failure handler.
    void fail(const QString& code);

    bool hasSink() const;
    bool hasFailureHandler() const;
    // Recent chunks kept for pre-roll, oldest first.
    QList<std::pair<double, QByteArray>> recentChunks() const;

    int prepareCount() const { return m_prepareCount; }
    int stopCount() const { return m_stopCount; }
    const QList<double>& keepWarmCalls() const { return m_keepWarmCalls; }
    const QList<double>& endCaptureCalls() const { return m_endCaptureCalls; }
    const QList<Capture>& captures() const { return m_captures; }

    // The history the real microphone keeps: 1.2 s of 24 kHz 16-bit audio.
    static constexpr qint64 retainedBytes = 57'600;

private:
    mutable std::mutex m_lock; // the chunk lock
    QList<std::pair<double, QByteArray>> m_chunks;
    Sink m_sink;
    bool m_streamedAny = false;
    float m_recentPeak = 0;

    FailureHandler m_onFailure;
    int m_prepareCount = 0;
    int m_stopCount = 0;
    QList<double> m_keepWarmCalls;
    QList<double> m_endCaptureCalls;
    QList<Capture> m_captures;
};
