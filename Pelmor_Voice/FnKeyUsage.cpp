/*
 * Maps a stored integer to an FnKeyUsage, rejecting out-of-range values.
 */
#include "Pelmor_Voice/FnKeyUsage.h"

std::optional<FnKeyUsage> fnKeyUsageFromRawValue(qint64 rawValue)
{
    if (rawValue < 0 || rawValue > 3)
        return std::nullopt;
    return FnKeyUsage(rawValue);
}
