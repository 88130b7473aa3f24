#pragma once

#include "Platform/TrayBackdrop.h"

#include <QByteArray>
#include <QList>

#include <optional>

// The XEmbed system tray (the owner of "_NET_SYSTEM_TRAY_S<screen>"): the icon colour it
// asks for in "_NET_SYSTEM_TRAY_COLORS", and the panel's colour sampled from the screen in
// a thin ring around the item. Each reading opens its own X connection on a worker thread,
// so the main thread never waits on the server. No X server or no tray: an empty reading.
class X11TrayBackdrop final : public TrayBackdrop {
public:
    // `displayName` empty: $DISPLAY.
    explicit X11TrayBackdrop(QByteArray displayName = {});

    QCoro::Task<TrayBackdropReading> read(QRect itemGeometry) override;

    // Blocking form of `read`, for the worker.
    static TrayBackdropReading readNow(const QByteArray& displayName, QRect itemGeometry);
    // The "normal" colour of a "_NET_SYSTEM_TRAY_COLORS" value (twelve 16-bit channels:
    // normal, error, warning, success); absent when it is too short.
    static std::optional<QColor> normalColorOf(const QList<unsigned long>& values);
    // The most frequent colour of `samples`; absent when there are none.
    static std::optional<QColor> dominantColor(const QList<QRgb>& samples);

private:
    QByteArray m_displayName;
};
