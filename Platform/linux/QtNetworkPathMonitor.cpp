/*
 * Turns Qt's reachability and transport medium into NetworkPath values and hands them to a
 * handler. start reuses or loads a backend, connects both change signals to report, and posts one
 * first report through the scheduler. Each of these reaches the object only through a weak copy of
 * m_self. cancel clears the handler, drops both connections and replaces m_self, so reports
 * already posted or queued find their pointer expired and do nothing.
 */
#include "Platform/linux/QtNetworkPathMonitor.h"

#include "Platform/Log.h"
#include "Platform/Scheduler.h"

namespace {

QString mediumName(QNetworkInformation::TransportMedium medium)
{
    switch (medium) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return QStringLiteral("wiredEthernet");
    case QNetworkInformation::TransportMedium::WiFi:
        return QStringLiteral("wifi");
    case QNetworkInformation::TransportMedium::Cellular:
        return QStringLiteral("cellular");
    default:
        return QStringLiteral("other");
    }
}

} // namespace

QtNetworkPathMonitor::QtNetworkPathMonitor(Scheduler& scheduler)
    : m_scheduler(scheduler)
{
}

QtNetworkPathMonitor::~QtNetworkPathMonitor()
{
    cancel();
}

// The medium is named only when some reachability exists: Site with WiFi gives requiresConnection
// and ["wifi"], while Disconnected with WiFi gives unsatisfied and no interface types.
NetworkPath QtNetworkPathMonitor::pathFor(QNetworkInformation::Reachability reachability,
                                          QNetworkInformation::TransportMedium medium)
{
    NetworkPath path;
    switch (reachability) {
    case QNetworkInformation::Reachability::Online:
        path.status = NetworkPath::Status::satisfied;
        break;
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
        path.status = NetworkPath::Status::requiresConnection;
        break;
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Unknown:
        path.status = NetworkPath::Status::unsatisfied;
        break;
    }
    if (reachability != QNetworkInformation::Reachability::Disconnected
        && reachability != QNetworkInformation::Reachability::Unknown)
        path.interfaceTypes.append(mediumName(medium));
    return path;
}

void QtNetworkPathMonitor::start(Handler handler)
{
    m_handler = std::move(handler);
    // An instance that is already loaded is reused; the default backend is loaded only when none
    // exists, and failing that no signal is connected.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) {
        Logger(QStringLiteral("engine")).notice(QStringLiteral("network_monitor_unavailable"));
        return;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    std::weak_ptr<QtNetworkPathMonitor*> self = m_self;
    auto changed = [self] {
        if (const auto alive = self.lock())
            (*alive)->report();
    };
    m_reachability = QObject::connect(info, &QNetworkInformation::reachabilityChanged, info, changed);
    m_medium = QObject::connect(info, &QNetworkInformation::transportMediumChanged, info, changed);
    // The current path, once, after the caller has finished setting up.
    m_scheduler.post([self] {
        if (const auto alive = self.lock())
            (*alive)->report();
    });
}

void QtNetworkPathMonitor::report()
{
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!m_handler || !info)
        return;
    // Copied first so the call still has a handler to run even if the handler calls cancel, which
    // clears m_handler.
    const Handler handler = m_handler;
    handler(pathFor(info->reachability(), info->transportMedium()));
}

void QtNetworkPathMonitor::cancel()
{
    m_handler = nullptr;
    QObject::disconnect(m_reachability);
    QObject::disconnect(m_medium);
    // A fresh shared pointer leaves every weak copy taken earlier expired, so posted reports and
    // lambdas Qt still holds stop reaching this object; a later start captures the new pointer.
    m_self = std::make_shared<QtNetworkPathMonitor*>(this);
}
