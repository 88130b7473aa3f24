#pragma once

#include <QJsonObject>
#include <QString>

#include <vector>

// Shared inputs of the speaker separation tests: the committed reference outputs and a
// random speaker model folder written once per test process.
class SpeakerTestFiles {
public:
    SpeakerTestFiles() = delete;

    static QJsonObject referenceOutputs();
    // The Whisper engine's fixture WAV (the reference's input) as 16 kHz float samples.
    static std::vector<float> fixtureSamples();
    // The fixture repeated to one 10 s window under a gain rising from 0.5 to 1.0.
    static std::vector<float> testWindow();

    // A speaker model folder written with seed 1 (the reference's) on first use.
    static QString randomModelFolder();

    // A value in [-0.5, 0.5) by integer mixing, the same as the reference script's.
    static double syntheticValue(int i, int d, int seed);
    // Groups of `dim`-value embeddings around their own centres (the reference's set).
    static std::vector<float> syntheticEmbeddings(const std::vector<int>& groups, int dim, double spread);

    // Speech-like test audio: `voices` alternating tone-and-noise voices, each speaking
    // `turnSeconds` at a time, for `seconds` in all.
    static std::vector<float> alternatingVoices(double seconds, int voices, double turnSeconds);
};
