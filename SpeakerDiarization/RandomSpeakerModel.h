#pragma once

#include <QString>

#include <cstdint>

// Writes the four bundles of a speaker model folder with seeded random weights of the
// real shapes (segmenter, embedder, its fbank preprocessor and the PLDA projector), for
// tests, benchmarks and the loopback model hub. The same seed gives the same bytes on every
// machine. The PLDA parameters are kept well-conditioned (positive variances, a transform
// near the identity) so that clustering behaves as with trained ones.
class RandomSpeakerModel {
public:
    RandomSpeakerModel() = delete;

    // Writes the bundles below `speakerModelFolder` (created when missing). Throws
    // `SpeakerModelError` (FileUnreadable) when a file cannot be written.
    static void write(const QString& speakerModelFolder, std::uint64_t seed);
};
