#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Cuts a turn's 24 kHz 16-bit mono PCM into chunks for the on-device transcriber while
// the user still speaks: at a pause once a chunk is long enough, or, in a long stretch
// without one, at the quietest moment near the end of the buffer.
//
// A value: copy it to start from the same state. One pass over each new piece of
// audio, plus one over the last `valleySearchBytes()` for a forced cut, so it is cheap
// enough to run on the thread that receives the audio.
class LocalStreamingChunker {
public:
    static constexpr qint64 bytesPerSecond = 48'000;
    // Audio is judged quiet or not in pieces of 0.05 s.
    static constexpr qint64 pieceBytes = 2'400;
    // The quietest-moment search looks at windows of 0.05 s and cuts in their middle.
    static constexpr qint64 valleyWindowBytes = 2'400;
    // After a chunk was cut, a rest shorter than 0.1 s is not worth transcribing.
    static constexpr qint64 minimumRemainderBytes = 4'800;

    // The standard chunker: 10 s, 22 s, 0.3 s, 140.0 and 3 s.
    LocalStreamingChunker() = default;
    // Sizes from durations: seconds × 48,000, truncated, made even, then at least
    // 4,800 (min), min (max), 2,400 (pause, valley search). Throws std::invalid_argument
    // for a duration that is not finite or whose size would not fit 64 bits.
    LocalStreamingChunker(double minChunkSeconds, double maxChunkSeconds, double pauseQuietSeconds,
                          double quietAmplitudeThreshold, double valleySearchSeconds);

    // A pause ends a chunk only once the buffer holds this much.
    qint64 minChunkBytes() const { return m_minChunkBytes; }
    // A buffer this long is cut at its quietest moment.
    qint64 maxChunkBytes() const { return m_maxChunkBytes; }
    // The quiet run that counts as a pause.
    qint64 pauseQuietBytes() const { return m_pauseQuietBytes; }
    // A piece whose mean absolute sample lies strictly below this is quiet.
    double quietAmplitudeThreshold() const { return m_quietAmplitudeThreshold; }
    // How far back from the buffer's end a forced cut looks.
    qint64 valleySearchBytes() const { return m_valleySearchBytes; }

    // Audio not yet emitted as a chunk.
    const QByteArray& buffer() const { return m_buffer; }
    // Length of the quiet run at the end of the buffer.
    qint64 quietBytes() const { return m_quietBytes; }
    // Chunks emitted so far.
    int committedCount() const { return m_committedCount; }

    // Takes more audio and answers the chunks it completes, oldest first.
    QList<QByteArray> append(QByteArrayView pcm);
    // The buffered rest, emptying the buffer. Before any chunk was cut the rest is
    // answered however short; afterwards only from `minimumRemainderBytes` on.
    std::optional<QByteArray> flushRemainder();

    // Where a forced cut goes: the middle of the quietest 2,400-byte window among the
    // last `searchBytes` of `audio` (the earliest of equally quiet ones), at least
    // 2,400 and at most the even length. A search under 2,400 bytes, or audio of at
    // most 2,400 bytes, gives the even length.
    static qint64 valleyCutOffset(QByteArrayView audio, qint64 searchBytes);
    // The mean absolute value of little-endian signed 16-bit samples; a trailing odd
    // byte is ignored, -32768 counts as 32768, fewer than 2 bytes give 0.
    static double meanAmplitude(QByteArrayView pcm);

private:
    qint64 m_minChunkBytes = 480'000;
    qint64 m_maxChunkBytes = 1'056'000;
    qint64 m_pauseQuietBytes = 14'400;
    double m_quietAmplitudeThreshold = 140.0;
    qint64 m_valleySearchBytes = 144'000;

    QByteArray m_buffer;
    qint64 m_quietBytes = 0;
    int m_committedCount = 0;
};
