#pragma once

#include <cstddef>

// The small numeric kernels the speaker networks share. Matrix products go to BLAS on the
// calling thread (callers split work across their own threads); row-major throughout.
class SpeakerMath {
public:
    SpeakerMath() = delete;

    // Makes BLAS run every call on the calling thread, so results do not depend on the
    // number of workers. Done once before the first product.
    static void configureBlas();

    // C (m x n) = A (m x k) * B, where B is k x n, or n x k when `bTransposed`;
    // C += ... when `accumulate`.
    static void gemm(int m, int n, int k, const float* a, int lda, const float* b, int ldb, bool bTransposed, float* c,
                     int ldc, bool accumulate);

    static void leakyRelu(float* x, std::size_t count);
    static void relu(float* x, std::size_t count);
    // Per channel: (x - mean) / sqrt(variance + 1e-5) * gamma + beta over `length` values.
    static void instanceNorm(float* x, int channels, int length, const float* gamma, const float* beta);
    // Non-overlapping maximum over `pool` values; a remainder shorter than `pool` is dropped.
    static void maxPool(const float* in, int channels, int length, int pool, float* out);
    // In place, then scaled to norm `scale`; a zero vector stays zero.
    static void normalize(double* x, int count, double scale);
};
