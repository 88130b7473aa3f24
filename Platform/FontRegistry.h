#pragma once

#include <QStringList>

// Makes font files available to this process only (the fonts shipped in the
// application's resources), so views can name them by family.
class FontRegistry {
public:
    virtual ~FontRegistry() = default;

    // Registers every file in one go; a file that cannot be read as a font is skipped.
    // Answers the font families that became available.
    virtual QStringList registerFonts(const QStringList& files) = 0;
};
