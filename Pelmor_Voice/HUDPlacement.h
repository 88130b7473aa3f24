#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Where the HUD panel goes: at the left edge of the screen under the pointer, vertically
// centred on the part of that screen that windows may use. Pure, in Qt's global
// coordinates (origin top left, y downwards).
class HUDPlacement {
public:
    HUDPlacement() = delete;

    struct Screen {
        QRect frame;        // the whole screen
        QRect visibleFrame; // without panels and docks
        bool operator==(const Screen&) const = default;
    };

    // The pill starts this far from the visible frame's left edge.
    static constexpr int leftInset = 12;
    // The transparent margin the HUD view keeps around its pill.
    static constexpr int viewMargin = 16;

    // The first of `screens` whose frame contains `pointer`, else `mainScreen`; nothing
    // when there is neither.
    static std::optional<Screen> screenFor(const QPoint& pointer, const QList<Screen>& screens,
                                           const std::optional<Screen>& mainScreen);

    // The panel's top-left corner for a panel of `size` on `screen`: x is the visible
    // frame's left + 12 - 16, y centres the panel on the visible frame, halves rounded
    // away from zero.
    static QPoint origin(const Screen& screen, const QSize& size);

    // Both steps; nothing leaves the panel where it is.
    static std::optional<QPoint> place(const QPoint& pointer, const QList<Screen>& screens,
                                       const std::optional<Screen>& mainScreen, const QSize& size);

    // The desktop's screens now, in Qt's order, and the primary one (main thread).
    static QList<Screen> currentScreens();
    static std::optional<Screen> currentMainScreen();
};
