#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

// Decodes the audio of any common file (CAF, WAV, AIFF, FLAC, Ogg, MP3, AAC, MPEG-4,
// Matroska) with FFmpeg, mixed down to one channel of float samples at the file's own
// rate. A CAF file whose header still says "size unknown" (the writer died before closing
// it) is read up to its last whole frame.
//
// Only plain audio containers are accepted: playlists and other formats that name further
// files or URLs are refused, so a file can never make us open anything else.
// Blocking: call from a worker thread.
class AudioFileDecoder {
public:
    // Throws MeetingFileError when the file cannot be opened or read, and
    // MeetingEngineError(invalidFile) when it holds no audio that can be decoded.
    explicit AudioFileDecoder(const QString& path);
    ~AudioFileDecoder();
    AudioFileDecoder(const AudioFileDecoder&) = delete;
    AudioFileDecoder& operator=(const AudioFileDecoder&) = delete;

    int sampleRate() const;
    int channelCount() const;
    // The length the container announces, when it does. A hint only: headers can lie.
    std::optional<double> announcedSeconds() const;

    // Appends the next decoded samples (one channel, the file's rate) to `samples`;
    // false once the audio has ended. Damaged data ends the audio where it starts; it is
    // an error only when nothing could be decoded at all. Throws MeetingFileError for a read
    // failure, MeetingEngineError(invalidFile) when no audio decodes, and
    // MeetingEngineError(audioFormat) when the rate changes within the file.
    bool read(std::vector<float>& samples);

    // Decodes everything left and answers the number of frames.
    qint64 countRemainingFrames();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
