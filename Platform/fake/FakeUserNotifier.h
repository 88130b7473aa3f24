#pragma once

#include "Platform/UserNotifier.h"

#include <QList>
#include <QStringList>

// A notification centre the test steers: `authorized` says whether a server answers, posts
// and removals are recorded, and `click` plays the user's response.
class FakeUserNotifier final : public UserNotifier {
public:
    QCoro::Task<bool> isAuthorized() override
    {
        ++authorizationQueries;
        co_return authorized;
    }
    QCoro::Task<bool> post(Notification notification) override
    {
        if (!authorized)
            co_return false;
        shown.removeIf([&](const Notification& old) { return old.identifier == notification.identifier; });
        shown.append(notification);
        posted.append(std::move(notification));
        co_return true;
    }
    void remove(const QString& identifier) override
    {
        removed.append(identifier);
        shown.removeIf([&](const Notification& old) { return old.identifier == identifier; });
    }
    void setResponseHandler(ResponseHandler handler) override { m_handler = std::move(handler); }

    // The user clicked (or chose `action` on) a notification.
    void click(const QString& identifier, const QString& action = defaultAction())
    {
        if (m_handler)
            m_handler(identifier, action);
    }

    bool authorized = true;
    int authorizationQueries = 0;
    QList<Notification> posted;
    QList<Notification> shown;
    QStringList removed;

private:
    ResponseHandler m_handler;
};
