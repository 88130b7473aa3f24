/*
 * Renders a path's status and interface kinds as one comparable string, e.g.
 * "satisfied|wifi,wiredEthernet", or "unsatisfied|" when no interface is listed.
 */
#include "Platform/NetworkPathMonitor.h"

QString NetworkPath::statusName(Status status)
{
    switch (status) {
    case Status::satisfied:
        return QStringLiteral("satisfied");
    case Status::unsatisfied:
        return QStringLiteral("unsatisfied");
    case Status::requiresConnection:
        return QStringLiteral("requiresConnection");
    }
    return QStringLiteral("unsatisfied");
}

QString NetworkPath::signature() const
{
    return statusName(status) + QLatin1Char('|') + interfaceTypes.join(QLatin1Char(','));
}
