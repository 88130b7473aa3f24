#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// The sample rate and channel count of an audio input.
struct AudioInputFormat {
    double sampleRate = 0;
    int channelCount = 0;

    // No input device answers with rate 0 or no channel.
    bool isUsable() const { return sampleRate > 0 && channelCount > 0; }
    bool operator==(const AudioInputFormat&) const = default;
};

// The system's default audio input (the microphone), recorded as 32-bit float frames at
// the input's own rate and channel count; converting them is the caller's work.
//
// Frames arrive on the device's own audio thread; device changes may be reported from
// any thread. A handler that has been replaced (or cleared) is no longer running and is
// never called again once the setter returns, so an owner can clear its handlers and
// then go away. Every call may wait for the sound server briefly: keep them off the
// main thread where a wait matters.
class AudioInputDevice {
public:
    // Interleaved frames: `frameCount` × `channelCount` floats. Runs on the audio thread:
    // it must not block on anything slow nor allocate in its steady state.
    using FrameHandler = std::function<void(const float* interleaved, qsizetype frameCount, int channelCount)>;
    // The default input changed or the one being recorded went away; re-read the format.
    using ChangeHandler = std::function<void()>;

    virtual ~AudioInputDevice() = default;

    // The default input's current format; unusable when there is no input at all.
    virtual AudioInputFormat inputFormat() = 0;
    // Whether a usable input exists: what access to the microphone amounts to here.
    bool isAuthorized() { return inputFormat().isUsable(); }

    virtual void setFrameHandler(FrameHandler handler) = 0;
    virtual void setChangeHandler(ChangeHandler handler) = 0;

    // Starts recording the default input in `format`; frames then flow to the frame
    // handler. Answers false with a readable reason in `error` when it cannot start.
    // Starting while running restarts.
    virtual bool start(const AudioInputFormat& format, QString& error) = 0;
    // Stops recording; no frame is delivered after it returns. Stopping a stopped
    // device does nothing.
    virtual void stop() = 0;
};
