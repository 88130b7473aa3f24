/*
 * Splits a sample buffer into consecutive half-open ranges, none longer than a bound. Each range
 * that must be cut ends at the quietest spot in the last third of its allowed length, using the
 * energy of 1600-sample frames.
 */
#include "WhisperInference/VoiceActivityChunker.h"

#include <algorithm>
#include <limits>

std::vector<std::pair<std::size_t, std::size_t>> VoiceActivityChunker::chunks(std::span<const float> samples, std::size_t maxSamples)
{
    constexpr std::size_t frame = 1600; // 100 ms at 16 kHz
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    // The bound is raised to at least three frames (4800 samples). This keeps the search range,
    // from two thirds of the bound to one frame short of its end, from being empty: at 4800 it is
    // exactly one frame, at offset 3200.
    maxSamples = std::max(maxSamples, 3 * frame);
    auto energy = [&](std::size_t from) {
        double sum = 0;
        const std::size_t to = std::min(samples.size(), from + frame);
        for (std::size_t i = from; i < to; ++i)
            sum += double(samples[i]) * samples[i];
        return sum;
    };
    std::size_t start = 0;
    while (start < samples.size()) {
        if (samples.size() - start <= maxSamples) {
            pieces.emplace_back(start, samples.size());
            break;
        }
        // The quietest frame of the last third; among equally quiet neighbours, the middle
        // of their run, so the cut lands in the middle of a pause.
        const std::size_t searchFrom = start + maxSamples * 2 / 3;
        const std::size_t searchTo = start + maxSamples - frame;
        constexpr std::size_t step = frame / 2;
        std::vector<double> energies;
        for (std::size_t f = searchFrom; f <= searchTo; f += step)
            energies.push_back(energy(f));
        std::size_t cut = start + maxSamples;
        if (!energies.empty()) {
            const double quietest = *std::min_element(energies.begin(), energies.end());
            // The relative part covers loud runs and the absolute part covers exact silence. With
            // energy 0, neighbours of energy 0 still count as equally quiet.
            const double tolerance = quietest * 1e-6 + 1e-12;
            std::size_t first = 0;
            while (energies[first] > quietest + tolerance)
                ++first;
            std::size_t last = first;
            while (last + 1 < energies.size() && energies[last + 1] <= quietest + tolerance)
                ++last;
            // Halves the sum of the run's first frame start and its last frame end. For example,
            // with start 0 and maxSamples 480000, searchFrom is 320000. A run at indices 2 to 4
            // gives (321600 + 324800) / 2 = 323200. The cut always lies after start and no further
            // than start + maxSamples, so the loop advances.
            cut = (searchFrom + first * step + searchFrom + last * step + frame) / 2;
        }
        pieces.emplace_back(start, cut);
        start = cut;
    }
    return pieces;
}
