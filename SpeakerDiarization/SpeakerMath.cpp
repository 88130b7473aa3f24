/*
 * Implements the speaker networks' numeric kernels over row-major float buffers: a BLAS matrix
 * product plus in-place activations, per-channel normalisation, max pooling and vector rescaling.
 * The only shared state is the one-time BLAS thread setting, which keeps each product on its
 * caller's thread.
 */
#include "SpeakerDiarization/SpeakerMath.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <mutex>

// The leaky rectifier of the segmentation network (PyTorch's default slope).
static constexpr float leakySlope = 0.01f;
// The instance normalisation's variance floor (PyTorch's default).
static constexpr float instanceNormEpsilon = 1e-5f;

void SpeakerMath::configureBlas()
{
    // call_once applies the setting a single time even when several threads call this
    // concurrently.
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

void SpeakerMath::gemm(int m, int n, int k, const float* a, int lda, const float* b, int ldb, bool bTransposed, float* c,
                       int ldc, bool accumulate)
{
    // A beta of 0 overwrites C, so C need not be initialised. A beta of 1 adds the product to C's
    // existing values.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, bTransposed ? CblasTrans : CblasNoTrans, m, n, k, 1.0f, a, lda, b, ldb,
                accumulate ? 1.0f : 0.0f, c, ldc);
}

void SpeakerMath::leakyRelu(float* x, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        x[i] = x[i] >= 0 ? x[i] : x[i] * leakySlope;
}

void SpeakerMath::relu(float* x, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        x[i] = std::max(x[i], 0.0f);
}

void SpeakerMath::instanceNorm(float* x, int channels, int length, const float* gamma, const float* beta)
{
    for (int ch = 0; ch < channels; ++ch) {
        float* row = x + std::size_t(ch) * std::size_t(length);
        // Sums are kept in double to limit rounding over long rows.
        double sum = 0;
        for (int i = 0; i < length; ++i)
            sum += row[i];
        const double mean = sum / length;
        double squares = 0;
        for (int i = 0; i < length; ++i)
            squares += (row[i] - mean) * (row[i] - mean);
        // Normalisation and affine are folded into one scale and shift. For the row {1, 3}, the
        // mean is 2 and the variance is 1, so scale is about gamma, shift is beta - 2*scale, and 1
        // maps to beta - gamma.
        const float scale = float(gamma[ch] / std::sqrt(squares / length + instanceNormEpsilon));
        const float shift = float(beta[ch] - mean * scale);
        for (int i = 0; i < length; ++i)
            row[i] = row[i] * scale + shift;
    }
}

void SpeakerMath::maxPool(const float* in, int channels, int length, int pool, float* out)
{
    // Integer division drops the tail. Length 10 with pool 3 gives 3 outputs, and element 9 is
    // ignored.
    const int outLength = length / pool;
    for (int ch = 0; ch < channels; ++ch) {
        const float* src = in + std::size_t(ch) * std::size_t(length);
        float* dst = out + std::size_t(ch) * std::size_t(outLength);
        for (int i = 0; i < outLength; ++i) {
            float best = src[i * pool];
            for (int j = 1; j < pool; ++j)
                best = std::max(best, src[i * pool + j]);
            dst[i] = best;
        }
    }
}

void SpeakerMath::normalize(double* x, int count, double scale)
{
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += x[i] * x[i];
    // An all-zero vector returns unchanged, avoiding a division by zero.
    if (sum <= 0)
        return;
    // For example, {3, 4} with scale 1 gives factor 0.2, producing {0.6, 0.8}.
    const double factor = scale / std::sqrt(sum);
    for (int i = 0; i < count; ++i)
        x[i] *= factor;
}
