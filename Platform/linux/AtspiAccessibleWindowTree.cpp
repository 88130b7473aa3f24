/*
 * Lists a process's windows and a node's children over the AT-SPI accessibility bus, on a D-Bus
 * connection of its own with a unique name. Every call is started asynchronously and then waited
 * for in `finish`, so each method blocks its caller until replies arrive or the deadline passes.
 * Requests are started as a batch and only then finished in order, so their round trips overlap.
 * `windows` connects on demand, while `children` needs a connection made earlier. Across calls
 * `m_processOfBus` keeps the process ID behind each application bus name, dropped when the
 * application leaves the registry or the connection is rebuilt.
 */
#include "Platform/linux/AtspiAccessibleWindowTree.h"

#include "Platform/linux/AtspiBus.h"
#include "Platform/linux/AtspiNames.h"
#include "Platform/linux/AtspiReplies.h"

#include <QAtomicInteger>
#include <QDBusError>
#include <QDBusVariant>
#include <QSet>

#include <atspi/atspi-constants.h>

namespace {

using namespace AtspiNames;
using AtspiReplies::valueIn;

// An "a(so)" answer: elements by bus name and path, the first `max`.
std::optional<std::vector<AccessibleTreeNode>> elementsIn(const std::optional<QDBusMessage>& reply, int max)
{
    // Nodes start as `Kind::other` with an empty name; `children` and `windows` fill these in
    // later from further calls.
    const std::optional<QList<AccessibleElement>> elements = AtspiReplies::elementsIn(reply, max);
    if (!elements)
        return std::nullopt;
    std::vector<AccessibleTreeNode> nodes;
    for (const AccessibleElement& element : *elements)
        nodes.push_back(AccessibleTreeNode { element.busName, element.objectPath, AccessibleTreeNode::Kind::other, {} });
    return nodes;
}

// Only an unsigned 32-bit answer counts, so a failed call or a value of any other type gives
// nullopt; both process IDs and roles are read this way.
std::optional<qint64> unsignedIn(const std::optional<QDBusMessage>& reply)
{
    const QVariant value = valueIn(reply);
    if (value.typeId() != QMetaType::UInt)
        return std::nullopt;
    return qint64(value.toUInt());
}

// A string property from an org.freedesktop.DBus.Properties.Get answer.
QString stringPropertyIn(const std::optional<QDBusMessage>& reply)
{
    // Properties.Get wraps the value in a variant; a missing reply or a non-string inner value
    // gives an empty string, the same as an unnamed element.
    const QVariant value = valueIn(reply);
    if (!value.canConvert<QDBusVariant>())
        return {};
    const QVariant inner = value.value<QDBusVariant>().variant();
    return inner.typeId() == QMetaType::QString ? inner.toString() : QString();
}

// An unknown role (nullopt) matches none of the constants and so falls through to `Kind::other`.
AccessibleTreeNode::Kind kindOf(std::optional<qint64> role)
{
    if (role == ATSPI_ROLE_PAGE_TAB)
        return AccessibleTreeNode::Kind::pageTab;
    if (role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_FRAME)
        return AccessibleTreeNode::Kind::document;
    return AccessibleTreeNode::Kind::other;
}

} // namespace

AtspiAccessibleWindowTree::AtspiAccessibleWindowTree(QString address)
    : m_address(std::move(address))
{
}

AtspiAccessibleWindowTree::~AtspiAccessibleWindowTree()
{
    // Connections are registered by name in Qt, so the name has to be released here or it stays
    // registered after this object is gone.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool AtspiAccessibleWindowTree::connect(QDeadlineTimer deadline)
{
    if (m_connection && m_connection->isConnected())
        return true;
    if (deadline.hasExpired())
        return false;
    // A dropped connection is removed fully before reconnecting, and the cached process IDs go
    // with it because bus names belong to the old bus.
    if (!m_connectionName.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connection.reset();
        m_connectionName.clear();
        m_processOfBus.clear();
    }
    // An empty configured address means the bus address is looked up, within the same deadline.
    const QString address = m_address.isEmpty() ? AtspiBus::findAddress(deadline) : m_address;
    if (address.isEmpty())
        return false;
    // The shared atomic counter gives each connection a distinct name across instances and
    // threads, so the first connect is named "pv-window-tree-0" and the next "pv-window-tree-1".
    static QAtomicInteger<int> counter;
    const QString name = QStringLiteral("pv-window-tree-%1").arg(counter.fetchAndAddRelaxed(1));
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected()) {
        // The name is released even on failure, since `connectToBus` registers it whether or not
        // it connects.
        QDBusConnection::disconnectFromBus(name);
        return false;
    }
    m_connection = connection;
    m_connectionName = name;
    return true;
}

bool AtspiAccessibleWindowTree::isAvailable(QDeadlineTimer deadline)
{
    return connect(deadline);
}

QDBusPendingCall AtspiAccessibleWindowTree::start(const QString& service, const QString& path, const QString& interface,
                                                  const QString& method, const QVariantList& arguments,
                                                  QDeadlineTimer deadline)
{
    // Without a connection, or with no time left, an already failed call is returned instead, and
    // `finish` turns it into nullopt.
    if (!m_connection || !m_connection->isConnected() || deadline.hasExpired())
        return QDBusPendingCall::fromError(QDBusError(QDBusError::Disconnected, QStringLiteral("no accessibility bus")));
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // The call's timeout is whatever remains of the deadline.
    return m_connection->asyncCall(message, AtspiBus::timeoutMs(deadline));
}

QDBusPendingCall AtspiAccessibleWindowTree::startName(const AccessibleTreeNode& node, QDeadlineTimer deadline)
{
    return start(node.busName, node.objectPath, propertiesInterface, QStringLiteral("Get"),
                 { accessibleInterface, QStringLiteral("Name") }, deadline);
}

std::optional<QDBusMessage> AtspiAccessibleWindowTree::finish(QDBusPendingCall call)
{
    // Blocks until the reply or the timeout; error replies become nullopt.
    call.waitForFinished();
    const QDBusMessage message = call.reply();
    if (message.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return message;
}

std::optional<std::vector<AccessibleTreeNode>> AtspiAccessibleWindowTree::childrenOf(const AccessibleTreeNode& node,
                                                                                     int max, QDeadlineTimer deadline)
{
    std::optional<std::vector<AccessibleTreeNode>> found = elementsIn(
        finish(start(node.busName, node.objectPath, accessibleInterface, QStringLiteral("GetChildren"), {}, deadline)), max);
    // A child listed without a bus name is taken to live on its parent's bus.
    if (found) {
        for (AccessibleTreeNode& child : *found) {
            if (child.busName.isEmpty())
                child.busName = node.busName;
        }
    }
    return found;
}

std::optional<std::vector<AccessibleTreeNode>> AtspiAccessibleWindowTree::windows(qint64 processID, int max,
                                                                                  QDeadlineTimer deadline)
{
    // Both the process ID and the limit must be positive, which also keeps an unknown process
    // (looked up as 0 below) from matching.
    if (processID <= 0 || max <= 0 || !connect(deadline))
        return std::nullopt;
    const std::optional<std::vector<AccessibleTreeNode>> applications =
        childrenOf(AccessibleTreeNode { registryService, rootPath, AccessibleTreeNode::Kind::other, {} }, 4096, deadline);
    if (!applications)
        return std::nullopt;

    // Who runs each application not seen before: asked of the bus, all at once.
    QStringList unknown;
    std::vector<QDBusPendingCall> asked;
    QSet<QString> present;
    for (const AccessibleTreeNode& application : *applications) {
        present.insert(application.busName);
        if (!m_processOfBus.contains(application.busName) && !unknown.contains(application.busName)) {
            unknown.append(application.busName);
            asked.push_back(start(busService, busPath, busService, QStringLiteral("GetConnectionUnixProcessID"),
                                  { application.busName }, deadline));
        }
    }
    // `asked` and `unknown` run in parallel, so `asked[i]` answers for `unknown[i]`; a failed
    // lookup leaves that name uncached, so the next call asks again.
    for (qsizetype index = 0; index < qsizetype(asked.size()); ++index) {
        if (const std::optional<qint64> pid = unsignedIn(finish(asked.at(size_t(index)))))
            m_processOfBus.insert(unknown.at(index), *pid);
    }
    // Entries for applications no longer in the registry are dropped, so the cache never outgrows
    // the registry's current list.
    m_processOfBus.removeIf([&present](const auto& entry) { return !present.contains(entry.key()); });

    std::optional<std::vector<AccessibleTreeNode>> windows;
    QSet<QString> examined;
    for (const AccessibleTreeNode& application : *applications) {
        // `value` gives 0 for an uncached name, which never equals the positive process ID;
        // `examined` skips an application listed twice.
        if (m_processOfBus.value(application.busName) != processID || examined.contains(application.busName))
            continue;
        examined.insert(application.busName);
        const std::optional<std::vector<AccessibleTreeNode>> own =
            childrenOf(AccessibleTreeNode { application.busName, rootPath, AccessibleTreeNode::Kind::other, {} },
                       max, deadline);
        // An application whose windows cannot be read is skipped, so nullopt comes back only when
        // no application of the process answered, while an empty list means it answered with none.
        if (!own)
            continue;
        if (!windows)
            windows.emplace();
        for (const AccessibleTreeNode& window : *own) {
            // `max` caps the total over all applications: with `max` 3 and two applications of two
            // windows each, three windows come back.
            if (int(windows->size()) < max)
                windows->push_back(window);
        }
    }
    if (!windows)
        return std::nullopt;
    // All window names are asked at once; a name that fails stays empty.
    std::vector<QDBusPendingCall> names;
    for (const AccessibleTreeNode& window : *windows)
        names.push_back(startName(window, deadline));
    for (size_t index = 0; index < names.size(); ++index)
        (*windows)[index].name = stringPropertyIn(finish(names[index]));
    return windows;
}

std::optional<std::vector<AccessibleTreeNode>> AtspiAccessibleWindowTree::children(const AccessibleTreeNode& node,
                                                                                   int max, QDeadlineTimer deadline)
{
    // Unlike `windows`, this never connects, so `connect`, `isAvailable` or `windows` must have
    // succeeded first.
    if (max <= 0 || !m_connection || !m_connection->isConnected())
        return std::nullopt;
    std::optional<std::vector<AccessibleTreeNode>> found = childrenOf(node, max, deadline);
    if (!found)
        return std::nullopt;
    // The roles of all children at once, then the names of the tabs among them.
    std::vector<QDBusPendingCall> roles;
    for (const AccessibleTreeNode& child : *found)
        roles.push_back(start(child.busName, child.objectPath, accessibleInterface, QStringLiteral("GetRole"), {}, deadline));
    for (size_t index = 0; index < roles.size(); ++index)
        (*found)[index].kind = kindOf(unsignedIn(finish(roles[index])));
    std::vector<std::pair<size_t, QDBusPendingCall>> names;
    for (size_t index = 0; index < found->size(); ++index) {
        // Only page tabs get names; documents and other kinds keep an empty name, saving a round
        // trip each.
        if ((*found)[index].kind == AccessibleTreeNode::Kind::pageTab)
            names.emplace_back(index, startName((*found)[index], deadline));
    }
    for (auto& [index, call] : names)
        (*found)[index].name = stringPropertyIn(finish(call));
    return found;
}
