/*
 * Lists the top-level ".ttf" files of a folder in name order and hands them all to the font
 * registry in one call, skipping the call when the folder holds none.
 */
#include "Pelmor_Voice/BundledFonts.h"

#include "Platform/FontRegistry.h"

#include <QDir>

QStringList BundledFonts::files(const QString& folder)
{
    const QDir dir(folder);
    QStringList found;
    for (const QString& name : dir.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name))
        found.append(dir.filePath(name));
    return found;
}

QStringList BundledFonts::registerAll(FontRegistry& registry, const QString& folder)
{
    const QStringList fonts = files(folder);
    if (fonts.isEmpty())
        return {};
    return registry.registerFonts(fonts);
}
