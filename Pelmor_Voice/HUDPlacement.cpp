/*
 * Computes where the HUD panel goes, plus two helpers that read Qt's screens into `Screen` values.
 * `place` picks a screen with `screenFor` and then places the panel with `origin`.
 */
#include "Pelmor_Voice/HUDPlacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

HUDPlacement::Screen describe(const QScreen* screen)
{
    return {screen->geometry(), screen->availableGeometry()};
}

} // namespace

std::optional<HUDPlacement::Screen> HUDPlacement::screenFor(const QPoint& pointer, const QList<Screen>& screens,
                                                            const std::optional<Screen>& mainScreen)
{
    for (const Screen& screen : screens) {
        // The first frame that contains the pointer wins, so overlapping frames are settled by
        // list order. A pointer outside every frame falls back to the main screen.
        if (screen.frame.contains(pointer))
            return screen;
    }
    return mainScreen;
}

QPoint HUDPlacement::origin(const Screen& screen, const QSize& size)
{
    const QRect& visible = screen.visibleFrame;
    // The inset of 12 minus the margin of 16 puts the panel 4 units left of the visible edge, so
    // the pill itself sits 12 units in. For example, a visible left of 0 gives x = -4.
    const int x = visible.left() + leftInset - viewMargin;
    const double middle = visible.top() + visible.height() / 2.0;
    // For example, a visible top of 25, a visible height of 1055 and a panel height of 70 give
    // 552.5 - 35 = 517.5, which rounds to 518.
    const int y = int(std::round(middle - size.height() / 2.0));
    return {x, y};
}

std::optional<QPoint> HUDPlacement::place(const QPoint& pointer, const QList<Screen>& screens,
                                          const std::optional<Screen>& mainScreen, const QSize& size)
{
    const std::optional<Screen> screen = screenFor(pointer, screens, mainScreen);
    if (!screen)
        return std::nullopt;
    return origin(*screen, size);
}

QList<HUDPlacement::Screen> HUDPlacement::currentScreens()
{
    QList<Screen> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(describe(screen));
    return screens;
}

std::optional<HUDPlacement::Screen> HUDPlacement::currentMainScreen()
{
    // With no primary screen this returns nothing, so `place` gives nothing when the pointer is
    // outside every screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return describe(screen);
    return std::nullopt;
}
