// Where the HUD goes for a pointer and a set of screens.
#include "Pelmor_Voice/HUDPlacement.h"

#include <gtest/gtest.h>

namespace {

using Screen = HUDPlacement::Screen;

// A 1440 x 900 screen with a 25-unit panel on top, and a 1920 x 1080 one to its right
// whose dock takes 60 units at the bottom.
const Screen left{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)};
const Screen right{QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1020)};

struct PlacementCase {
    const char* name;
    QPoint pointer;
    QList<Screen> screens;
    std::optional<Screen> main;
    QSize size;
    std::optional<QPoint> expected;
};

} // namespace

TEST(HUDPlacement, ChoosesTheScreenUnderThePointerAndCentresOnItsVisibleFrame)
{
    const QList<PlacementCase> cases{
        // x = 0 + 12 - 16; y = 25 + 437.5 - 32 = 430.5, half rounded away from zero
        {"one screen", QPoint(700, 400), {left}, left, QSize(200, 64), QPoint(-4, 431)},
        {"the first screen of two", QPoint(10, 10), {left, right}, left, QSize(200, 64), QPoint(-4, 431)},
        // x = 1440 - 4; y = 510 - 32
        {"the second screen", QPoint(2000, 900), {left, right}, left, QSize(200, 64), QPoint(1436, 478)},
        {"an odd height", QPoint(2000, 900), {left, right}, left, QSize(200, 65), QPoint(1436, 478)},
        {"the second screen's left column", QPoint(1440, 0), {left, right}, left, QSize(200, 64), QPoint(1436, 478)},
        {"the first screen's last column", QPoint(1439, 899), {left, right}, right, QSize(200, 64), QPoint(-4, 431)},
        {"off every screen: the main one", QPoint(-50, 5000), {left, right}, right, QSize(200, 64),
         QPoint(1436, 478)},
        {"no screen at all", QPoint(10, 10), {}, std::nullopt, QSize(200, 64), std::nullopt},
        {"a screen above and left of the origin", QPoint(-500, -300),
         {Screen{QRect(-1280, -1024, 1280, 1024), QRect(-1280, -1024, 1280, 1024)}}, left, QSize(200, 63),
         // y = -1024 + 512 - 31.5 = -543.5, rounded away from zero
         QPoint(-1284, -544)},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HUDPlacement::place(c.pointer, c.screens, c.main, c.size), c.expected);
    }
}
