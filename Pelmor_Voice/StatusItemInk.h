#pragma once

#include "Platform/DesktopAppearance.h"
#include "Platform/TrayBackdrop.h"

#include <QColor>

#include <optional>

// The colours the status item's mark and state symbol are drawn in: a fill, and an outline
// around it where nothing is known of the panel, so the mark shows on light and dark alike.
struct StatusItemInk {
    QColor fill;
    std::optional<QColor> outline;

    bool operator==(const StatusItemInk&) const = default;

    static QColor light() { return QColor(255, 255, 255); }
    static QColor dark() { return QColor(26, 26, 26); }

    // First what the tray asks for, then the colour that stands out most from the panel's
    // background, then the desktop's stated light or dark preference (a dark desktop has
    // dark panels), else white with a dark outline.
    static StatusItemInk choose(const TrayBackdropReading& tray, std::optional<ColorScheme> desktopPreference);

    // The WCAG contrast ratio of two opaque colours, from 1 to 21.
    static double contrastRatio(const QColor& first, const QColor& second);
};
