#include "LocalMeetingEngine/MeetingSpeechRegions.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

struct Entry {
    double start;
    double end;
    qint64 speaker;
};

// Joins entries of one speaker while `joins(last, next)` holds; the joined end is the later one.
template<typename Joins>
std::vector<Entry> joined(const std::vector<Entry>& entries, Joins joins)
{
    std::vector<Entry> result;
    for (const Entry& entry : entries) {
        if (!result.empty() && result.back().speaker == entry.speaker && joins(result.back(), entry))
            result.back().end = std::max(result.back().end, entry.end);
        else
            result.push_back(entry);
    }
    return result;
}

std::int64_t samplePosition(double seconds, double sampleRate)
{
    return std::int64_t(seconds * sampleRate); // truncated toward zero
}

} // namespace

std::vector<MeetingSpeechRegions::Region> MeetingSpeechRegions::merge(const std::vector<SpeakerTurn>& turns, double durationSeconds)
{
    std::vector<Entry> kept;
    for (const SpeakerTurn& turn : turns) {
        // Written so that a length that is not a number is dropped too.
        if (turn.endSeconds - turn.startSeconds >= shortestTurnSeconds)
            kept.push_back(Entry{turn.startSeconds, turn.endSeconds, turn.speaker});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });

    const std::vector<Entry> close =
        joined(kept, [](const Entry& last, const Entry& next) { return next.start - last.end <= mergeGapSeconds; });
    // Consecutive entries of one speaker are now more than 1.5 s apart: join them across
    // longer silences as long as the result still fits one window.
    const std::vector<Entry> entries =
        joined(close, [](const Entry& last, const Entry& next) { return next.end - last.start <= longestRegionSeconds; });

    std::vector<Region> regions;
    regions.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const double s = entries[i].start;
        const double e = entries[i].end;
        // Margins never reach past the midpoint to a neighbour, nor past the track.
        double start = std::max(s - marginSeconds, 0.0);
        if (i > 0)
            start = std::max(start, std::min((entries[i - 1].end + s) / 2, s));
        double end = std::min(e + marginSeconds, durationSeconds);
        if (i + 1 < entries.size())
            end = std::min(end, std::max(e, (e + entries[i + 1].start) / 2));
        if (end < start)
            end = start;
        regions.push_back(Region{start, end, entries[i].speaker});
    }
    return regions;
}

std::vector<MeetingSpeechRegions::Region> MeetingSpeechRegions::split(const Region& region, std::span<const float> samples,
                                                                      double sampleRate)
{
    double s = region.startSeconds;
    const double e = region.endSeconds;
    if (!(e - s > longestRegionSeconds))
        return {region};

    const std::int64_t frame = std::max<std::int64_t>(1, std::int64_t(sampleRate / 10));
    const std::int64_t count = std::int64_t(samples.size());
    std::vector<Region> pieces;
    while (true) {
        const std::int64_t lo = std::clamp<std::int64_t>(samplePosition(s + splitWindowStartSeconds, sampleRate), 0, count);
        const std::int64_t hi = std::max(lo, std::min(samplePosition(s + longestRegionSeconds, sampleRate), count));
        std::int64_t cut = hi;
        float quietest = std::numeric_limits<float>::max();
        for (std::int64_t first = lo; first + frame <= hi; first += frame) {
            float energy = 0;
            for (std::int64_t i = first; i < first + frame; ++i)
                energy += samples[size_t(i)] * samples[size_t(i)];
            // The earliest of equal frames wins; frames that are not finite never do.
            if (energy < quietest) {
                quietest = energy;
                cut = first + frame / 2;
            }
        }
        const double t = double(cut) / sampleRate;
        if (!(t > s + leastCutProgressSeconds))
            break;
        pieces.push_back(Region{s, t, region.speaker});
        s = t;
        if (!(e - t > longestRegionSeconds))
            break;
    }
    pieces.push_back(Region{s, e, region.speaker});
    return pieces;
}
