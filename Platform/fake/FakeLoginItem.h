#pragma once

#include "Platform/LoginItem.h"

#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

// A login item in memory that records its calls ("status", "register", "unregister")
// and can be told to fail the next change. Safe from any thread.
class FakeLoginItem final : public LoginItem {
public:
    Status status() const override
    {
        std::lock_guard lock(m_lock);
        m_calls.append(QStringLiteral("status"));
        if (observer)
            observer(QStringLiteral("status"));
        return m_status;
    }
    void registerItem() override { change(QStringLiteral("register"), Status::enabled); }
    void unregisterItem() override { change(QStringLiteral("unregister"), Status::notRegistered); }

    void setStatus(Status status)
    {
        std::lock_guard lock(m_lock);
        m_status = status;
    }
    void failNextChange(const QString& reason)
    {
        std::lock_guard lock(m_lock);
        m_failure = reason;
    }
    QStringList calls() const
    {
        std::lock_guard lock(m_lock);
        return m_calls;
    }

    // Told each call, on the thread that made it; set before use.
    std::function<void(const QString&)> observer;

private:
    void change(const QString& call, Status result)
    {
        std::lock_guard lock(m_lock);
        m_calls.append(call);
        if (observer)
            observer(call);
        if (m_failure) {
            const QString reason = *m_failure;
            m_failure.reset();
            throw Error(reason.toStdString());
        }
        m_status = result;
    }

    mutable std::mutex m_lock;
    mutable QStringList m_calls;
    Status m_status = Status::notRegistered;
    std::optional<QString> m_failure;
};
