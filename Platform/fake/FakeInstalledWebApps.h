/*
 * Holds test-set web app names in one hash guarded by one mutex, so setName and name may run on
 * different threads; an unknown id answers absent.
 */
#pragma once

#include "Platform/InstalledWebApps.h"

#include <QHash>

#include <mutex>

// Web app names a test sets, by app id.
class FakeInstalledWebApps : public InstalledWebApps {
public:
    void setName(const QString& appID, const QString& name)
    {
        std::lock_guard lock(m_mutex);
        m_names.insert(appID, name);
    }

    std::optional<QString> name(const QString& appID) override
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_names.constFind(appID);
        return found == m_names.cend() ? std::nullopt : std::optional<QString>(*found);
    }

private:
    std::mutex m_mutex;
    QHash<QString, QString> m_names;
};
