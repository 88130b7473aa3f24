#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

// Cuts long audio into pieces of at most one window, at its quietest moments, so each piece
// can be decoded on its own (and several at once).
//
// Energy is measured in 100 ms frames. A piece that must be cut ends at the centre of the
// quietest frame of its last third (between 20 s and 30 s for 30 s pieces), so a cut falls
// into a pause where there is one; where all is speech it still ends by the window's end.
class VoiceActivityChunker {
public:
    VoiceActivityChunker() = delete;

    // Half-open sample ranges covering all of `samples`, in order, each at most `maxSamples` long.
    static std::vector<std::pair<std::size_t, std::size_t>> chunks(std::span<const float> samples, std::size_t maxSamples);
};
