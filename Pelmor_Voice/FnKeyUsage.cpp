#include "Pelmor_Voice/FnKeyUsage.h"

std::optional<FnKeyUsage> fnKeyUsageFromRawValue(qint64 rawValue)
{
    if (rawValue < 0 || rawValue > 3)
        return std::nullopt;
    return FnKeyUsage(rawValue);
}

std::optional<qint64> readFnUsageType()
{
    return std::nullopt;
}

FnKeyUsage initialFnUsage(const std::optional<qint64>& storedSetting, int inputSourceCount)
{
    if (storedSetting)
        return fnKeyUsageFromRawValue(*storedSetting).value_or(FnKeyUsage::emoji);
    return inputSourceCount >= 2 ? FnKeyUsage::inputSource : FnKeyUsage::emoji;
}
