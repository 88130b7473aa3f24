#pragma once

#include "LocalMeetingEngine/MeetingPcmFormat.h"

#include <QString>

#include <memory>

// Writes one new audio file with FFmpeg: linear PCM in a Core Audio Format container (chunk
// files), or AAC in an MPEG-4 container (kept audio). The file is created 0600 and must not
// exist yet.
//
// A CAF file carries "size unknown" in its header until `finish` writes the real size, and
// every `writePcm` reaches the file before it returns: a process that dies while writing
// leaves a file readable up to its last whole frame.
// Blocking: call from a worker thread.
class AudioFileWriter {
public:
    // Throws MeetingFileError when the file cannot be created, and
    // MeetingEngineError(audioFormat) for a format the file cannot carry.
    static std::unique_ptr<AudioFileWriter> createCaf(const QString& path, const MeetingPcmFormat& format);
    // One channel of float samples at `sampleRate`, encoded at `bitRate` bits per second.
    // `noSamples` says that no sample will be written: the track is then described up front,
    // since a track without samples is otherwise left out of the file altogether.
    static std::unique_ptr<AudioFileWriter> createAac(const QString& path, int sampleRate, int bitRate,
                                                      bool noSamples = false);

    // Completes the file if `finish` was not called, ignoring failures.
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // CAF: `frames` interleaved frames in the file's sample format and native byte order.
    // Throws MeetingFileError when the write fails.
    void writePcm(const char* interleaved, qint64 frames);
    // AAC: one channel of float samples. Throws MeetingFileError, or
    // MeetingEngineError(audioFormat) when the encoder refuses them.
    void writeSamples(const float* samples, qint64 count);

    // Writes the rest (sizes, index), syncs and closes the file. Throws as the writes do.
    void finish();

    const QString& path() const;

private:
    struct State;
    explicit AudioFileWriter(std::unique_ptr<State> state);
    void throwIfWriteFailed() const;
    void encode(bool flush);

    std::unique_ptr<State> m_state;
};
