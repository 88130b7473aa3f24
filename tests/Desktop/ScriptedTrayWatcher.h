#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>

// A StatusNotifierWatcher with a host, as a desktop that shows StatusNotifierItems has one:
// it keeps the items that register and says a host is there. Export it with all slots,
// signals and properties at "/StatusNotifierWatcher" under "org.kde.StatusNotifierWatcher".
class ScriptedTrayWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList registeredItems() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // "<bus name><object path>" of each item, as it registered.
    const QStringList& items() const { return m_items; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& serviceOrPath);
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};
