#pragma once

#include "Platform/UserIdleTime.h"

#include <QByteArray>

#include <memory>

// The idle time that the X screen-saver extension keeps (XScreenSaverQueryInfo), over a
// connection of its own opened on first use, so nothing here touches the toolkit's.
class XssUserIdleTime final : public UserIdleTime {
public:
    // `display`: the X display to ask; empty means $DISPLAY.
    explicit XssUserIdleTime(QByteArray display = {});
    ~XssUserIdleTime() override;

    std::optional<double> secondsSinceLastInput() override;

private:
    struct Connection;
    QByteArray m_displayName;
    std::unique_ptr<Connection> m_connection;
    bool m_unavailable = false;
};
