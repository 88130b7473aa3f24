/*
 * Multiplies float rows by HalfMatrix weights stored as 16-bit halves in 32-column panels, and
 * computes attention dot products and weighted sums over half-precision keys and values, widening
 * halves to floats as it goes. Each operation has a plain scalar version, an AVX2 version using
 * F16C widening and FMA, and an AVX-512 version, and the public functions take a Level and
 * dispatch to one. available() lists the levels the processor supports and best() caches the
 * highest. Matrix products work by depth block: the first block of 256 inputs stores into C and
 * later blocks add to it.
 */
#include "WhisperInference/HalfKernels.h"

#include "WhisperInference/HalfFloat.h"
#include "WhisperInference/HalfMatrix.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// GCC 12 warns inside its own AVX-512 headers about the deliberately undefined source
// operand of the widening intrinsics.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
// Vector kernels are built only with GCC on x86-64; otherwise every Level runs the portable code.
#define PV_HALF_VECTOR_KERNELS 1
#endif

namespace {

constexpr int panelWidth = HalfMatrix::panelWidth;
constexpr int depthBlock = 256; // inputs per block: a block of 8 panels is 128 KiB and stays in L2
// Panels processed together, so their weights stay cached while every row tile passes over them.
constexpr int panelBlock = 8;

// Real output columns in panel p: 32, except possibly the last; e.g. out() = 40 gives 8 for panel
// 1.
int panelColumns(const HalfMatrix& w, int p)
{
    return std::min(panelWidth, w.out() - p * panelWidth);
}

// ---- Plain x86-64 ---------------------------------------------------------------------

namespace portable {

// Computes the C columns of panels [panelFrom, panelTo) for all rows, panel by panel and depth
// block by depth block.
void multiply(const float* a, int rows, int lda, const HalfMatrix& w, int panelFrom, int panelTo, float* c, int ldc)
{
    // Widening one depth block of a panel once lets every row reuse the floats.
    std::vector<float> widened(std::size_t(depthBlock) * panelWidth);
    for (int p = panelFrom; p < panelTo; ++p) {
        const int columns = panelColumns(w, p);
        for (int k0 = 0; k0 < w.in(); k0 += depthBlock) {
            const int depth = std::min(depthBlock, w.in() - k0);
            const std::uint16_t* panel = w.panel(p) + std::size_t(k0) * panelWidth;
            for (std::size_t i = 0; i < std::size_t(depth) * panelWidth; ++i)
                widened[i] = HalfFloat::toFloat(panel[i]);
            for (int r = 0; r < rows; ++r) {
                // Sums all 32 lanes of the panel row, padding included; only the real columns are
                // stored.
                float sum[panelWidth] = {};
                const float* x = a + std::size_t(r) * std::size_t(lda) + k0;
                for (int d = 0; d < depth; ++d)
                    for (int j = 0; j < panelWidth; ++j)
                        sum[j] += x[d] * widened[std::size_t(d) * panelWidth + std::size_t(j)];
                float* out = c + std::size_t(r) * std::size_t(ldc) + std::size_t(p) * panelWidth;
                // The first depth block overwrites C and later ones add, so C needs no clearing
                // beforehand.
                for (int j = 0; j < columns; ++j)
                    out[j] = k0 == 0 ? sum[j] : out[j] + sum[j];
            }
        }
    }
}

// Scalar conversions, also used for the tails that the vector versions leave.
void toHalf(const float* in, std::uint16_t* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = HalfFloat::fromFloat(in[i]);
}

void toFloat(const std::uint16_t* in, float* out, std::size_t count)
{
    HalfFloat::toFloats(in, out, count);
}

// scores[i] is scale times the dot product of q with key row i; rows are width halves apart.
void scores(const float* q, const std::uint16_t* keys, int count, int width, float scale, float* scores)
{
    for (int i = 0; i < count; ++i) {
        const std::uint16_t* k = keys + std::size_t(i) * std::size_t(width);
        float sum = 0;
        for (int d = 0; d < width; ++d)
            sum += q[d] * HalfFloat::toFloat(k[d]);
        scores[i] = sum * scale;
    }
}

void weightedSum(const float* weights, const std::uint16_t* values, int count, int width, float* out)
{
    // Zeroed first because the loop below only adds.
    std::fill(out, out + width, 0.0f);
    for (int i = 0; i < count; ++i) {
        const std::uint16_t* v = values + std::size_t(i) * std::size_t(width);
        for (int d = 0; d < width; ++d)
            out[d] += weights[i] * HalfFloat::toFloat(v[d]);
    }
}

} // namespace portable

#ifdef PV_HALF_VECTOR_KERNELS

// ---- AVX2 with F16C and FMA -----------------------------------------------------------

#define PV_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace avx2 {

// Widens 8 consecutive halves; no alignment is required.
PV_AVX2 inline __m256 load8(const std::uint16_t* p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Horizontal sum: folds eight lanes to four, then two, then one.
PV_AVX2 inline float sum8(__m256 v)
{
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// Rows x 16 outputs (half a panel, from column `half`).
template <int Rows>
PV_AVX2 void tile(const float* a, int lda, const std::uint16_t* panel, int depth, float* c, int ldc, int columns, bool accumulate)
{
    // Rows x 2 accumulators of 8 lanes; with 4 rows that is 8 registers plus the two weight
    // vectors, within the 16 AVX2 registers.
    __m256 sum[Rows][2];
    for (int i = 0; i < Rows; ++i)
        sum[i][0] = sum[i][1] = _mm256_setzero_ps();
    for (int d = 0; d < depth; ++d) {
        const __m256 b0 = load8(panel + std::size_t(d) * panelWidth);
        const __m256 b1 = load8(panel + std::size_t(d) * panelWidth + 8);
        for (int i = 0; i < Rows; ++i) {
            const __m256 x = _mm256_broadcast_ss(a + std::size_t(i) * std::size_t(lda) + std::size_t(d));
            sum[i][0] = _mm256_fmadd_ps(x, b0, sum[i][0]);
            sum[i][1] = _mm256_fmadd_ps(x, b1, sum[i][1]);
        }
    }
    // Partial tiles store through a scratch array, so only the first columns entries of each C row
    // are written or read.
    for (int i = 0; i < Rows; ++i) {
        float lanes[16];
        _mm256_storeu_ps(lanes, sum[i][0]);
        _mm256_storeu_ps(lanes + 8, sum[i][1]);
        float* row = c + std::size_t(i) * std::size_t(ldc);
        for (int j = 0; j < columns; ++j)
            row[j] = accumulate ? row[j] + lanes[j] : lanes[j];
    }
}

using Tile = void (*)(const float*, int, const std::uint16_t*, int, float*, int, int, bool);
constexpr int tileRows = 4;
// Indexed by tile height 1 to 4; entry 0 is unused since a height is never 0.
constexpr Tile tiles[tileRows + 1] = {nullptr, &tile<1>, &tile<2>, &tile<3>, &tile<4>};

// Single-row product over all inputs with no depth blocking: four 8-lane sums cover the 32 columns
// of a panel.
PV_AVX2 void matrixVector(const float* x, const HalfMatrix& w, int panelFrom, int panelTo, float* y)
{
    for (int p = panelFrom; p < panelTo; ++p) {
        const std::uint16_t* panel = w.panel(p);
        __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (int d = 0; d < w.in(); ++d) {
            const __m256 v = _mm256_broadcast_ss(x + d);
            const std::uint16_t* b = panel + std::size_t(d) * panelWidth;
            s0 = _mm256_fmadd_ps(v, load8(b), s0);
            s1 = _mm256_fmadd_ps(v, load8(b + 8), s1);
            s2 = _mm256_fmadd_ps(v, load8(b + 16), s2);
            s3 = _mm256_fmadd_ps(v, load8(b + 24), s3);
        }
        float lanes[panelWidth];
        _mm256_storeu_ps(lanes, s0);
        _mm256_storeu_ps(lanes + 8, s1);
        _mm256_storeu_ps(lanes + 16, s2);
        _mm256_storeu_ps(lanes + 24, s3);
        // Only the panel's real columns reach y; padding lanes are discarded.
        std::copy_n(lanes, panelColumns(w, p), y + std::size_t(p) * panelWidth);
    }
}

void multiply(const float* a, int rows, int lda, const HalfMatrix& w, int panelFrom, int panelTo, float* c, int ldc)
{
    // A single row takes the matrix-vector path, which stores its whole result directly and has no
    // use for ldc.
    if (rows == 1) {
        matrixVector(a, w, panelFrom, panelTo, c);
        return;
    }
    // Loop order is depth block, group of 8 panels, 4-row tile, panel, then 16-column half. The
    // weights of a group are reused by every row tile before the next group is loaded.
    for (int k0 = 0; k0 < w.in(); k0 += depthBlock) {
        const int depth = std::min(depthBlock, w.in() - k0);
        for (int p0 = panelFrom; p0 < panelTo; p0 += panelBlock) {
            const int p1 = std::min(panelTo, p0 + panelBlock);
            for (int r = 0; r < rows; r += tileRows) {
                const int height = std::min(tileRows, rows - r);
                for (int p = p0; p < p1; ++p)
                    for (int half = 0; half < panelWidth; half += 16) {
                        // Example: a last panel of 8 columns runs half 0 with 8 columns and skips
                        // half 16, whose count is -8.
                        const int columns = std::min(16, panelColumns(w, p) - half);
                        if (columns <= 0)
                            continue;
                        tiles[height](a + std::size_t(r) * std::size_t(lda) + std::size_t(k0), lda,
                                      w.panel(p) + std::size_t(k0) * panelWidth + std::size_t(half), depth,
                                      c + std::size_t(r) * std::size_t(ldc) + std::size_t(p) * panelWidth + std::size_t(half), ldc,
                                      columns, k0 > 0);
                    }
            }
        }
    }
}

PV_AVX2 void toHalf(const float* in, std::uint16_t* out, std::size_t count)
{
    std::size_t i = 0;
    // Eight floats per step with round-to-nearest-even, the same rounding as HalfFloat::fromFloat
    // for finite values; the remainder goes through the scalar path.
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    portable::toHalf(in + i, out + i, count - i);
}

PV_AVX2 void toFloat(const std::uint16_t* in, float* out, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, load8(in + i));
    portable::toFloat(in + i, out + i, count - i);
}

PV_AVX2 void scores(const float* q, const std::uint16_t* keys, int count, int width, float scale, float* scores)
{
    // Example: width 44 gives vectorWidth 40. The two 8-lane sums cover 0-31, one more 8-lane step
    // covers 32-39, and 40-43 are scalar.
    const int vectorWidth = width / 8 * 8;
    for (int i = 0; i < count; ++i) {
        const std::uint16_t* k = keys + std::size_t(i) * std::size_t(width);
        __m256 s0 = _mm256_setzero_ps(), s1 = s0;
        int d = 0;
        // Two independent sums shorten the dependency chain of the fused multiply-adds.
        for (; d + 16 <= vectorWidth; d += 16) {
            s0 = _mm256_fmadd_ps(_mm256_loadu_ps(q + d), load8(k + d), s0);
            s1 = _mm256_fmadd_ps(_mm256_loadu_ps(q + d + 8), load8(k + d + 8), s1);
        }
        // A last block of 8 when vectorWidth is not a multiple of 16.
        if (d < vectorWidth)
            s0 = _mm256_fmadd_ps(_mm256_loadu_ps(q + d), load8(k + d), s0);
        float sum = sum8(_mm256_add_ps(s0, s1));
        // Scalar tail for widths not a multiple of 8.
        for (d = vectorWidth; d < width; ++d)
            sum += q[d] * HalfFloat::toFloat(k[d]);
        scores[i] = sum * scale;
    }
}

// out[d] = sum over i of weights[i] * values[i][d]. Every out entry is stored exactly once, so out
// need not be cleared, and count 0 writes zeros.
PV_AVX2 void weightedSum(const float* weights, const std::uint16_t* values, int count, int width, float* out)
{
    const int vectorWidth = width / 8 * 8;
    // Four vectors of outputs at a time stay in registers over all rows.
    for (int c0 = 0; c0 < vectorWidth; c0 += 32) {
        // Example: width 72 gives chunks of 4, 4 and 1 vectors at columns 0, 32 and 64.
        const int vectors = std::min(4, (vectorWidth - c0) / 8);
        __m256 sum[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        for (int i = 0; i < count; ++i) {
            const __m256 weight = _mm256_broadcast_ss(weights + i);
            const std::uint16_t* v = values + std::size_t(i) * std::size_t(width) + std::size_t(c0);
            for (int j = 0; j < vectors; ++j)
                sum[j] = _mm256_fmadd_ps(weight, load8(v + 8 * j), sum[j]);
        }
        for (int j = 0; j < vectors; ++j)
            _mm256_storeu_ps(out + c0 + 8 * j, sum[j]);
    }
    // Columns past the last multiple of 8 are summed one value at a time.
    for (int d = vectorWidth; d < width; ++d) {
        float sum = 0;
        for (int i = 0; i < count; ++i)
            sum += weights[i] * HalfFloat::toFloat(values[std::size_t(i) * std::size_t(width) + std::size_t(d)]);
        out[d] = sum;
    }
}

} // namespace avx2

// ---- AVX-512 --------------------------------------------------------------------------

#define PV_AVX512 __attribute__((target("avx512f")))

namespace avx512 {

PV_AVX512 inline __m512 load16(const std::uint16_t* p)
{
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// Mask of the first n lanes, clamped to 0..16. For example, 20 columns give 0xffff for the low
// half and firstLanes(4) = 0xf for the high half, and 10 columns give a high mask of 0.
PV_AVX512 inline __mmask16 firstLanes(int n)
{
    return n >= 16 ? __mmask16(0xffff) : n <= 0 ? __mmask16(0) : __mmask16((1u << n) - 1);
}

// Rows rows of A times one full 32-column panel; with 12 rows, 24 accumulators plus two weight
// vectors fit in the 32 AVX-512 registers.
template <int Rows>
PV_AVX512 void tile(const float* a, int lda, const std::uint16_t* panel, int depth, float* c, int ldc, int columns, bool accumulate)
{
    __m512 sum[Rows][2];
    for (int i = 0; i < Rows; ++i)
        sum[i][0] = sum[i][1] = _mm512_setzero_ps();
    for (int d = 0; d < depth; ++d) {
        const __m512 b0 = load16(panel + std::size_t(d) * panelWidth);
        const __m512 b1 = load16(panel + std::size_t(d) * panelWidth + 16);
        for (int i = 0; i < Rows; ++i) {
            const __m512 x = _mm512_set1_ps(a[std::size_t(i) * std::size_t(lda) + std::size_t(d)]);
            sum[i][0] = _mm512_fmadd_ps(x, b0, sum[i][0]);
            sum[i][1] = _mm512_fmadd_ps(x, b1, sum[i][1]);
        }
    }
    const __mmask16 low = firstLanes(columns);
    const __mmask16 high = firstLanes(columns - 16);
    for (int i = 0; i < Rows; ++i) {
        float* row = c + std::size_t(i) * std::size_t(ldc);
        // Masked loads leave lanes past the real columns at zero and read nothing of C beyond
        // them.
        if (accumulate) {
            sum[i][0] = _mm512_add_ps(sum[i][0], _mm512_maskz_loadu_ps(low, row));
            sum[i][1] = _mm512_add_ps(sum[i][1], _mm512_maskz_loadu_ps(high, row + 16));
        }
        _mm512_mask_storeu_ps(row, low, sum[i][0]);
        _mm512_mask_storeu_ps(row + 16, high, sum[i][1]);
    }
}

using Tile = void (*)(const float*, int, const std::uint16_t*, int, float*, int, int, bool);
constexpr int tileRows = 12;
constexpr Tile tiles[tileRows + 1] = {nullptr,  &tile<1>, &tile<2>, &tile<3>,  &tile<4>,  &tile<5>, &tile<6>,
                                      &tile<7>, &tile<8>, &tile<9>, &tile<10>, &tile<11>, &tile<12>};

// One row: two inputs per step into four sums keep two independent chains per half panel.
PV_AVX512 void matrixVector(const float* x, const HalfMatrix& w, int panelFrom, int panelTo, float* y)
{
    const int in = w.in();
    for (int p = panelFrom; p < panelTo; ++p) {
        const std::uint16_t* panel = w.panel(p);
        __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        int d = 0;
        // Each step consumes two depth rows of the panel: b + 32 and b + 48 hold the next input's
        // 32 weights.
        for (; d + 2 <= in; d += 2) {
            const std::uint16_t* b = panel + std::size_t(d) * panelWidth;
            const __m512 x0 = _mm512_set1_ps(x[d]);
            const __m512 x1 = _mm512_set1_ps(x[d + 1]);
            s0 = _mm512_fmadd_ps(x0, load16(b), s0);
            s1 = _mm512_fmadd_ps(x0, load16(b + 16), s1);
            s2 = _mm512_fmadd_ps(x1, load16(b + 32), s2);
            s3 = _mm512_fmadd_ps(x1, load16(b + 48), s3);
        }
        // An odd input count leaves one last depth row, which is added to the first pair of sums
        // only.
        if (d < in) {
            const std::uint16_t* b = panel + std::size_t(d) * panelWidth;
            const __m512 x0 = _mm512_set1_ps(x[d]);
            s0 = _mm512_fmadd_ps(x0, load16(b), s0);
            s1 = _mm512_fmadd_ps(x0, load16(b + 16), s1);
        }
        const int columns = panelColumns(w, p);
        float* out = y + std::size_t(p) * panelWidth;
        // The two chains of each half are joined and masked to the panel's real columns.
        _mm512_mask_storeu_ps(out, firstLanes(columns), _mm512_add_ps(s0, s2));
        _mm512_mask_storeu_ps(out + 16, firstLanes(columns - 16), _mm512_add_ps(s1, s3));
    }
}

// Same blocking as the AVX2 product, but with 12-row tiles and a whole panel per tile call, since
// the masks handle short panels.
void multiply(const float* a, int rows, int lda, const HalfMatrix& w, int panelFrom, int panelTo, float* c, int ldc)
{
    if (rows == 1) {
        matrixVector(a, w, panelFrom, panelTo, c);
        return;
    }
    for (int k0 = 0; k0 < w.in(); k0 += depthBlock) {
        const int depth = std::min(depthBlock, w.in() - k0);
        for (int p0 = panelFrom; p0 < panelTo; p0 += panelBlock) {
            const int p1 = std::min(panelTo, p0 + panelBlock);
            for (int r = 0; r < rows; r += tileRows) {
                // Up to 12 rows per tile; e.g. 30 rows run tiles of 12, 12 and 6.
                const int height = std::min(tileRows, rows - r);
                for (int p = p0; p < p1; ++p)
                    tiles[height](a + std::size_t(r) * std::size_t(lda) + std::size_t(k0), lda,
                                  w.panel(p) + std::size_t(k0) * panelWidth, depth,
                                  c + std::size_t(r) * std::size_t(ldc) + std::size_t(p) * panelWidth, ldc, panelColumns(w, p),
                                  k0 > 0);
            }
        }
    }
}

// Sixteen floats per step with nearest-even rounding; the tail uses the scalar conversion.
PV_AVX512 void toHalf(const float* in, std::uint16_t* out, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm512_cvtps_ph(_mm512_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    portable::toHalf(in + i, out + i, count - i);
}

PV_AVX512 void toFloat(const std::uint16_t* in, float* out, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm512_storeu_ps(out + i, load16(in + i));
    portable::toFloat(in + i, out + i, count - i);
}

PV_AVX512 void scores(const float* q, const std::uint16_t* keys, int count, int width, float scale, float* scores)
{
    // Key width rounded down to 16; the rest is scalar.
    const int vectorWidth = width / 16 * 16;
    int i = 0;
    // Two keys at a time: two independent chains and one reduction for both.
    for (; i + 2 <= count; i += 2) {
        // Both keys share each load of q.
        const std::uint16_t* k0 = keys + std::size_t(i) * std::size_t(width);
        const std::uint16_t* k1 = k0 + width;
        __m512 s0 = _mm512_setzero_ps(), s1 = s0;
        for (int d = 0; d < vectorWidth; d += 16) {
            const __m512 x = _mm512_loadu_ps(q + d);
            s0 = _mm512_fmadd_ps(x, load16(k0 + d), s0);
            s1 = _mm512_fmadd_ps(x, load16(k1 + d), s1);
        }
        // Each 16-lane sum is reduced once per key, after all vector steps.
        float sum0 = _mm512_reduce_add_ps(s0);
        float sum1 = _mm512_reduce_add_ps(s1);
        for (int d = vectorWidth; d < width; ++d) {
            sum0 += q[d] * HalfFloat::toFloat(k0[d]);
            sum1 += q[d] * HalfFloat::toFloat(k1[d]);
        }
        scores[i] = sum0 * scale;
        scores[i + 1] = sum1 * scale;
    }
    // An odd count leaves one key, which is done alone.
    for (; i < count; ++i) {
        const std::uint16_t* k = keys + std::size_t(i) * std::size_t(width);
        __m512 s = _mm512_setzero_ps();
        for (int d = 0; d < vectorWidth; d += 16)
            s = _mm512_fmadd_ps(_mm512_loadu_ps(q + d), load16(k + d), s);
        float sum = _mm512_reduce_add_ps(s);
        for (int d = vectorWidth; d < width; ++d)
            sum += q[d] * HalfFloat::toFloat(k[d]);
        scores[i] = sum * scale;
    }
}

// Same result as the AVX2 weighted sum, with chunks of 64 columns held in four 16-lane sums.
PV_AVX512 void weightedSum(const float* weights, const std::uint16_t* values, int count, int width, float* out)
{
    const int vectorWidth = width / 16 * 16;
    for (int c0 = 0; c0 < vectorWidth; c0 += 64) {
        // Example: width 80 gives chunks at 0 (4 vectors) and 64 (1 vector).
        const int vectors = std::min(4, (vectorWidth - c0) / 16);
        __m512 sum[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
        for (int i = 0; i < count; ++i) {
            const __m512 weight = _mm512_set1_ps(weights[i]);
            const std::uint16_t* v = values + std::size_t(i) * std::size_t(width) + std::size_t(c0);
            for (int j = 0; j < vectors; ++j)
                sum[j] = _mm512_fmadd_ps(weight, load16(v + 16 * j), sum[j]);
        }
        for (int j = 0; j < vectors; ++j)
            _mm512_storeu_ps(out + c0 + 16 * j, sum[j]);
    }
    for (int d = vectorWidth; d < width; ++d) {
        float sum = 0;
        for (int i = 0; i < count; ++i)
            sum += weights[i] * HalfFloat::toFloat(values[std::size_t(i) * std::size_t(width) + std::size_t(d)]);
        out[d] = sum;
    }
}

} // namespace avx512

#endif

} // namespace

// Levels are appended in increasing order, so the last one available is the widest; the check runs
// once and is reused.
HalfKernels::Level HalfKernels::best()
{
    static const Level level = available().back();
    return level;
}

std::vector<HalfKernels::Level> HalfKernels::available()
{
    // Portable is always present, so best() never reads an empty list.
    std::vector<Level> levels{Level::Portable};
#ifdef PV_HALF_VECTOR_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        levels.push_back(Level::Avx2); // every processor with AVX2 and FMA has F16C
    // AVX-512 is appended last, after AVX2 if present, so back() picks it whenever avx512f is
    // reported.
    if (__builtin_cpu_supports("avx512f"))
        levels.push_back(Level::Avx512);
#endif
    return levels;
}

const char* HalfKernels::name(Level level)
{
    switch (level) {
    case Level::Avx512:
        return "avx512";
    case Level::Avx2:
        return "avx2";
    case Level::Portable:
        break;
    }
    // Portable, and any value outside the enumerators, is named after the baseline architecture.
    return "x86-64";
}

#ifdef PV_HALF_VECTOR_KERNELS
// Expands to a switch that returns from the enclosing function, so it must be that function's last
// statement. The level must be one that available() reported, since the chosen kernel's
// instructions are not checked again here.
#define PV_DISPATCH(function, ...)                                                                                              \
    switch (level) {                                                                                                            \
    case Level::Avx512:                                                                                                         \
        return avx512::function(__VA_ARGS__);                                                                                   \
    case Level::Avx2:                                                                                                           \
        return avx2::function(__VA_ARGS__);                                                                                     \
    case Level::Portable:                                                                                                       \
        break;                                                                                                                  \
    }                                                                                                                           \
    return portable::function(__VA_ARGS__)
#else
// Without vector kernels the level argument is ignored.
#define PV_DISPATCH(function, ...) return portable::function(__VA_ARGS__)
#endif

void HalfKernels::multiply(const float* a, int rows, int lda, const HalfMatrix& w, int panelFrom, int panelTo, float* c, int ldc,
                           Level level)
{
    // No rows or an empty panel range returns before dispatch, leaving C unchanged.
    if (rows <= 0 || panelFrom >= panelTo)
        return;
    PV_DISPATCH(multiply, a, rows, lda, w, panelFrom, panelTo, c, ldc);
}

void HalfKernels::toHalf(const float* in, std::uint16_t* out, std::size_t count, Level level)
{
    PV_DISPATCH(toHalf, in, out, count);
}

void HalfKernels::toFloat(const std::uint16_t* in, float* out, std::size_t count, Level level)
{
    PV_DISPATCH(toFloat, in, out, count);
}

// A count of 0 writes no scores at any level.
void HalfKernels::scores(const float* q, const std::uint16_t* keys, int count, int width, float scale, float* scores, Level level)
{
    PV_DISPATCH(scores, q, keys, count, width, scale, scores);
}

void HalfKernels::weightedSum(const float* weights, const std::uint16_t* values, int count, int width, float* out, Level level)
{
    PV_DISPATCH(weightedSum, weights, values, count, width, out);
}
