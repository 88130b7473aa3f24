#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// What the computer plays (the other side of a call) and the user's microphone, recorded
// together for a meeting. Both sources are delivered on one capture thread of the
// capture's own, which also runs the owner's posted work and timers in order, so the
// owner's per-buffer state needs no lock.
//
// Nothing here waits on the caller's thread: buffers, stop notices and the start answer
// arrive on the capture thread (the start answer possibly on a worker).
class SystemAudioCapture {
public:
    enum class Source {
        microphone,   // the default input
        systemOutput, // the default output's monitor
    };

    struct Format {
        enum class SampleType { float32, int16, other };
        double sampleRate = 0;
        int channelCount = 0;
        SampleType sampleType = SampleType::other;
        bool operator==(const Format&) const = default;
    };

    // One buffer of interleaved samples, valid only during the call that hands it over.
    struct Buffer {
        Source source = Source::microphone;
        Format format;
        const void* data = nullptr;
        qint64 frameCount = 0;
        // The capture time of the first frame, on the host clock (`hostTime`).
        double timestamp = 0;
        // Changes when the source's device is replaced (the default device changed).
        quint32 device = 0;
    };

    // Why a capture ended on its own or could not start.
    enum class Interruption {
        none,
        noInput,           // there is no input device at all
        noOutput,          // there is no output device to monitor
        serverUnavailable, // the sound server does not answer or went away
        deviceRemoved,     // a recorded device was unloaded
        streamFailed,      // the server refused or ended a stream
    };

    struct Handlers {
        std::function<void(const Buffer&)> onBuffer;
        // The capture ended by itself; no buffer follows.
        std::function<void(Interruption why, const QString& detail)> onInterrupted;
    };
    // `why` is none when both sources run.
    using StartHandler = std::function<void(Interruption why, const QString& detail)>;
    using TimerId = quint64;

    virtual ~SystemAudioCapture() = default;

    // Opens both sources at 16 kHz mono float; `onStarted` answers once. Handlers are set
    // before the first buffer can arrive. Start once per instance.
    virtual void start(Handlers handlers, StartHandler onStarted) = 0;
    // Ends both sources; no handler runs after the posted stop has run on the capture
    // thread. Does not wait.
    virtual void stop() = 0;

    // Runs `work` on the capture thread, in order with buffers and timers.
    virtual void post(std::function<void()> work) = 0;
    // Repeats `work` on the capture thread every `seconds` until cancelled. Capture thread only.
    virtual TimerId every(double seconds, std::function<void()> work) = 0;
    virtual void cancel(TimerId timer) = 0;

    // The clock that stamps buffers, in seconds.
    virtual double hostTime() const = 0;
};
