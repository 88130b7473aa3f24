#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <optional>

// Another application's widgets as the accessibility bus (AT-SPI) shows them, for tests
// that press a button or read a field the way a screen reader does. Blocking calls; the
// test's own thread.
class AccessibleTree {
public:
    struct Node {
        QString service;
        QString path;
        bool operator==(const Node&) const = default;
    };
    struct Info {
        QString name;
        QString description;
        quint32 role = 0;
    };
    // AT-SPI roles the tests look for.
    static constexpr quint32 pushButton = 43;

    // Connects to the accessibility bus that the session bus at `sessionBusAddress` names.
    explicit AccessibleTree(const QString& sessionBusAddress);
    ~AccessibleTree();

    bool isConnected() const { return m_connected; }

    // The first node, depth first through every application, whose information matches.
    std::optional<Node> find(const std::function<bool(const Info&)>& matches);
    // Runs the node's first action (a button's press); false when it has none or failed.
    bool press(const Node& node);
    // Whether the node is showing on the screen and enabled.
    bool isEnabled(const Node& node);

private:
    QList<Node> children(const Node& node);
    Info info(const Node& node);
    std::optional<Node> search(const Node& node, const std::function<bool(const Info&)>& matches, int depth);

    QString m_name;
    QDBusConnection m_bus;
    bool m_connected = false;
};
