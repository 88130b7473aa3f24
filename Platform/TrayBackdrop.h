#pragma once

#include <QColor>
#include <QRect>

#include <QCoro/QCoroTask>

#include <optional>

// What a system tray tells about the panel the status item sits on.
struct TrayBackdropReading {
    // The colour the tray asks its icons to be drawn in; absent when it asks none.
    std::optional<QColor> iconColor;
    // The panel's colour around the item; absent when the tray or the item's place is unknown.
    std::optional<QColor> background;

    bool isEmpty() const { return !iconColor && !background; }
    bool operator==(const TrayBackdropReading&) const = default;
};

// Reads the system tray behind the status item, so the item can be drawn in a colour that
// stands out from the panel. Called on the main thread; the reading itself runs off it.
// When there is no tray, or the tray says nothing, the reading is empty; it never fails.
class TrayBackdrop {
public:
    virtual ~TrayBackdrop() = default;

    // The tray around `itemGeometry` (screen pixels of the item; empty when its place is
    // not known, then only the tray's own hints are read).
    virtual QCoro::Task<TrayBackdropReading> read(QRect itemGeometry) = 0;
};
