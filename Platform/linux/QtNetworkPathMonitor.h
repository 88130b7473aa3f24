#pragma once

#include "Platform/NetworkPathMonitor.h"

#include <QMetaObject>
#include <QNetworkInformation>

#include <memory>

class Scheduler;

// The network path from Qt's network information (NetworkManager on a desktop).
// Reachability "online" is a satisfied path; local or site-only reachability needs a
// connection first; disconnected or unknown is unsatisfied. Without a backend nothing
// is ever reported, and the engine simply never refreshes for a network change.
class QtNetworkPathMonitor final : public NetworkPathMonitor {
public:
    explicit QtNetworkPathMonitor(Scheduler& scheduler);
    ~QtNetworkPathMonitor() override;

    void start(Handler handler) override;
    void cancel() override;

    static NetworkPath pathFor(QNetworkInformation::Reachability reachability,
                               QNetworkInformation::TransportMedium medium);

private:
    void report();

    Scheduler& m_scheduler;
    Handler m_handler;
    // Posted reports hold this weakly, so none runs after cancel or destruction.
    std::shared_ptr<QtNetworkPathMonitor*> m_self = std::make_shared<QtNetworkPathMonitor*>(this);
    QMetaObject::Connection m_reachability;
    QMetaObject::Connection m_medium;
};
