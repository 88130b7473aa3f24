#pragma once

#include "Platform/ApplicationLauncher.h"

#include <QList>
#include <QStringList>

#include <functional>

// Launches and links as the test scripts them: installed identifiers answer true, and
// every request is recorded ("launch:<id>", "launch:<id>:<link>", "open:<link>"). A
// hook stands in for the application coming up.
class FakeApplicationLauncher final : public ApplicationLauncher {
public:
    QCoro::Task<bool> launch(QString identifier, std::optional<QString> link) override
    {
        m_requests.append(QStringLiteral("launch:") + identifier + (link ? QStringLiteral(":") + *link : QString()));
        const bool installed = m_installed.contains(identifier);
        if (installed && m_onLaunch)
            m_onLaunch(identifier);
        co_return installed;
    }
    QCoro::Task<bool> openLink(QString link) override
    {
        m_requests.append(QStringLiteral("open:") + link);
        if (m_onOpen)
            m_onOpen(link);
        const bool opens = m_linksOpen;
        co_return opens;
    }

    void setInstalled(QStringList identifiers) { m_installed = std::move(identifiers); }
    void setLinksOpen(bool open) { m_linksOpen = open; }
    void setOnLaunch(std::function<void(const QString&)> hook) { m_onLaunch = std::move(hook); }
    void setOnOpen(std::function<void(const QString&)> hook) { m_onOpen = std::move(hook); }
    const QStringList& requests() const { return m_requests; }

private:
    QStringList m_installed;
    QStringList m_requests;
    bool m_linksOpen = true;
    std::function<void(const QString&)> m_onLaunch;
    std::function<void(const QString&)> m_onOpen;
};
