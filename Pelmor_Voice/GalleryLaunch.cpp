/*
 * Turns the launch arguments into a screenshot mode and folder, or into none when neither switch
 * appears after the program's path.
 */
#include "Pelmor_Voice/GalleryLaunch.h"

std::optional<GalleryLaunch> GalleryLaunch::requested(const QStringList& arguments, const QString& temporaryFolder)
{
    // The program's own path is never a switch.
    const qsizetype testerGuide = arguments.indexOf(testerGuideArgument(), 1);
    // With {"app", "--tester-guide"} the index is 1 but 2 is not below the size 2, so the switch
    // is ignored and "--gallery" is looked for next.
    if (testerGuide >= 1 && testerGuide + 1 < arguments.size())
        return GalleryLaunch { Mode::testerGuide, arguments.at(testerGuide + 1) };
    const qsizetype gallery = arguments.indexOf(galleryArgument(), 1);
    if (gallery < 1)
        return std::nullopt;
    if (gallery + 1 < arguments.size())
        return GalleryLaunch { Mode::gallery, arguments.at(gallery + 1) };
    return GalleryLaunch { Mode::gallery, temporaryFolder };
}
