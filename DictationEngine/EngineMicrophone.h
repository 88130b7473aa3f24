#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

// The engine's microphone: 24 kHz 16-bit mono PCM chunks with a short history kept
// warm for pre-roll. All calls come from the main thread; the microphone works on
// its own control queue and converter thread.
class EngineMicrophone {
public:
    // Receives one PCM chunk. Runs on the converter thread while the microphone's
    // chunk lock is held (pre-roll on the calling thread under the same lock): it must
    // never wait for the main thread.
    using Sink = std::function<void(const QByteArray& chunk)>;
    // A failure code ("no_microphone_input", "microphone_start_failed"); main thread.
    using FailureHandler = std::function<void(const QString& code)>;

    virtual ~EngineMicrophone() = default;

    virtual void setOnFailure(FailureHandler handler) = 0;
    // Peak of the latest converted chunk as a fraction of full scale, 0 to just under 1.
    virtual float recentPeak() const = 0;

    // Builds the capture graph; starts nothing.
    virtual void prepare() = 0;
    // Starts capture when stopped and keeps it running at least `seconds` from now.
    virtual void keepWarm(double seconds) = 0;
    // Hands the recent chunks that ended after `since` (uptime seconds, at most
    // `maxPreRollBytes` of the newest) to `sink`, oldest first, then attaches `sink` for
    // every later chunk; no chunk is lost or handed over twice at the hand-over.
    virtual void beginCapture(double since, qint64 maxPreRollBytes, Sink sink) = 0;
    // Detaches the sink at once; capture idles `keepWarmSeconds` before it stops.
    virtual void endCapture(double keepWarmSeconds) = 0;
    // Stops capture now and forgets the recent chunks and the peak; returns when done.
    virtual void stop() = 0;

    // The pre-roll choice, a pure function: of (end uptime, byte count) entries,
    // oldest first, the indices of those that ended strictly after `since`, dropping
    // the oldest kept ones while their total exceeds `maxBytes`. May choose none.
    static QList<int> selectPreRoll(const QList<std::pair<double, qint64>>& chunks, qint64 maxBytes, double since);
};
