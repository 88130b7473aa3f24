#include "LocalMeetingEngine/MeetingPcmFormat.h"

#include <cmath>

namespace {
// Beyond any audio interface; also keeps every rate within a file header's integer field.
constexpr double maximumSampleRate = 768000;
constexpr int maximumChannels = 64;
} // namespace

int MeetingPcmFormat::bytesPerSample() const
{
    switch (sampleType) {
    case SampleType::float32:
    case SampleType::int32:
        return 4;
    case SampleType::int16:
        return 2;
    }
    return 4;
}

bool MeetingPcmFormat::isWritable() const
{
    return std::isfinite(sampleRate) && sampleRate >= 1 && sampleRate <= maximumSampleRate
        && sampleRate == std::floor(sampleRate) && channelCount >= 1 && channelCount <= maximumChannels;
}
