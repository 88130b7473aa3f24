/*
 * Converts between floats and 16-bit half or bfloat16 values by rearranging sign, exponent and
 * mantissa bits in scalar code.
 */
#include "WhisperInference/HalfFloat.h"

#include <bit>
#include <cstring>

float HalfFloat::toFloat(std::uint16_t half)
{
    const std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits;
    // Infinity and NaN keep an all-ones exponent; the mantissa moves to the top bits, keeping NaN
    // payloads.
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // Rebias from 15 to 127 by adding 112.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: normalise the mantissa.
        int shift = 0;
        // Example: 0x0001 shifts 10 times to exponent 103, that is 2^-24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            ++shift;
        }
        mantissa &= 0x3ffu;
        bits = sign | (std::uint32_t(113 - shift) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

std::uint16_t HalfFloat::fromFloat(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint16_t sign = std::uint16_t((bits >> 16) & 0x8000u);
    const std::uint32_t exponent = (bits >> 23) & 0xffu;
    std::uint32_t mantissa = bits & 0x7fffffu;
    // Any NaN becomes a quiet NaN with only the top mantissa bit set.
    if (exponent == 0xff)
        return std::uint16_t(sign | 0x7c00u | (mantissa ? 0x200u : 0u));
    const int e = int(exponent) - 127 + 15;
    if (e >= 0x1f)
        return std::uint16_t(sign | 0x7c00u);
    if (e <= 0) {
        // Below 2^-25 nothing rounds up to a subnormal, so the result is a signed zero.
        if (e < -10)
            return sign;
        mantissa |= 0x800000u;
        // Restore the implicit bit; shifting by 14 - e counts units of 2^-24, e.g. e = 0 gives
        // 2^23 >> 14 = 512, i.e. 2^-15. Rounding up to 0x400 gives the smallest normal half.
        const int shift = 14 - e;
        std::uint32_t halfMantissa = mantissa >> shift;
        const std::uint32_t remainder = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (remainder > halfway || (remainder == halfway && (halfMantissa & 1u)))
            ++halfMantissa;
        return std::uint16_t(sign | halfMantissa);
    }
    std::uint32_t half = (std::uint32_t(e) << 10) | (mantissa >> 13);
    const std::uint32_t remainder = mantissa & 0x1fffu;
    // Thirteen bits are dropped and 0x1000 is exactly half a unit.
    if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u)))
        ++half; // a carry into the exponent is the correct rounding
    return std::uint16_t(sign | half);
}

void HalfFloat::toFloats(const std::uint16_t* in, float* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = toFloat(in[i]);
}

void HalfFloat::bfloatToFloats(const std::uint16_t* in, float* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::bit_cast<float>(std::uint32_t(in[i]) << 16);
}
