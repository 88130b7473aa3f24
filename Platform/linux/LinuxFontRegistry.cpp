/*
 * Adds each font file to Qt's application fonts and returns the families they provide, each family
 * once, in first-seen order; files Qt rejects are skipped.
 */
#include "Platform/linux/LinuxFontRegistry.h"

#include <QFontDatabase>

QStringList LinuxFontRegistry::registerFonts(const QStringList& files)
{
    QStringList families;
    for (const QString& file : files) {
        const int id = QFontDatabase::addApplicationFont(file);
        if (id < 0)
            continue;
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            if (!families.contains(family))
                families.append(family);
        }
    }
    return families;
}
