#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

// Desktop notifications: short messages the desktop shows outside the program's windows,
// which the user can click or close.
//
// Notifications carry an identifier of ours; posting one whose identifier is still shown
// replaces it. "Authorised" means a notification server answers; without one nothing is
// posted and nothing fails. How a notification is presented (banner, list, sound, while
// the program is in front) is the desktop's choice.
//
// Main thread only. The response handler is called on the main thread for clicks on a
// notification this object posted; closing one without a click calls nothing.
class UserNotifier {
public:
    struct Notification {
        QString identifier;
        QString title;
        QString body;
        // The desktop's usual notification sound.
        bool sound = true;
    };
    using ResponseHandler = std::function<void(const QString& identifier, const QString& action)>;

    // The action of a click on the notification itself.
    static QString defaultAction() { return QStringLiteral("default"); }

    virtual ~UserNotifier() = default;

    // Whether a notification server answers now; false without one. Never fails.
    virtual QCoro::Task<bool> isAuthorized() = 0;
    // Shows `notification` at once; false when no server took it.
    virtual QCoro::Task<bool> post(Notification notification) = 0;
    // Withdraws the shown notifications with this identifier; nothing when none is shown.
    virtual void remove(const QString& identifier) = 0;
    virtual void setResponseHandler(ResponseHandler handler) = 0;
};
