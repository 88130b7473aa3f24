/*
 * Checks how GalleryLaunch::requested reads the full argument list, with the program path first,
 * into a gallery or tester-guide mode and an output folder. When the switch is followed by
 * nothing, the given temporary folder is used. It returns no launch when neither switch applies.
 */
#include "Pelmor_Voice/GalleryLaunch.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Mode = GalleryLaunch::Mode;

struct LaunchCase {
    const char* name;
    QStringList arguments; // after the program
    // Empty means the arguments request no screenshot mode.
    std::optional<GalleryLaunch> expected;
};

TEST(GalleryLaunch, ReadsTheScreenshotModesFromTheArguments)
{
    const QString temporary = QStringLiteral("/tmp/for-user");
    // The cases fix the rule: a tester guide with a folder wins over the gallery, a folderless
    // tester guide defers to a gallery if there is one and otherwise yields nothing, a gallery
    // switch takes whatever follows as its folder, even another flag, and switches must match
    // exactly.
    const QList<LaunchCase> cases {
        { "tester guide with a folder", { "--tester-guide", "/out/guide" }, GalleryLaunch { Mode::testerGuide, "/out/guide" } },
        { "tester guide last, gallery given", { "--gallery", "/out/gallery", "--tester-guide" },
          GalleryLaunch { Mode::gallery, "/out/gallery" } },
        { "tester guide last, alone", { "--tester-guide" }, std::nullopt },
        { "both with folders", { "--gallery", "/out/gallery", "--tester-guide", "/out/guide" },
          GalleryLaunch { Mode::testerGuide, "/out/guide" } },
        { "gallery last", { "--verbose", "--gallery" }, GalleryLaunch { Mode::gallery, temporary } },
        { "gallery before another flag", { "--gallery", "--foo" }, GalleryLaunch { Mode::gallery, "--foo" } },
        { "neither", { "--mock-engine" }, std::nullopt },
        { "switches are exact", { "--Gallery", "/out", "--tester-guide=/out" }, std::nullopt },
    };
    for (const LaunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GalleryLaunch::requested(QStringList { QStringLiteral("/usr/bin/pelmor-voice") } + c.arguments, temporary),
                  c.expected);
    }
}

TEST(GalleryLaunch, TheProgramPathIsNeverASwitch)
{
    // The first element is always skipped as the program path, even when it spells a switch.
    EXPECT_EQ(GalleryLaunch::requested({ QStringLiteral("--gallery") }, QStringLiteral("/tmp")), std::nullopt);
}

} // namespace
