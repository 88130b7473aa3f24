/*
 * Acts as the StatusNotifier watcher on its own named bus connection and clicks entries of a
 * registered item's exported menu. `start` must run first: it claims the watcher's path and name
 * so the program's item registers with `m_watcher`. `clickMenuItem` then reads that item's `Menu`
 * property, fetches the dbusmenu layout tree, finds the entry by label and sends it a `clicked`
 * event. The destructor drops the named connection.
 */
#include "TrayMenuHost.h"

#include "support/TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QVariantMap>

#include <optional>

namespace {

// One entry of an exported menu, with its children.
struct MenuEntry {
    // The dbusmenu id that `Event` calls name the entry by.
    int id = 0;
    QVariantMap properties;
    QList<MenuEntry> children;
};

// A layout node is a structure of id, property map and an array of variants, each wrapping a child
// node; children are read recursively, so the whole tree comes from one argument.
MenuEntry readEntry(const QDBusArgument& argument)
{
    MenuEntry entry;
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        entry.children.append(readEntry(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return entry;
}

// Depth-first, a node before its children, so among entries sharing a label the first in that
// order wins.
std::optional<int> findEntry(const MenuEntry& entry, const QString& label)
{
    if (entry.properties.value(QStringLiteral("label")).toString() == label)
        return entry.id;
    for (const MenuEntry& child : entry.children) {
        if (const std::optional<int> found = findEntry(child, label))
            return found;
    }
    return std::nullopt;
}

} // namespace

TrayMenuHost::~TrayMenuHost()
{
    // Empty only when `start` never ran; disconnecting frees the connection name so a later host
    // can use it again.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

testing::AssertionResult TrayMenuHost::start(const QString& busAddress, const QString& connectionName)
{
    m_connectionName = connectionName;
    m_bus = QDBusConnection::connectToBus(busAddress, connectionName);
    if (!m_bus.isConnected())
        return testing::AssertionFailure() << "no connection to the session bus";
    if (!m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                  | QDBusConnection::ExportAllProperties))
        return testing::AssertionFailure() << "the watcher object is taken";
    if (!m_bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))
        return testing::AssertionFailure() << "the watcher's name is taken";
    return testing::AssertionSuccess();
}

testing::AssertionResult TrayMenuHost::clickMenuItem(const QString& label)
{
    if (!TestEnvironment::waitUntil([&] { return !m_watcher.items().isEmpty(); }, 15000))
        return testing::AssertionFailure() << "no status item registered";
    // The item string is the service followed by the object path; for example
    // ":1.7/StatusNotifierItem" splits at the first '/' into ":1.7" and "/StatusNotifierItem".
    const QString item = m_watcher.items().first();
    const QString service = item.left(item.indexOf(u'/'));
    QDBusMessage get = QDBusMessage::createMethodCall(service, item.mid(item.indexOf(u'/')),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage menuReply = m_bus.call(get, QDBus::Block, 5000);
    if (menuReply.type() != QDBusMessage::ReplyMessage)
        return testing::AssertionFailure() << "no menu: " << menuReply.errorMessage().toStdString();
    // `Get` answers with a variant that wraps the menu's object path.
    const QString menuPath
        = menuReply.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    const auto call = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage message
            = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, 5000);
    };
    // Lets the exporter fill the menu from the root (id 0) before its layout is read; the reply is
    // not checked.
    call(QStringLiteral("AboutToShow"), { 0 });
    std::optional<int> id;
    // Retried because entries may appear only after the exporter has handled `AboutToShow`.
    const bool found = TestEnvironment::waitUntil(
        [&] {
            // Root id 0, depth -1 for every level and an empty property list for all properties;
            // the reply is the revision then the layout, hence `at(1)` and the size check.
            const QDBusMessage layout = call(QStringLiteral("GetLayout"), { 0, -1, QStringList() });
            if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2)
                return false;
            id = findEntry(readEntry(layout.arguments().at(1).value<QDBusArgument>()), label);
            return id.has_value();
        },
        10000);
    if (!found)
        return testing::AssertionFailure() << "no menu item " << label.toStdString();
    // The arguments are entry id, event name, a variant for event data and a timestamp of 0.
    const QDBusMessage clicked = call(QStringLiteral("Event"), { *id, QStringLiteral("clicked"),
                                                                 QVariant::fromValue(QDBusVariant(QVariant(0))), 0u });
    // Only an error reply fails; any other reply type counts as clicked.
    if (clicked.type() == QDBusMessage::ErrorMessage)
        return testing::AssertionFailure() << clicked.errorMessage().toStdString();
    return testing::AssertionSuccess();
}
