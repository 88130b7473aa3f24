/*
 * Runs each available HalfKernels level against plain double-precision loops. It covers products
 * over a range of output panels of a HalfMatrix, row extraction, float/half conversions, and the
 * scores and weighted sums taken over 16-bit rows. Weights are rounded through HalfFloat first, so
 * 16-bit storage loses nothing and any difference comes from the kernels' arithmetic. Fixed seeds
 * give every run the same data.
 */
#include "WhisperInference/HalfFloat.h"
#include "WhisperInference/HalfKernels.h"
#include "WhisperInference/HalfMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<float> randomValues(std::size_t count, std::mt19937& random)
{
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v)
        x = value(random);
    return v;
}

// The values as the 16-bit weights hold them.
std::vector<float> rounded(const std::vector<float>& v)
{
    // Each value goes through fromFloat and back, so the result is exactly what a 16-bit weight
    // can hold.
    std::vector<float> r(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        r[i] = HalfFloat::toFloat(HalfFloat::fromFloat(v[i]));
    return r;
}

std::vector<std::uint16_t> halves(const std::vector<float>& v)
{
    std::vector<std::uint16_t> h(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        h[i] = HalfFloat::fromFloat(v[i]);
    return h;
}

} // namespace

TEST(HalfKernels, productsMatchAPlainProductAtEveryLevel)
{
    std::mt19937 random(7);
    // Rows around the tiles (1, 4, 12), outputs around the panel (32), inputs around the
    // depth block (256), and a range of panels that starts and ends inside the matrix.
    const struct {
        int rows, out, in, panelFrom, panelTo;
    } cases[] = {{1, 1, 1, 0, 1},     {1, 70, 33, 0, 3},    {1, 100, 300, 1, 3}, {3, 33, 17, 0, 2},
                 {5, 64, 257, 0, 2},  {13, 77, 300, 0, 3},  {25, 40, 513, 1, 2}, {12, 32, 256, 0, 1}};
    // Every case runs at every level the processor offers, and each failure is reported with the
    // level's name.
    for (HalfKernels::Level level : HalfKernels::available()) {
        for (const auto& c : cases) {
            const int lda = c.in + 3; // strides wider than the rows
            const int ldc = c.out + 5;
            const std::vector<float> a = randomValues(std::size_t(c.rows) * std::size_t(lda), random);
            // These weights are already rounded, so fromFloats stores them exactly and w stays the
            // true matrix for the reference sum.
            const std::vector<float> w = rounded(randomValues(std::size_t(c.out) * std::size_t(c.in), random));
            const HalfMatrix matrix = HalfMatrix::fromFloats(c.out, c.in, w.data());
            std::vector<float> y(std::size_t(c.rows) * std::size_t(ldc), 42.0f);
            HalfKernels::multiply(a.data(), c.rows, lda, matrix, c.panelFrom, c.panelTo, y.data(), ldc, level);

            const int first = c.panelFrom * HalfMatrix::panelWidth;
            // Only outputs from panelFrom × panelWidth up to panelTo × panelWidth, cut at out, may
            // be written. With the 32-wide panel the case comment names, case {1, 100, 300, 1, 3}
            // fills outputs 32 to 95 and must leave 0 to 31 and 96 onward at 42.
            const int last = std::min(c.out, c.panelTo * HalfMatrix::panelWidth);
            double worst = 0;
            for (int r = 0; r < c.rows; ++r)
                for (int j = 0; j < ldc; ++j) {
                    const float got = y[std::size_t(r) * std::size_t(ldc) + std::size_t(j)];
                    if (j < first || j >= last) {
                        // ASSERT ends the test at the first stray write instead of reporting every
                        // column.
                        ASSERT_EQ(got, 42.0f) << "wrote output " << j << " outside the panels, " << HalfKernels::name(level);
                        continue;
                    }
                    double expected = 0;
                    for (int d = 0; d < c.in; ++d)
                        expected += double(a[std::size_t(r) * std::size_t(lda) + std::size_t(d)]) * double(w[std::size_t(j) * std::size_t(c.in) + std::size_t(d)]);
                    worst = std::max(worst, std::abs(expected - double(got)));
                }
            // 1e-4 × sqrt(in) allows about 1.7e-3 for the 300-input cases.
            EXPECT_LT(worst, 1e-4 * std::sqrt(double(c.in)))
                << c.rows << "x" << c.out << "x" << c.in << " at " << HalfKernels::name(level);
        }
    }
}

TEST(HalfKernels, matrixRowsAndConversionsRoundTrip)
{
    std::mt19937 random(3);
    const std::vector<float> w = rounded(randomValues(std::size_t(45) * 19, random));
    const HalfMatrix matrix = HalfMatrix::fromFloats(45, 19, w.data());
    std::vector<float> row(19);
    // Rows near row 32 and the last row are checked. The comparison is exact because w already
    // holds rounded values.
    for (int r : {0, 31, 32, 44}) {
        matrix.row(r, row.data());
        EXPECT_EQ(row, std::vector<float>(w.begin() + r * 19, w.begin() + (r + 1) * 19)) << r;
    }

    std::vector<float> values = randomValues(37, random);
    // 65504 is the largest finite 16-bit value, so it must convert without becoming infinity.
    values[3] = 65504.0f;
    values[4] = 1e-7f; // subnormal in 16 bits
    values[5] = 1e6f;  // beyond the range: infinity
    for (HalfKernels::Level level : HalfKernels::available()) {
        std::vector<std::uint16_t> h(values.size());
        // Each level must give the same bits as the scalar HalfFloat::fromFloat, including the
        // subnormal and infinite cases.
        HalfKernels::toHalf(values.data(), h.data(), values.size(), level);
        EXPECT_EQ(h, halves(values)) << HalfKernels::name(level);
        std::vector<float> back(values.size());
        HalfKernels::toFloat(h.data(), back.data(), h.size(), level);
        EXPECT_EQ(back, rounded(values)) << HalfKernels::name(level);
    }
}

TEST(HalfKernels, attentionOverHalfRowsMatchesAPlainComputation)
{
    std::mt19937 random(11);
    const struct {
        int count, width;
    } cases[] = {{1, 16}, {3, 64}, {1500, 64}, {7, 20}, {2, 8}, {5, 80}};
    for (HalfKernels::Level level : HalfKernels::available()) {
        for (const auto& c : cases) {
            const std::vector<float> q = randomValues(std::size_t(c.width), random);
            const std::vector<float> keys = rounded(randomValues(std::size_t(c.count) * std::size_t(c.width), random));
            const std::vector<float> weights = randomValues(std::size_t(c.count), random);
            // keys holds the rounded values and packed holds their 16-bit bits, so the reference
            // and the kernels see the same numbers.
            const std::vector<std::uint16_t> packed = halves(keys);

            std::vector<float> scores(std::size_t(c.count));
            // Each score is q · key_i scaled by 0.125.
            HalfKernels::scores(q.data(), packed.data(), c.count, c.width, 0.125f, scores.data(), level);
            // Prefilled with 42, so a kernel that added into the buffer instead of overwriting it
            // would fail.
            std::vector<float> sum(std::size_t(c.width), 42.0f);
            HalfKernels::weightedSum(weights.data(), packed.data(), c.count, c.width, sum.data(), level);

            double worstScore = 0;
            for (int i = 0; i < c.count; ++i) {
                double expected = 0;
                for (int d = 0; d < c.width; ++d)
                    expected += double(q[std::size_t(d)]) * double(keys[std::size_t(i) * std::size_t(c.width) + std::size_t(d)]);
                worstScore = std::max(worstScore, std::abs(expected * 0.125 - double(scores[std::size_t(i)])));
            }
            double worstSum = 0;
            for (int d = 0; d < c.width; ++d) {
                double expected = 0;
                for (int i = 0; i < c.count; ++i)
                    expected += double(weights[std::size_t(i)]) * double(keys[std::size_t(i) * std::size_t(c.width) + std::size_t(d)]);
                worstSum = std::max(worstSum, std::abs(expected - double(sum[std::size_t(d)])));
            }
            EXPECT_LT(worstScore, 1e-5) << c.count << "x" << c.width << " at " << HalfKernels::name(level);
            // The sum tolerance grows with the number of rows summed, to about 3.9e-4 at 1500
            // rows, while the scores keep a fixed 1e-5.
            EXPECT_LT(worstSum, 1e-5 * std::sqrt(double(c.count))) << c.count << "x" << c.width << " at " << HalfKernels::name(level);
        }
    }
}
