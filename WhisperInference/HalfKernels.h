#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class HalfMatrix;

// Arithmetic over 16-bit float weights and caches with 32-bit float activations. Values
// are widened in registers as they are loaded; memory holds only the 16-bit form. Built
// for AVX-512, AVX2 (with F16C and FMA) and plain x86-64; the best the processor runs is
// picked once, and every entry point can be told a level (for tests).
class HalfKernels {
public:
    HalfKernels() = delete;

    enum class Level { Portable, Avx2, Avx512 };
    static Level best();
    // The levels this processor runs, `Portable` first.
    static std::vector<Level> available();
    static const char* name(Level level);

    // c[r][j] = sum_k a[r][k] W[j][k] for r < rows and the outputs j of panels
    // [panelFrom, panelTo) of W; c's column 0 is output 0, rows are `ldc` apart.
    static void multiply(const float* a, int rows, int lda, const HalfMatrix& w, int panelFrom, int panelTo, float* c, int ldc,
                         Level level = best());

    static void toHalf(const float* in, std::uint16_t* out, std::size_t count, Level level = best());
    static void toFloat(const std::uint16_t* in, float* out, std::size_t count, Level level = best());

    // scores[i] = scale * (q . keys[i]) for `count` contiguous key rows of `width`.
    static void scores(const float* q, const std::uint16_t* keys, int count, int width, float scale, float* scores,
                       Level level = best());
    // out = sum_i weights[i] * values[i] over `count` contiguous value rows of `width`.
    static void weightedSum(const float* weights, const std::uint16_t* values, int count, int width, float* out,
                            Level level = best());
};
