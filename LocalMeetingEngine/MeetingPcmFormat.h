#pragma once

#include <QtGlobal>

// The layout of PCM audio handed to a chunk writer: what the capture delivers.
struct MeetingPcmFormat {
    enum class SampleType {
        float32, // full scale ±1.0
        int16,   // full scale ±32,768
        int32,   // written as it comes; carries no level the engine measures
    };

    double sampleRate = 16000;
    int channelCount = 1;
    SampleType sampleType = SampleType::float32;
    // Interleaved: one run of frames × channels samples. Otherwise one run per channel.
    bool interleaved = true;

    bool operator==(const MeetingPcmFormat&) const = default;

    int bytesPerSample() const;
    // A whole number of frames per second a file can carry, and 1 to 64 channels.
    bool isWritable() const;

    // The engine's audio: 16,000 Hz, one channel, 32-bit float.
    static MeetingPcmFormat engineFormat() { return {}; }
};
