#pragma once

#include <cstddef>
#include <cstdint>

// IEEE half-precision and bfloat16 conversions for weights stored in 16 bits.
class HalfFloat {
public:
    HalfFloat() = delete;

    static float toFloat(std::uint16_t half);
    // Rounds to nearest, ties to even; overflow gives infinity, NaN stays NaN.
    static std::uint16_t fromFloat(float value);

    static void toFloats(const std::uint16_t* in, float* out, std::size_t count);
    static void bfloatToFloats(const std::uint16_t* in, float* out, std::size_t count);
};
