/*
 * Checks BlockedGemm::multiply against a double-precision sum on shapes that straddle its tile
 * edges, and skips where the processor lacks the needed instructions. The call writes rows × n
 * outputs of A times the transpose of the n × k matrix W into a strided C.
 */
#include "WhisperInference/BlockedGemm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

TEST(BlockedGemm, matchesAPlainProductOnEdgeShapes)
{
    if (!BlockedGemm::available())
        GTEST_SKIP() << "no AVX-512 on this processor";
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Rows, columns and depth around the tile (12), panel (32) and block (256) edges.
    const int shapes[][3] = {{1, 1, 1}, {13, 77, 300}, {12, 32, 256}, {25, 33, 257}, {40, 300, 513}, {7, 16, 5}};
    for (const auto& shape : shapes) {
        const int rows = shape[0];
        const int n = shape[1];
        const int k = shape[2];
        // The padding columns of a hold random values too, so reading past k would spoil the
        // result.
        const int lda = k + 3; // a stride wider than the row
        const int ldc = n + 5;
        std::vector<float> a(size_t(rows) * size_t(lda));
        std::vector<float> w(size_t(n) * size_t(k));
        // Prefilled with 42. The product must overwrite the first n columns of each row and leave
        // the rest at 42.
        std::vector<float> c(size_t(rows) * size_t(ldc), 42.0f);
        for (float& v : a)
            v = value(random);
        for (float& v : w)
            v = value(random);
        BlockedGemm::multiply(a.data(), rows, lda, w.data(), n, k, c.data(), ldc);
        double worst = 0;
        for (int r = 0; r < rows; ++r) {
            for (int j = 0; j < n; ++j) {
                double expected = 0;
                for (int d = 0; d < k; ++d)
                    expected += double(a[size_t(r) * size_t(lda) + size_t(d)]) * double(w[size_t(j) * size_t(k) + size_t(d)]);
                worst = std::max(worst, std::abs(expected - double(c[size_t(r) * size_t(ldc) + size_t(j)])));
            }
            for (int j = n; j < ldc; ++j)
                EXPECT_EQ(c[size_t(r) * size_t(ldc) + size_t(j)], 42.0f) << "wrote past the columns";
        }
        // The tolerance grows with the depth: 1e-4 at k = 1 and 1.6e-3 at k = 256.
        EXPECT_LT(worst, 1e-4 * std::sqrt(double(k))) << rows << "x" << n << "x" << k;
    }
}
