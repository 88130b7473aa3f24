#pragma once

#include "WhisperInference/ThreadPool.h"
#include "WhisperInference/WhisperModel.h"

#include <vector>

// What one decode needs besides the model: its threads and every buffer of its windows.
// The engine keeps slots between transcriptions, so the threads are started and the
// buffers' pages touched once rather than on every call.
struct DecodeSlot {
    explicit DecodeSlot(int threads)
        : pool(threads)
    {
    }

    ThreadPool pool;
    std::vector<float> window; // one window of log-mel
    WhisperModel::EncoderBuffers encoder;
    WhisperModel::CrossCache cross;
    WhisperModel::SelfCache self;
};
