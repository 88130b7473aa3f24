// Accessibility granted while the program waits for it: a session whose accessibility bus
// answers with accessibility switched off, the permission monitor's request switching it
// on, and the grant reported at one of the next two polls.
#include "AppSession.h"

#include "Pelmor_Voice/PermissionMonitor.h"
#include "Platform/QtScheduler.h"
#include "Platform/linux/LinuxPermissionProbe.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QList>

#include <gtest/gtest.h>

TEST(AccessibilityGrant, TheRequestSwitchesAccessibilityOnAndTheMonitorReportsItWithinTwoPolls)
{
    AppSession session(false);
    QString whyNot;
    if (!session.start(&whyNot))
        GTEST_SKIP() << "no private session: " << whyNot.toStdString();
    const QString bus = session.busAddress();

    // The bus answers, but with accessibility off applications hide their fields.
    EXPECT_TRUE(LinuxPermissionProbe::checkAccessibilityBus(bus));
    EXPECT_FALSE(LinuxPermissionProbe::checkAccessibilityEnabled(LinuxPermissionProbe::accessibilityService(), bus));
    EXPECT_FALSE(LinuxPermissionProbe::checkAccessibility(bus));

    LinuxPermissionProbe probe({ {}, {}, bus });
    EXPECT_FALSE(probe.accessibilityTrusted());

    QList<Permission> granted;
    PermissionMonitor monitor(probe, QtScheduler::main(), [](Permission) {}, nullptr);
    ASSERT_FALSE(monitor.state().accessibility);
    monitor.setOnGranted([&](Permission permission) { granted.append(permission); });
    monitor.start();

    QElapsedTimer sinceRequest;
    sinceRequest.start();
    monitor.request(Permission::accessibility);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return granted.contains(Permission::accessibility); }, 5000));
    EXPECT_LE(sinceRequest.elapsed(), qint64(2.5 * 1000 * PermissionMonitor::pollIntervalSeconds));
    EXPECT_TRUE(monitor.state().accessibility);
    EXPECT_TRUE(LinuxPermissionProbe::checkAccessibilityEnabled(LinuxPermissionProbe::accessibilityService(), bus));
    monitor.stop();
}
