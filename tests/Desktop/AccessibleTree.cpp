/*
 * Walks the AT-SPI accessibility tree over D-Bus for desktop tests. The constructor asks the
 * session bus for the accessibility bus address and opens its own named connection to it. All
 * later calls go over that connection and block with timeouts. find starts at the registry root,
 * and search descends depth first, fetching each child's name, description and role, to a depth of
 * 40. press runs a node's first action, and isEnabled reads its state bits. If connecting fails,
 * find returns nothing.
 */
#include "AccessibleTree.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QUuid>

namespace {

// Interface used for GetChildren, GetRole, GetState and the Name and Description properties.
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");

// AT-SPI state bits (the low word of GetState).
constexpr quint32 stateEnabled = 8;
// These are bit positions, not masks; isEnabled shifts them.
constexpr quint32 stateShowing = 25;

} // namespace

AccessibleTree::AccessibleTree(const QString& sessionBusAddress)
    : m_name(QStringLiteral("atspi-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_bus(QStringLiteral("none"))
{
    const QString sessionName = m_name + QStringLiteral("-session");
    {
        // The session connection serves only the address lookup. The scope releases it before it
        // is disconnected by name.
        QDBusConnection session = QDBusConnection::connectToBus(sessionBusAddress, sessionName);
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        // Waits up to five seconds. Any failure leaves m_connected false, and find then returns
        // nothing.
        const QDBusMessage reply = session.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            m_bus = QDBusConnection::connectToBus(reply.arguments().first().toString(), m_name);
            m_connected = m_bus.isConnected();
        }
    }
    // Closes only the temporary session connection; the accessibility connection stays open.
    QDBusConnection::disconnectFromBus(sessionName);
}

AccessibleTree::~AccessibleTree()
{
    QDBusConnection::disconnectFromBus(m_name);
}

QList<AccessibleTree::Node> AccessibleTree::children(const Node& node)
{
    QList<Node> nodes;
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, accessibleInterface,
                                                       QStringLiteral("GetChildren"));
    // A failed or empty reply gives an empty list, so search treats the node as a leaf.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return nodes;
    // GetChildren answers an array of (service, object path) structures, read one pair at a time.
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        nodes.append({ service, path.path() });
    }
    argument.endArray();
    return nodes;
}

AccessibleTree::Info AccessibleTree::info(const Node& node)
{
    Info result;
    // A missing or failed property reads as an empty string.
    const auto property = [&](const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path,
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        call << accessibleInterface << name;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QString();
        // Properties.Get wraps the value in a variant, which is unwrapped before conversion.
        return reply.arguments().first().value<QDBusVariant>().variant().toString();
    };
    result.name = property(QStringLiteral("Name"));
    result.description = property(QStringLiteral("Description"));
    // If GetRole fails, role keeps Info's default.
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, accessibleInterface,
                                                       QStringLiteral("GetRole"));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        result.role = reply.arguments().first().toUInt();
    return result;
}

std::optional<AccessibleTree::Node> AccessibleTree::search(const Node& node,
                                                           const std::function<bool(const Info&)>& matches, int depth)
{
    // The depth cap ends the walk on cyclic or very deep trees; past 40 levels nothing is found.
    if (depth > 40)
        return std::nullopt;
    // Each child is matched before its own subtree is searched, and the next sibling is tried only
    // after that whole subtree. Each child costs three blocking calls in info.
    for (const Node& child : children(node)) {
        if (matches(info(child)))
            return child;
        if (std::optional<Node> found = search(child, matches, depth + 1))
            return found;
    }
    return std::nullopt;
}

std::optional<AccessibleTree::Node> AccessibleTree::find(const std::function<bool(const Info&)>& matches)
{
    if (!m_connected)
        return std::nullopt;
    return search({ QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root") },
                  matches, 0);
}

bool AccessibleTree::press(const Node& node)
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Action"),
                                                       QStringLiteral("DoAction"));
    // Index 0 selects the node's first action.
    call << 0;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 3000);
    // True only when DoAction answers and its first argument is true.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().first().toBool();
}

bool AccessibleTree::isEnabled(const Node& node)
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, accessibleInterface,
                                                       QStringLiteral("GetState"));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // GetState answers an array of 32-bit words; only the first is checked.
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    QList<quint32> words;
    argument >> words;
    if (words.isEmpty())
        return false;
    const quint32 low = words.first();
    // Both bits must be set: the low word must contain 0x100 (enabled) and 0x2000000 (showing).
    return (low & (1u << stateEnabled)) && (low & (1u << stateShowing));
}
