#pragma once

#include "Platform/UserNotifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

// Desktop notifications over the org.freedesktop.Notifications service: `Notify` with a
// "default" action (a click on the notification), `CloseNotification` to withdraw one, and
// the `ActionInvoked` and `NotificationClosed` signals, taken only from the service's
// current owner. Our identifiers map to the ids the server hands out; a notification the
// server closed is forgotten. Every call is asynchronous, so the main thread never waits.
class FreedesktopUserNotifier final : public QObject, public UserNotifier {
    Q_OBJECT

public:
    static QString serviceName() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString objectPath() { return QStringLiteral("/org/freedesktop/Notifications"); }
    static QString interfaceName() { return QStringLiteral("org.freedesktop.Notifications"); }

    struct Sender {
        QString applicationName; // the name the server shows with each notification
        QString desktopEntry;    // the desktop-file id, for the server's icon and grouping
    };

    explicit FreedesktopUserNotifier(Sender sender, QDBusConnection bus = QDBusConnection::sessionBus(),
                                     QString service = serviceName(), QObject* parent = nullptr);

    QCoro::Task<bool> isAuthorized() override;
    QCoro::Task<bool> post(Notification notification) override;
    void remove(const QString& identifier) override;
    void setResponseHandler(ResponseHandler handler) override { m_handler = std::move(handler); }

    // Milliseconds a call may take before it counts as unanswered.
    static constexpr int callTimeoutMs = 3000;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    void forget(uint id);

    Sender m_sender;
    QDBusConnection m_bus;
    QString m_service;
    ResponseHandler m_handler;
    QHash<QString, uint> m_ids;
    QHash<uint, QString> m_identifiers;
};
