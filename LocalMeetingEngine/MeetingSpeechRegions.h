#pragma once

#include "LocalMeetingEngine/MeetingRecognition.h"

#include <optional>
#include <span>
#include <vector>

// Plans the speech regions of one track: speaker turns joined into stretches of one
// speaker short enough for one Whisper window, widened by a small margin, and cut at the
// quietest moment where still too long. Pure functions on values; safe on any thread.
// Times are seconds from the start of the track.
class MeetingSpeechRegions {
public:
    MeetingSpeechRegions() = delete;

    struct Region {
        double startSeconds = 0;
        double endSeconds = 0;
        std::optional<qint64> speaker; // absent when the region does not come from speaker turns

        bool operator==(const Region&) const = default;
    };

    static constexpr double shortestTurnSeconds = 0.3;
    static constexpr double mergeGapSeconds = 1.5;
    static constexpr double longestRegionSeconds = 28;
    static constexpr double marginSeconds = 0.3;
    static constexpr double splitWindowStartSeconds = 21;
    static constexpr double leastCutProgressSeconds = 1;

    // The track's regions from its turns (any order), in order of their start; each has
    // its speaker. Turns shorter than 0.3 s are left out, so no turns may give no region.
    static std::vector<Region> merge(const std::vector<SpeakerTurn>& turns, double durationSeconds);

    // The region itself when it is at most 28 s long, else consecutive pieces covering it
    // exactly, each cut 21 to 28 s after the previous one at its quietest 100 ms frame.
    // `samples` are the whole track's.
    static std::vector<Region> split(const Region& region, std::span<const float> samples, double sampleRate);
};
