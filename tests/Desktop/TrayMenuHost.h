#pragma once

#include "ScriptedTrayWatcher.h"

#include <QDBusConnection>
#include <QString>

#include <gtest/gtest.h>

// The desktop's StatusNotifier host on a private session bus: it owns the watcher's name,
// keeps the items that register, and clicks entries of their exported menus as a panel does.
class TrayMenuHost {
public:
    TrayMenuHost() = default;
    TrayMenuHost(const TrayMenuHost&) = delete;
    TrayMenuHost& operator=(const TrayMenuHost&) = delete;
    ~TrayMenuHost();

    // Connects to the bus at `busAddress` under `connectionName` and takes the watcher's name.
    testing::AssertionResult start(const QString& busAddress, const QString& connectionName);

    // Clicks the entry labelled `label` in the menu of the first item that registered, waiting
    // up to 15 s for an item and 10 s for the entry.
    testing::AssertionResult clickMenuItem(const QString& label);

    const ScriptedTrayWatcher& watcher() const { return m_watcher; }
    QDBusConnection& bus() { return m_bus; }

private:
    QString m_connectionName;
    QDBusConnection m_bus { QStringLiteral("none") };
    ScriptedTrayWatcher m_watcher;
};
