#pragma once

#include "Platform/LauncherStore.h"

#include <QMap>

// Launchers in memory, keyed by id; the test can make `make` or `reveal` fail and sees
// what was revealed.
class FakeLauncherStore final : public LauncherStore {
public:
    QCoro::Task<QString> make(Spec spec) override
    {
        made.append(spec);
        if (failMake)
            throw Error("the launcher could not be written");
        const QString path = QStringLiteral("/launchers/") + spec.id + QStringLiteral(".desktop");
        m_launchers.insert(spec.id, Launcher { path, spec.name });
        co_return path;
    }
    QCoro::Task<QList<Launcher>> list() override
    {
        ++listings;
        co_return m_launchers.values();
    }
    bool reveal(const Launcher& launcher) override
    {
        revealed.append(launcher);
        return !failReveal;
    }

    // Adds a launcher as if the user had one from an earlier run.
    void add(const QString& id, const QString& name)
    {
        m_launchers.insert(id, Launcher { QStringLiteral("/launchers/") + id + QStringLiteral(".desktop"), name });
    }

    // Takes a launcher away as if the user had deleted its file.
    void remove(const QString& id) { m_launchers.remove(id); }

    bool failMake = false;
    bool failReveal = false;
    int listings = 0;
    QList<Spec> made;
    QList<Launcher> revealed;

private:
    QMap<QString, Launcher> m_launchers;
};
