/*
 * Records which version and build launched into `Defaults` and decides whether this launch follows
 * an update. `recordLaunchedVersion` reads the earlier record through `storedString`, overwrites
 * it, then compares builds parsed by `wholeNumber` when both are numeric, and the version strings
 * otherwise.
 */
#include "Pelmor_Voice/LaunchedVersion.h"

#include "Platform/Defaults.h"

namespace {

// A missing key or a value stored as another type both read as no record.
std::optional<QString> storedString(const Defaults& defaults, const QString& key)
{
    if (defaults.type(key) != Defaults::Type::String)
        return std::nullopt;
    return defaults.stringValue(key);
}

// Decimal digits with an optional sign, within 64 bits.
std::optional<qint64> wholeNumber(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // At most one leading sign is skipped, so a lone "+" or "-" is rejected.
    const qsizetype start = (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    for (qsizetype index = start; index < text.size(); ++index) {
        if (text[index] < u'0' || text[index] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // The digit loop has already rejected "12a"; `toLongLong` still fails on digits beyond 64
    // bits, such as "99999999999999999999".
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

std::optional<QString> recordLaunchedVersion(const QString& version, const QString& build, bool onboardingCompleted,
                                             bool updaterLaunchedBefore, Defaults& defaults)
{
    if (version.isEmpty())
        return std::nullopt;
    // Both are read before the writes below replace them.
    const std::optional<QString> previousVersion = storedString(defaults, LaunchedVersion::versionKey());
    const std::optional<QString> previousBuild = storedString(defaults, LaunchedVersion::buildKey());
    defaults.setString(LaunchedVersion::versionKey(), version);
    defaults.setString(LaunchedVersion::buildKey(), build);

    if (previousVersion) {
        const std::optional<qint64> now = wholeNumber(build);
        const std::optional<qint64> before = previousBuild ? wholeNumber(*previousBuild) : std::nullopt;
        // Builds that both count decide alone: a new version string without a newer build
        // is not an update.
        if (now && before)
            return *before < *now ? std::optional<QString>(version) : std::nullopt;
        // Reached when either build is not a whole number: stored "1.2" and running "1.3" announce
        // "1.3", and an unchanged string announces nothing.
        return version != *previousVersion ? std::optional<QString>(version) : std::nullopt;
    }
    // No earlier record, so the launch counts as an update only if onboarding finished and the
    // updater had run before.
    if (onboardingCompleted && updaterLaunchedBefore)
        return version;
    return std::nullopt;
}
