#pragma once

#include "Platform/PanelWindowSystem.h"

#include <QByteArray>

// EWMH on X11. Compositing: whether a client owns the selection "_NET_WM_CM_S<screen>",
// read on a worker over a connection of its own. Floating panels: "_NET_WM_DESKTOP" all
// desktops and "_NET_WM_STATE" sticky, above, skip taskbar and skip pager, written on Qt's
// own connection before the window is mapped (the window manager drops both when a
// window is withdrawn, so every show marks it again). Without X (another Qt platform)
// nothing is composited and nothing is marked.
class X11PanelWindowSystem final : public PanelWindowSystem {
    Q_OBJECT

public:
    // `displayName` empty: $DISPLAY. Reads the compositing answer once at creation.
    explicit X11PanelWindowSystem(QByteArray displayName = {}, QObject* parent = nullptr);

    bool isCompositing() const override { return m_compositing; }
    void refreshCompositing() override;
    bool markFloatingPanel(QWindow& window) override;

    // Blocking form of the compositing read, for the worker; false without a server.
    static bool compositingNow(const QByteArray& displayName);

private:
    void setCompositing(bool compositing);

    QByteArray m_displayName;
    bool m_compositing = false;
    bool m_reading = false;
    bool m_readAgain = false;
};
