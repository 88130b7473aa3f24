#pragma once

#include "LocalMeetingEngine/MeetingPcmFormat.h"

#include <QByteArray>

#include <vector>

// One buffer of captured PCM in native byte order.
struct MeetingPcmBuffer {
    MeetingPcmFormat format;
    qint64 frameLength = 0;
    // Interleaved: one run holding every channel's samples in turn. Otherwise one run per
    // channel. Each run holds at least the samples `frameLength` asks for.
    std::vector<QByteArray> channelData;

    // Whether the runs match the format and hold `frameLength` frames.
    bool isWellFormed() const;

    // Interleaved bytes; the frame count follows from their size.
    static MeetingPcmBuffer interleaved(const MeetingPcmFormat& format, QByteArray bytes);
    // One channel of float samples.
    static MeetingPcmBuffer monoFloat(const float* samples, qint64 count, double sampleRate = 16000);
};
