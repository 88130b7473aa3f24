#pragma once

#include <cmath>

// Seconds as milliseconds with one decimal, halves away from zero: the precision of
// every latency the engine reports.
inline double roundedMilliseconds(double seconds)
{
    return std::round(seconds * 10'000.0) / 10.0;
}
