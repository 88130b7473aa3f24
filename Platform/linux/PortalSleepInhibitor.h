#pragma once

#include "Platform/SleepInhibitor.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

// Idle-sleep holds on a Linux desktop: the desktop portal's Inhibit with the suspend flag
// (org.freedesktop.portal.Inhibit, released by closing the request object it answers),
// else a logind "idle" inhibitor in block mode (released by closing the descriptor it
// hands out). Every call is asynchronous; a hold let go before its answer came is let go
// as soon as the answer comes.
class PortalSleepInhibitor final : public QObject, public SleepInhibitor {
    Q_OBJECT

public:
    static QString portalService() { return QStringLiteral("org.freedesktop.portal.Desktop"); }
    static QString loginService() { return QStringLiteral("org.freedesktop.login1"); }
    // The portal's Inhibit flag for suspending.
    static constexpr uint suspendFlag = 4;

    // `who` names the program to logind.
    explicit PortalSleepInhibitor(QString who, QDBusConnection portalBus = QDBusConnection::sessionBus(),
                                  QDBusConnection loginBus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~PortalSleepInhibitor() override;

    Release begin(const QString& reason) override;

    // Holds granted and not let go yet (for tests and diagnostics).
    int activeHolds() const { return m_activeHolds; }

private:
    struct Hold;

    void askPortal(const std::shared_ptr<Hold>& hold);
    void askLogin(const std::shared_ptr<Hold>& hold);
    void letGo(const std::shared_ptr<Hold>& hold);

    QString m_who;
    QDBusConnection m_portalBus;
    QDBusConnection m_loginBus;
    int m_activeHolds = 0;
};
