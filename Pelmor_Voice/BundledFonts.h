#pragma once

#include <QString>
#include <QStringList>

class FontRegistry;

// The font files compiled into the application's resources (":/fonts"): Figtree,
// Gabarito and IBM Plex Mono. Registered once at launch, before any window is built.
class BundledFonts {
public:
    BundledFonts() = delete;

    static QString folder() { return QStringLiteral(":/fonts"); }

    // Every ".ttf" file at the top of `folder`, sorted by name.
    static QStringList files(const QString& folder = BundledFonts::folder());

    // Registers all of them in one call; does nothing when there are none.
    // Answers the families that became available.
    static QStringList registerAll(FontRegistry& registry, const QString& folder = BundledFonts::folder());
};

inline void registerBundledFonts(FontRegistry& registry)
{
    BundledFonts::registerAll(registry);
}
