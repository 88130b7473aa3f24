/*
 * Holds the numeric kernels of the transformer. Elementwise and per-row kernels go through one
 * function table, chosen on first use from the CPU's features. Products with weights go to
 * `HalfKernels::multiply`, split across the caller's `ThreadPool`. `linear` cuts tall inputs into
 * bands of rows and short ones into bands of output panels, and adds the bias to each band after
 * its product. The pooled elementwise variants split the work only when each part would get enough
 * of it. `piece` computes the bands, with aligned starts.
 */
#include "WhisperInference/TensorOps.h"

#include "WhisperInference/HalfKernels.h"
#include "WhisperInference/HalfMatrix.h"
#include "WhisperInference/ThreadPool.h"

#include <cblas.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

namespace {

// The same kernels compiled for plain x86-64, AVX2 and AVX-512, picked once at run time.
struct PortableKernels {
#include "WhisperInference/VectorKernels.inc"
};

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Marks that the vector variants were built. This happens only with GCC on x86-64, so other builds
// always use the portable kernels.
#define PV_HAVE_VECTOR_VARIANTS 1
#pragma GCC push_options
#pragma GCC target("avx2")
struct Avx2Kernels {
#include "WhisperInference/VectorKernels.inc"
};
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f")
struct Avx512Kernels {
#include "WhisperInference/VectorKernels.inc"
};
#pragma GCC pop_options
#endif

// One pointer per kernel, all filled from the same variant, so a run never mixes instruction sets.
struct KernelTable {
    void (*gelu)(float*, std::size_t);
    void (*exp)(float*, int);
    float (*max)(const float*, int);
    float (*expShiftSum)(float*, int, float);
    void (*scale)(float*, int, float);
    void (*layerNormRow)(const float*, int, const float*, const float*, float*);
    void (*add)(float*, const float*, std::size_t);
    float (*dot)(const float*, const float*, int);
    void (*axpy)(float, const float*, float*, int);
};

// `K` must define all nine static functions with exactly these signatures.
template <class K>
KernelTable tableOf()
{
    return {&K::geluRange, &K::expRange, &K::maxOf, &K::expShiftSum, &K::scaleRange, &K::layerNormRow, &K::addRange, &K::dotRange,
            &K::axpyRange};
}

const KernelTable& kernels()
{
    // A function-local static is initialised once, even when several threads call it first
    // together. The CPU is probed on that first call, preferring AVX-512, then AVX2, then the
    // portable build.
    static const KernelTable table = [] {
#ifdef PV_HAVE_VECTOR_VARIANTS
        // Fills GCC's CPU feature data before it is queried.
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f"))
            return tableOf<Avx512Kernels>();
        if (__builtin_cpu_supports("avx2"))
            return tableOf<Avx2Kernels>();
#endif
        return tableOf<PortableKernels>();
    }();
    return table;
}

// Splits [0, total) into `parts` nearly equal pieces whose starts are multiples of `align`.
std::pair<int, int> piece(int total, int parts, int index, int align)
{
    // For example, total 100, parts 3 and align 12 give 9 units and pieces [0,36), [36,72) and
    // [72,100). The 64-bit product keeps units times index from overflowing.
    const int units = (total + align - 1) / align;
    // The clamp trims the last piece's rounded-up end to `total`. When parts exceed units, some
    // pieces come out empty.
    const int from = std::min(total, int(std::int64_t(units) * index / parts) * align);
    const int to = std::min(total, int(std::int64_t(units) * (index + 1) / parts) * align);
    return {from, to};
}

} // namespace

void TensorOps::configureBlas()
{
    static std::once_flag once;
    // `call_once` makes concurrent first calls set the thread count only once.
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

void TensorOps::linear(const float* x, int rows, const HalfLinear& w, float* y, ThreadPool& pool)
{
    const int panels = w.weight.panelCount();
    // The bias is added after the product, row by row over the columns a band wrote. It is skipped
    // when there is no bias or the column range is empty.
    auto addBias = [&](int rowFrom, int rowTo, int from, int to) {
        if (w.bias.empty() || to <= from)
            return;
        for (int r = rowFrom; r < rowTo; ++r)
            kernels().add(y + std::size_t(r) * std::size_t(w.out()) + from, w.bias.data() + from, std::size_t(to - from));
    };
    // Small products are not worth waking the pool for.
    const double work = double(rows) * double(w.out()) * double(w.in());
    // For example, 1 row by 384 by 384 is 147456 multiply-adds, under the threshold, so it runs on
    // the calling thread.
    const int threads = work < 2e5 ? 1 : pool.threadCount();

    // Tall means every thread would get at least 64 rows. For example, 4 threads and 1500 rows
    // give min(12, 31) = 12 bands, whose starts are multiples of 12 rows.
    if (rows >= 64 * threads) {
        // Tall products (the encoder): bands of rows with all outputs, a few per thread and
        // taken as they come, so a thread the system has paused holds up little.
        const int parts = threads == 1 ? 1 : std::min(3 * threads, rows / 48);
        pool.parallelFor(parts, [&](int p) {
            const auto [from, to] = piece(rows, parts, p, 12);
            // Bands can be empty when there are more parts than 12-row units.
            if (to <= from)
                return;
            HalfKernels::multiply(x + std::size_t(from) * std::size_t(w.in()), to - from, w.in(), w.weight, 0, panels,
                                  y + std::size_t(from) * std::size_t(w.out()), w.out());
            addBias(from, to, 0, w.out());
        });
        return;
    }
    // Short products: every thread takes a band of outputs.
    const int parts = std::max(1, std::min(threads, panels));
    pool.parallelFor(parts, [&](int p) {
        const auto [from, to] = piece(panels, parts, p, 1);
        HalfKernels::multiply(x, rows, w.in(), w.weight, from, to, y, w.out());
        // The last panel may reach past `out`, so the bias columns are clipped to it.
        addBias(0, rows, from * HalfMatrix::panelWidth, std::min(w.out(), to * HalfMatrix::panelWidth));
    });
}

void TensorOps::layerNorm(const float* x, int rows, int width, const LayerNormWeights& w, float* y)
{
    // Rows are normalised one at a time on the calling thread.
    for (int r = 0; r < rows; ++r)
        kernels().layerNormRow(x + std::size_t(r) * std::size_t(width), width, w.gamma.data(), w.beta.data(),
                               y + std::size_t(r) * std::size_t(width));
}

void TensorOps::gelu(float* x, std::size_t count)
{
    kernels().gelu(x, count);
}

void TensorOps::add(float* y, const float* x, std::size_t count)
{
    kernels().add(y, x, count);
}

void TensorOps::layerNorm(const float* x, int rows, int width, const LayerNormWeights& w, float* y, ThreadPool& pool)
{
    // Each part gets at least 16 rows, e.g. 8 threads and 40 rows give 2 parts.
    const int parts = std::max(1, std::min(pool.threadCount(), rows / 16));
    if (parts == 1) {
        for (int r = 0; r < rows; ++r)
            kernels().layerNormRow(x + std::size_t(r) * std::size_t(width), width, w.gamma.data(), w.beta.data(), y + std::size_t(r) * std::size_t(width));
        return;
    }
    pool.parallelFor(parts, [&](int p) {
        const auto [from, to] = piece(rows, parts, p, 1);
        for (int r = from; r < to; ++r)
            kernels().layerNormRow(x + std::size_t(r) * std::size_t(width), width, w.gamma.data(), w.beta.data(),
                         y + std::size_t(r) * std::size_t(width));
    });
}

void TensorOps::gelu(float* x, std::size_t count, ThreadPool& pool)
{
    // Each part gets at least 4096 elements, e.g. 10000 elements on 8 threads give 2 parts,
    // [0,5000) and [5000,10000).
    const int parts = int(std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(pool.threadCount()), count / 4096)));
    if (parts == 1) {
        kernels().gelu(x, count);
        return;
    }
    pool.parallelFor(parts, [&](int p) {
        // Boundaries from count*p/parts cover [0, count) with no gaps or overlaps.
        const std::size_t from = count * std::size_t(p) / std::size_t(parts);
        const std::size_t to = count * std::size_t(p + 1) / std::size_t(parts);
        kernels().gelu(x + from, to - from);
    });
}

void TensorOps::add(float* y, const float* x, std::size_t count, ThreadPool& pool)
{
    // Additions are cheaper, so a part needs at least 16384 elements before the pool is used.
    const int parts = int(std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(pool.threadCount()), count / 16384)));
    if (parts == 1) {
        kernels().add(y, x, count);
        return;
    }
    pool.parallelFor(parts, [&](int p) {
        const std::size_t from = count * std::size_t(p) / std::size_t(parts);
        const std::size_t to = count * std::size_t(p + 1) / std::size_t(parts);
        kernels().add(y + from, x + from, to - from);
    });
}

void TensorOps::softmax(float* x, int count)
{
    // Any non-finite maximum takes the zero-fill branch, including the -infinity of a fully masked
    // row, as well as +infinity and NaN.
    const float shift = kernels().max(x, count);
    if (!std::isfinite(shift)) {
        // Every entry masked: nothing can be attended to or chosen.
        std::fill(x, x + count, 0.0f);
        return;
    }
    // `expShiftSum` receives the row maximum as its shift, and its sum normalises the row through
    // one reciprocal and a scale rather than a division per entry.
    const float sum = kernels().expShiftSum(x, count, shift);
    kernels().scale(x, count, 1.0f / sum);
}

void TensorOps::expInPlace(float* x, int count)
{
    kernels().exp(x, count);
}

float TensorOps::dot(const float* a, const float* b, int count)
{
    return kernels().dot(a, b, count);
}

void TensorOps::axpy(float a, const float* x, float* y, int count)
{
    kernels().axpy(a, x, y, count);
}
