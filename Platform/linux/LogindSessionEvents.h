#pragma once

#include "Platform/SessionEvents.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class QDBusServiceWatcher;

// Sleep, wake, session activation and unlock on a Linux desktop:
// - logind's PrepareForSleep on the system bus. While awake we hold a "delay" sleep
//   inhibitor, so a sleep waits for the `willSleep` handlers' holds (logind gives up
//   after its InhibitDelayMaxSec anyway); it is taken again after the wake.
// - this session's logind object: Active turning true, and its Unlock signal.
// - the screensaver's ActiveChanged(false) on the session bus: the screens are back.
// The lock state: the session's LockedHint and Active properties (read once found, then
// followed), and the screensaver's active state (GetActive, then ActiveChanged).
// A signal is accepted only from the current owner of the well-known name it claims
// to come from (org.freedesktop.login1, org.freedesktop.ScreenSaver), so no other
// client on the bus can fake a wake. Every D-Bus call is asynchronous: the owners are
// tracked with GetNameOwner and NameOwnerChanged rather than looked up when a signal comes.
class LogindSessionEvents final : public QObject, public SessionEvents {
    Q_OBJECT

public:
    static QString loginService() { return QStringLiteral("org.freedesktop.login1"); }
    static QString screenSaverService() { return QStringLiteral("org.freedesktop.ScreenSaver"); }

    explicit LogindSessionEvents(QDBusConnection systemBus = QDBusConnection::systemBus(),
                                 QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);
    ~LogindSessionEvents() override;

    ObserverID addObserver(Handler handler) override;
    void removeObserver(ObserverID id) override;
    SleepHold holdSleep() override;
    bool isLocked() const override { return m_lockedHint || !m_sessionActive || m_screenSaverActive; }

    // Whether a sleep inhibitor is held now (for tests and diagnostics).
    bool holdsInhibitor() const { return m_inhibitor.isValid(); }
    // Whether this process's logind session was found (its signals are watched).
    bool knowsSession() const { return !m_sessionPath.isEmpty(); }
    // Whether the owners of both well-known names are known.
    bool knowsOwners() const { return !m_loginOwner.isEmpty() && !m_screenSaverOwner.isEmpty(); }

private Q_SLOTS:
    void onPrepareForSleep(const QDBusMessage& message);
    void onSessionPropertiesChanged(const QDBusMessage& message);
    void onSessionUnlock(const QDBusMessage& message);
    void onScreenSaverActiveChanged(const QDBusMessage& message);

private:
    struct SleepRound;

    void trackOwner(QDBusConnection& bus, const QString& service, QString& owner);
    void takeInhibitor();
    void releaseInhibitor();
    void findSession();
    void readSessionState();
    void readScreenSaverState();
    void applySessionProperties(const QVariantMap& properties);
    void post(Kind kind);
    // The message came from the process that owns `service` now.
    static bool isFrom(const QDBusMessage& message, const QString& owner);

    QDBusConnection m_system;
    QDBusConnection m_session;
    QString m_loginOwner; // unique name owning org.freedesktop.login1 on the system bus
    QString m_screenSaverOwner; // ... org.freedesktop.ScreenSaver on the session bus
    QString m_sessionPath;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_inhibitorRequested = false;
    bool m_asleep = false;
    bool m_lockedHint = false;
    bool m_sessionActive = true;
    bool m_screenSaverActive = false;
    std::weak_ptr<SleepRound> m_round; // the sleep being prepared, while holds are out
    ObserverID m_lastID = 0;
    QMap<ObserverID, Handler> m_handlers;
    std::shared_ptr<LogindSessionEvents*> m_self = std::make_shared<LogindSessionEvents*>(this);
};
