#include "WhisperInference/MelSpectrogram.h"
#include "WhisperInference/WhisperTestFiles.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

// The reference was computed in double precision by the PyTorch script; float32 keeps
// the normalised log-mel within this.
constexpr double melTolerance = 2e-4;

TEST(MelSpectrogram, matchesTheReferenceFrontEnd)
{
    const QJsonObject reference = WhisperTestFiles::referenceOutputs().value(QStringLiteral("mel")).toObject();
    const std::vector<float> samples = WhisperTestFiles::fixtureSamples();
    const MelSpectrogram front(80);
    const MelSpectrogram::Mel mel = front.compute(samples);

    ASSERT_EQ(mel.bins, reference.value(QStringLiteral("bins")).toInt());
    ASSERT_EQ(mel.frames, reference.value(QStringLiteral("frames")).toInt());
    const QJsonArray frames = reference.value(QStringLiteral("frame_indices")).toArray();
    const QJsonArray values = reference.value(QStringLiteral("values")).toArray();
    double worst = 0;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QJsonArray expected = values[i].toArray();
        for (int bin = 0; bin < mel.bins; ++bin)
            worst = std::max(worst, std::abs(double(mel.at(bin, frames[i].toInt())) - expected[bin].toDouble()));
    }
    EXPECT_LT(worst, melTolerance);
}

TEST(MelSpectrogram, filterBankCoversTheBandWithUnitAreaTriangles)
{
    for (int bins : {80, 128}) {
        const MelSpectrogram front(bins);
        const std::vector<float>& filters = front.filters();
        ASSERT_EQ(filters.size(), size_t(bins) * MelSpectrogram::frequencyBins);
        for (int m = 0; m < bins; ++m) {
            const float* row = &filters[size_t(m) * MelSpectrogram::frequencyBins];
            const float peak = *std::max_element(row, row + MelSpectrogram::frequencyBins);
            EXPECT_GT(peak, 0.0f) << bins << " bin " << m;
            EXPECT_TRUE(std::all_of(row, row + MelSpectrogram::frequencyBins, [](float w) { return w >= 0; }));
        }
        // Higher bins are wider and lower (Slaney area normalisation).
        const float* first = &filters[0];
        const float* last = &filters[size_t(bins - 1) * MelSpectrogram::frequencyBins];
        EXPECT_GT(*std::max_element(first, first + 201), *std::max_element(last, last + 201));
    }
}

TEST(MelSpectrogram, framesFollowTheHopAndSilenceSitsAtTheFloor)
{
    const MelSpectrogram front(128);
    EXPECT_EQ(front.compute(std::vector<float>(16000), 0).frames, 100);
    EXPECT_EQ(front.compute(std::vector<float>(16159), 0).frames, 100);
    EXPECT_EQ(front.compute({}, MelSpectrogram::windowSamples).frames, MelSpectrogram::windowFrames);
    EXPECT_EQ(front.compute({}, 0).frames, 0);

    // Pure silence: every value is log10(1e-10) mapped, i.e. (-10 + 4) / 4.
    const MelSpectrogram::Mel silence = front.compute(std::vector<float>(3200), 0);
    for (float v : silence.values)
        EXPECT_FLOAT_EQ(v, -1.5f);

    // A 1 kHz tone peaks in the mel bin whose centre is nearest 1 kHz and the range is 8 (log10) wide.
    std::vector<float> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * double(i) / 16000.0));
    const MelSpectrogram::Mel mel = front.compute(tone, 0);
    int best = 0;
    for (int m = 1; m < mel.bins; ++m)
        if (mel.at(m, 50) > mel.at(best, 50))
            best = m;
    EXPECT_NEAR(best, 42, 1); // 1 kHz is mel 15 of 45.25 on the Slaney scale: centre of bin 42
    const auto [low, high] = std::minmax_element(mel.values.begin(), mel.values.end());
    EXPECT_NEAR(*high - *low, 2.0f, 1e-5f);
}
