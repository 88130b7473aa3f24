/*
 * Computes C = A * W^T with AVX-512. W is copied, 256 outputs by 256 inputs at a time, into a
 * per-thread buffer of 32-column panels. A is then swept across each panel up to 12 rows at a
 * time. A is read in place with its stride, and each tile keeps its block of C in registers for
 * the whole depth block.
 */
#include "WhisperInference/BlockedGemm.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
// Only GCC x86-64 builds get the kernels; otherwise available() is false and multiply leaves C
// untouched.
#define PV_BLOCKED_GEMM 1
#endif

#ifdef PV_BLOCKED_GEMM
namespace {

// Twelve rows of two 16-lane sums use 24 of the 32 AVX-512 registers.
constexpr int tileRows = 12;
constexpr int panelWidth = 32;
constexpr int depthBlock = 256;  // k per block: one panel block is 32 KiB
constexpr int columnBlock = 256; // n per block: the packed block (256 KiB) stays in L2

// W[n0 .. n0+width) x [k0 .. k0+depth) into panels of 32 columns, k-major, zero-padded.
void pack(const float* w, int k, int n0, int width, int k0, int depth, float* out)
{
    // Example: width 40 packs 2 panels, the second with 8 real and 24 zero columns.
    const int panels = (width + panelWidth - 1) / panelWidth;
    for (int p = 0; p < panels; ++p) {
        float* panel = out + std::size_t(p) * std::size_t(depth) * panelWidth;
        for (int j = 0; j < panelWidth; ++j) {
            const int column = p * panelWidth + j;
            // Zero columns let the tile run all 32 lanes; the store masks drop their results.
            if (column < width) {
                const float* row = w + std::size_t(n0 + column) * std::size_t(k) + k0;
                for (int d = 0; d < depth; ++d)
                    panel[std::size_t(d) * panelWidth + std::size_t(j)] = row[d];
            } else {
                for (int d = 0; d < depth; ++d)
                    panel[std::size_t(d) * panelWidth + std::size_t(j)] = 0.0f;
            }
        }
    }
}

template <int Rows>
__attribute__((target("avx512f"))) void tile(const float* a, int lda, const float* panel, int depth, float* c, int ldc,
                                                int width, bool accumulate)
{
    __m512 sum[Rows][2];
    for (int i = 0; i < Rows; ++i) {
        sum[i][0] = _mm512_setzero_ps();
        sum[i][1] = _mm512_setzero_ps();
    }
    for (int d = 0; d < depth; ++d) {
        // Aligned loads hold because the buffer is 64-byte aligned and each depth step of a panel
        // is 128 bytes.
        const __m512 b0 = _mm512_load_ps(panel + std::size_t(d) * panelWidth);
        const __m512 b1 = _mm512_load_ps(panel + std::size_t(d) * panelWidth + 16);
        for (int i = 0; i < Rows; ++i) {
            const __m512 value = _mm512_set1_ps(a[std::size_t(i) * std::size_t(lda) + std::size_t(d)]);
            sum[i][0] = _mm512_fmadd_ps(value, b0, sum[i][0]);
            sum[i][1] = _mm512_fmadd_ps(value, b1, sum[i][1]);
        }
    }
    // Example: width 20 gives low 0xffff and high 0xf, so 20 floats of each row are read or
    // written.
    const __mmask16 low = width >= 16 ? __mmask16(0xffff) : __mmask16((1u << width) - 1);
    const __mmask16 high = width >= 32 ? __mmask16(0xffff) : width <= 16 ? __mmask16(0) : __mmask16((1u << (width - 16)) - 1);
    for (int i = 0; i < Rows; ++i) {
        float* row = c + std::size_t(i) * std::size_t(ldc);
        // Masked loads read no C column past width.
        if (accumulate) {
            sum[i][0] = _mm512_add_ps(sum[i][0], _mm512_maskz_loadu_ps(low, row));
            sum[i][1] = _mm512_add_ps(sum[i][1], _mm512_maskz_loadu_ps(high, row + 16));
        }
        _mm512_mask_storeu_ps(row, low, sum[i][0]);
        _mm512_mask_storeu_ps(row + 16, high, sum[i][1]);
    }
}

using TileFunction = void (*)(const float*, int, const float*, int, float*, int, int, bool);

constexpr TileFunction tiles[tileRows + 1] = {nullptr,  &tile<1>, &tile<2>, &tile<3>,  &tile<4>,  &tile<5>, &tile<6>,
                                              &tile<7>, &tile<8>, &tile<9>, &tile<10>, &tile<11>, &tile<12>};

struct AlignedDelete {
    void operator()(float* p) const { ::operator delete[](p, std::align_val_t(64)); }
};

} // namespace
#endif

bool BlockedGemm::available()
{
#ifdef PV_BLOCKED_GEMM
    // The processor check runs on the first call only and its answer is reused after.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    return supported;
#else
    return false;
#endif
}

void BlockedGemm::multiply(const float* a, int rows, int lda, const float* w, int n, int k, float* c, int ldc)
{
#ifdef PV_BLOCKED_GEMM
    // One 256 x 256 float buffer per thread, allocated on first use and kept, so threads never
    // share packed data.
    thread_local std::unique_ptr<float[], AlignedDelete> packed(
        static_cast<float*>(::operator new[](sizeof(float) * depthBlock * columnBlock, std::align_val_t(64))));
    // The first input block (k0 == 0) stores into C and every later one adds, so C needs no
    // clearing and k = 0 writes nothing.
    for (int k0 = 0; k0 < k; k0 += depthBlock) {
        const int depth = std::min(depthBlock, k - k0);
        for (int n0 = 0; n0 < n; n0 += columnBlock) {
            const int width = std::min(columnBlock, n - n0);
            pack(w, k, n0, width, k0, depth, packed.get());
            // Every row tile uses the packed block before the next block overwrites it.
            for (int r = 0; r < rows; r += tileRows) {
                const int tileHeight = std::min(tileRows, rows - r);
                for (int p = 0; p * panelWidth < width; ++p) {
                    tiles[tileHeight](a + std::size_t(r) * std::size_t(lda) + std::size_t(k0), lda,
                                      packed.get() + std::size_t(p) * std::size_t(depth) * panelWidth, depth,
                                      c + std::size_t(r) * std::size_t(ldc) + std::size_t(n0) + std::size_t(p) * panelWidth, ldc,
                                      std::min(panelWidth, width - p * panelWidth), k0 > 0);
                }
            }
        }
    }
#else
    (void)a, (void)rows, (void)lda, (void)w, (void)n, (void)k, (void)c, (void)ldc;
#endif
}
