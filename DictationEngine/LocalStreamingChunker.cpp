/*
 * Splits a live stream of 16-bit PCM into transcription chunks. The constructor turns durations
 * into even byte sizes, each with a lower bound. append feeds input through in 2,400-byte pieces
 * and uses meanAmplitude to track the quiet run at the buffer's end. It emits the whole buffer at
 * a pause, or cuts it via valleyCutOffset once it grows too long. flushRemainder hands over what
 * is left when the turn ends.
 */
#include "DictationEngine/LocalStreamingChunker.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// seconds × 48,000, truncated toward zero, lowest bit cleared so sizes hold whole samples.
qint64 evenBytes(double seconds, const char* name)
{
    // Rounding happens only after the range check. For example, 0.3 s gives 14,400 bytes, and
    // 0.00003 s gives 1.44, then 1, then 0.
    const double bytes = seconds * double(LocalStreamingChunker::bytesPerSecond);
    // 2^63 itself does not fit; anything at or past it (or not a number) is refused.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(bytes) || bytes >= limit || bytes <= -limit)
        throw std::invalid_argument(std::string("local streaming chunker: ") + name
                                    + " must be a finite duration of sane size");
    // Truncating and clearing the low bit keep every size on a sample boundary.
    return qint64(bytes) & ~qint64(1);
}

} // namespace

LocalStreamingChunker::LocalStreamingChunker(double minChunkSeconds, double maxChunkSeconds,
                                             double pauseQuietSeconds, double quietAmplitudeThreshold,
                                             double valleySearchSeconds)
    : m_quietAmplitudeThreshold(quietAmplitudeThreshold)
{
    m_minChunkBytes = std::max(evenBytes(minChunkSeconds, "minChunkSeconds"), minimumRemainderBytes);
    // The maximum is computed after the minimum is raised, so it never ends up below the minimum.
    // For example, min 0.05 s becomes 2,400 and is lifted to 4,800.
    m_maxChunkBytes = std::max(evenBytes(maxChunkSeconds, "maxChunkSeconds"), m_minChunkBytes);
    m_pauseQuietBytes = std::max(evenBytes(pauseQuietSeconds, "pauseQuietSeconds"), pieceBytes);
    m_valleySearchBytes = std::max(evenBytes(valleySearchSeconds, "valleySearchSeconds"), valleyWindowBytes);
}

double LocalStreamingChunker::meanAmplitude(QByteArrayView pcm)
{
    const qsizetype samples = pcm.size() / 2;
    if (samples == 0)
        return 0.0;
    const uchar* bytes = reinterpret_cast<const uchar*>(pcm.data());
    qint64 sum = 0;
    for (qsizetype index = 0; index < samples; ++index) {
        const int sample = qFromLittleEndian<qint16>(bytes + 2 * index);
        sum += sample < 0 ? -sample : sample; // int, so -32768 becomes 32768
    }
    return double(sum) / double(samples);
}

QList<QByteArray> LocalStreamingChunker::append(QByteArrayView pcm)
{
    QList<QByteArray> chunks;
    // The last piece of an input can be shorter than 2,400 bytes, and it is judged on its own
    // samples.
    for (qsizetype offset = 0; offset < pcm.size(); offset += pieceBytes) {
        const QByteArrayView piece = pcm.sliced(offset, std::min<qsizetype>(pieceBytes, pcm.size() - offset));
        m_buffer.append(piece);
        if (meanAmplitude(piece) < m_quietAmplitudeThreshold)
            m_quietBytes += piece.size();
        else
            m_quietBytes = 0;

        // The pause test comes first, so a buffer that is both at its maximum and in a pause goes
        // out whole instead of being cut.
        if (m_buffer.size() >= m_minChunkBytes && m_quietBytes >= m_pauseQuietBytes) {
            // A pause: the whole buffer, its quiet end included.
            chunks.append(std::exchange(m_buffer, QByteArray()));
            m_quietBytes = 0;
            ++m_committedCount;
        } else if (m_buffer.size() >= m_maxChunkBytes) {
            // No pause for too long: cut at the quietest moment near the end and keep the rest.
            const qint64 search = std::min<qint64>(m_valleySearchBytes, m_buffer.size() - m_minChunkBytes / 2);
            const qint64 cut = valleyCutOffset(m_buffer, search);
            if (cut > 0) {
                chunks.append(m_buffer.left(cut));
                ++m_committedCount;
            }
            m_buffer = m_buffer.mid(cut);
            m_quietBytes = 0;
        }
    }
    return chunks;
}

std::optional<QByteArray> LocalStreamingChunker::flushRemainder()
{
    QByteArray rest = std::exchange(m_buffer, QByteArray());
    m_quietBytes = 0;
    if (rest.isEmpty())
        return std::nullopt;
    if (m_committedCount > 0 && rest.size() < minimumRemainderBytes)
        return std::nullopt;
    return rest;
}

qint64 LocalStreamingChunker::valleyCutOffset(QByteArrayView audio, qint64 searchBytes)
{
    // A trailing odd byte is left out so that every window holds whole samples.
    const qint64 n = audio.size() - (audio.size() % 2);
    if (searchBytes < valleyWindowBytes || n <= valleyWindowBytes)
        return n;
    qint64 start = n - searchBytes;
    // Rounding the start down to an even offset keeps the windows aligned to samples.
    if (start % 2 != 0)
        start -= 1;
    start = std::max<qint64>(start, 0);
    if (start + valleyWindowBytes > n)
        return n;

    qint64 best = start;
    double bestMean = 0.0;
    bool found = false;
    for (qint64 window = start; window + valleyWindowBytes <= n; window += valleyWindowBytes) {
        const double mean = meanAmplitude(audio.sliced(window, valleyWindowBytes));
        // Strictly smaller only: the earliest of equally quiet windows wins.
        if (!found || mean < bestMean) {
            best = window;
            bestMean = mean;
            found = true;
        }
    }
    // For example, a quietest window starting at 100,000 gives a cut at 101,200. The result is
    // then clamped to between 2,400 and n.
    return std::min(std::max(best + valleyWindowBytes / 2, valleyWindowBytes), n);
}
