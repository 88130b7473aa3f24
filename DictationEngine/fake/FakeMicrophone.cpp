/*
 * Stands in for the microphone in tests. Delivered 16-bit chunks are kept in a history bounded by
 * byte count, their peak is published, and they are passed on to whatever sink a capture has
 * attached. beginCapture hands the chosen history chunks to the new sink before storing it, under
 * the same lock deliver takes, so a chunk delivered from another thread lands either before the
 * pre-roll or after it, never inside it.
 */
#include "DictationEngine/fake/FakeMicrophone.h"

#include <QtEndian>

#include <algorithm>

namespace {

// Peak of 16-bit little-endian samples as a fraction of full scale; -32768 counts as 32767.
float peakOf(const QByteArray& chunk)
{
    int peak = 0;
    // A trailing odd byte is skipped, since each sample needs two bytes.
    for (qsizetype offset = 0; offset + 1 < chunk.size(); offset += 2) {
        const int sample = qFromLittleEndian<qint16>(chunk.constData() + offset);
        // abs(-32768) is 32768, which is clamped to 32767, so the largest result is 32767/32768; a
        // sample of -16384 gives 0.5.
        peak = std::max(peak, std::min(std::abs(sample), 32767));
    }
    return float(peak) / 32768.0f;
}

} // namespace

void FakeMicrophone::setOnFailure(FailureHandler handler) { m_onFailure = std::move(handler); }

float FakeMicrophone::recentPeak() const
{
    std::lock_guard guard(m_lock);
    return m_recentPeak;
}

void FakeMicrophone::prepare() { ++m_prepareCount; }

void FakeMicrophone::keepWarm(double seconds) { m_keepWarmCalls.append(seconds); }

void FakeMicrophone::beginCapture(double since, qint64 maxPreRollBytes, Sink sink)
{
    std::lock_guard guard(m_lock);
    QList<std::pair<double, qint64>> sizes;
    for (const auto& [end, data] : m_chunks)
        sizes.append({ end, data.size() });
    // The sizes list keeps the history's order, so the returned indices address m_chunks directly.
    const QList<int> chosen = selectPreRoll(sizes, maxPreRollBytes, since);
    for (int index : chosen)
        sink(m_chunks[index].second);
    m_sink = std::move(sink);
    m_streamedAny = !chosen.isEmpty();
    m_captures.append(Capture { since, maxPreRollBytes, int(chosen.size()) });
}

void FakeMicrophone::endCapture(double keepWarmSeconds)
{
    {
        std::lock_guard guard(m_lock);
        m_sink = nullptr;
        m_streamedAny = false;
    }
    m_endCaptureCalls.append(keepWarmSeconds);
}

void FakeMicrophone::stop()
{
    std::lock_guard guard(m_lock);
    m_chunks.clear();
    m_recentPeak = 0;
    ++m_stopCount;
}

void FakeMicrophone::deliver(double end, const QByteArray& chunk)
{
    std::lock_guard guard(m_lock);
    m_chunks.append({ end, chunk });
    qint64 total = 0;
    for (const auto& entry : m_chunks)
        total += entry.second.size();
    // Oldest chunks go first, but the newest always stays: two 30000-byte chunks total 60000,
    // above 57600, so the first is dropped, while a lone 70000-byte chunk is kept.
    while (total > retainedBytes && m_chunks.size() >= 2) {
        total -= m_chunks.first().second.size();
        m_chunks.removeFirst();
    }
    m_recentPeak = peakOf(chunk);
    if (m_sink) {
        m_sink(chunk);
        m_streamedAny = true;
    }
}

void FakeMicrophone::fail(const QString& code)
{
    if (m_onFailure)
        m_onFailure(code);
}

bool FakeMicrophone::hasSink() const
{
    std::lock_guard guard(m_lock);
    return bool(m_sink);
}

bool FakeMicrophone::hasFailureHandler() const { return bool(m_onFailure); }

QList<std::pair<double, QByteArray>> FakeMicrophone::recentChunks() const
{
    std::lock_guard guard(m_lock);
    return m_chunks;
}
