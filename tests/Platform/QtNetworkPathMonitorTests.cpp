// The network path as the engine compares it, from Qt's reachability and medium.
#include "Platform/linux/QtNetworkPathMonitor.h"

#include <gtest/gtest.h>

// The signature is the status name, a "|", then the interface names joined by commas in the order
// given. A default path is unsatisfied with no interfaces, so nothing follows the bar.
TEST(NetworkPath, SignatureNamesTheStatusAndTheInterfacesInOrder)
{
    EXPECT_EQ((NetworkPath { NetworkPath::Status::satisfied, { QStringLiteral("wifi"), QStringLiteral("wiredEthernet") } })
                  .signature(),
              QStringLiteral("satisfied|wifi,wiredEthernet"));
    EXPECT_EQ(NetworkPath().signature(), QStringLiteral("unsatisfied|"));
}

TEST(QtNetworkPathMonitor, OnlyOnlineReachabilityIsASatisfiedPath)
{
    using R = QNetworkInformation::Reachability;
    using M = QNetworkInformation::TransportMedium;
    struct Case {
        R reachability;
        M medium;
        QString signature;
    };
    // Online maps to satisfied, Site and Local to requiresConnection, and Disconnected and Unknown
    // to unsatisfied with the medium dropped. The media map as WiFi to wifi, Ethernet to
    // wiredEthernet, Cellular to cellular and Bluetooth to other.
    const QList<Case> cases {
        { R::Online, M::WiFi, QStringLiteral("satisfied|wifi") },
        { R::Online, M::Ethernet, QStringLiteral("satisfied|wiredEthernet") },
        { R::Site, M::Cellular, QStringLiteral("requiresConnection|cellular") },
        { R::Local, M::Bluetooth, QStringLiteral("requiresConnection|other") },
        { R::Disconnected, M::WiFi, QStringLiteral("unsatisfied|") },
        { R::Unknown, M::Unknown, QStringLiteral("unsatisfied|") },
    };
    for (const Case& c : cases) {
        // Labels any failure inside this iteration with the expected signature, so the failing row
        // can be told apart.
        SCOPED_TRACE(c.signature.toStdString());
        const NetworkPath path = QtNetworkPathMonitor::pathFor(c.reachability, c.medium);
        EXPECT_EQ(path.signature(), c.signature);
        // Only the Online rows may report a satisfied path; the Site and Local rows still carry a
        // medium but are not satisfied.
        EXPECT_EQ(path.isSatisfied(), c.reachability == R::Online);
    }
}
