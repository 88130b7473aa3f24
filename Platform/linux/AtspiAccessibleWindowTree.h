#pragma once

#include "Platform/AccessibleWindowTree.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QHash>
#include <QString>
#include <QVariantList>

#include <optional>

// Other applications' windows and children over the accessibility bus (AT-SPI), spoken
// directly over a D-Bus connection of its own, opened on first use from the reading
// thread. Calls block that thread, each bounded by its deadline; the children's roles
// and tab names are asked all at once, so a window costs a few round trips per level.
// When the bus is missing it is looked for again on each later question.
class AtspiAccessibleWindowTree final : public AccessibleWindowTree {
public:
    // `address` empty: the session's accessibility bus ($AT_SPI_BUS_ADDRESS, else asked of
    // the bus launcher on the session bus).
    explicit AtspiAccessibleWindowTree(QString address = {});
    ~AtspiAccessibleWindowTree() override;
    AtspiAccessibleWindowTree(const AtspiAccessibleWindowTree&) = delete;
    AtspiAccessibleWindowTree& operator=(const AtspiAccessibleWindowTree&) = delete;

    bool isAvailable(QDeadlineTimer deadline) override;
    std::optional<std::vector<AccessibleTreeNode>> windows(qint64 processID, int max, QDeadlineTimer deadline) override;
    std::optional<std::vector<AccessibleTreeNode>> children(const AccessibleTreeNode& node, int max,
                                                            QDeadlineTimer deadline) override;

private:
    bool connect(QDeadlineTimer deadline);
    QDBusPendingCall start(const QString& service, const QString& path, const QString& interface, const QString& method,
                           const QVariantList& arguments, QDeadlineTimer deadline);
    QDBusPendingCall startName(const AccessibleTreeNode& node, QDeadlineTimer deadline);
    static std::optional<QDBusMessage> finish(QDBusPendingCall call);
    std::optional<std::vector<AccessibleTreeNode>> childrenOf(const AccessibleTreeNode& node, int max,
                                                              QDeadlineTimer deadline);

    QString m_address;
    std::optional<QDBusConnection> m_connection;
    QString m_connectionName;
    // The process behind each application's bus name; names are never reused.
    QHash<QString, qint64> m_processOfBus;
};
