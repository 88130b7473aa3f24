/*
 * Shared set-up for the shell's tests. A function-local static registers the bundled fonts once
 * per process. LanguageScope points Localization at a settings file in its own temporary folder
 * and at a language list the test can change, and clears the table folder and caches on entry and
 * exit. pixelsDifferingFrom counts pixels that stand out from a background.
 */
#include "ShellTestSupport.h"

#include "Pelmor_Voice/BundledFonts.h"
#include "Pelmor_Voice/Localization.h"
#include "Platform/linux/LinuxFontRegistry.h"

#include <QColor>

#include <cstdlib>

namespace ShellTestSupport {

void registerFontsOnce()
{
    static const bool registered = [] {
        LinuxFontRegistry registry;
        registerBundledFonts(registry);
        return true;
    }();
    (void)registered;
}

// m_folder is declared before m_defaults, so the temporary folder exists when its path is taken.
LanguageScope::LanguageScope(const QStringList& preferredLanguages)
    : m_defaults(std::make_unique<Defaults>(m_folder.filePath(QStringLiteral("settings.json")))),
      m_preferred(std::make_shared<QStringList>(preferredLanguages))
{
    Localization::setDefaults(m_defaults.get());
    std::shared_ptr<QStringList> preferred = m_preferred;
    // The closure holds its own copy of the shared pointer, so setPreferredLanguages changes what
    // later lookups read without installing a new source.
    Localization::setPreferredLanguagesSource([preferred] { return *preferred; });
    Localization::setTableFolder({});
    Localization::resetCaches();
}

LanguageScope::~LanguageScope()
{
    // The destructor body runs before the members are destroyed, so Localization lets go of
    // m_defaults while it is still valid.
    Localization::setDefaults(nullptr);
    Localization::setPreferredLanguagesSource({});
    Localization::setTableFolder({});
    Localization::resetCaches();
}

void LanguageScope::setPreferredLanguages(const QStringList& languages)
{
    *m_preferred = languages;
}

int pixelsDifferingFrom(const QImage& image, const QColor& background, int tolerance)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb base = background.rgba();
    int count = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = line[x];
            // Example: on an opaque white background, a pixel (240, 250, 255, 255) differs by 15 +
            // 5 = 20, within the default 24, so it is not counted.
            if (std::abs(qRed(p) - qRed(base)) + std::abs(qGreen(p) - qGreen(base)) + std::abs(qBlue(p) - qBlue(base))
                    + std::abs(qAlpha(p) - qAlpha(base))
                > tolerance)
                ++count;
        }
    }
    return count;
}

} // namespace ShellTestSupport
