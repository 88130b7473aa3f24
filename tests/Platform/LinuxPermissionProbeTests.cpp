// The session permissions on Linux, each against a server of its kind.
#include "Platform/linux/LinuxPermissionProbe.h"
#include "support/PrivatePulseServer.h"
#include "support/PrivateXServer.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(LinuxPermissionProbe, InputMonitoringNeedsAnXServerWithXInput2AndXTest)
{
    // Checked before any server starts, so nothing is expected to serve display :4711 and the
    // check must come back false when it cannot connect.
    EXPECT_FALSE(LinuxPermissionProbe::checkInputMonitoring(QByteArrayLiteral(":4711")));
    PrivateXServer server;
    QString whyNot;
    // If the private X server cannot come up, the test is skipped with the reason start wrote into
    // whyNot, rather than failed.
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    EXPECT_TRUE(LinuxPermissionProbe::checkInputMonitoring(server.displayName()));
}

TEST(LinuxPermissionProbe, TheMicrophoneNeedsAUsableSource)
{
    // A unix socket under /nonexistent cannot exist, so the microphone check must report false for
    // a sound server it cannot reach.
    EXPECT_FALSE(LinuxPermissionProbe::checkMicrophone(QStringLiteral("unix:/nonexistent/pv-native")));
    PrivatePulseServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    EXPECT_TRUE(LinuxPermissionProbe::checkMicrophone(server.address()));
}

TEST(LinuxPermissionProbe, SystemAudioNeedsADefaultOutputWithAMonitor)
{
    EXPECT_FALSE(LinuxPermissionProbe::checkSystemAudio(QStringLiteral("unix:/nonexistent/pv-native")));
    PrivatePulseServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    // The fresh private server is not relied on to have an output: the test adds a null sink at
    // 48000 Hz with 2 channels and makes it the default, which is what the system audio check
    // needs to answer true.
    ASSERT_TRUE(server.addNullSink(QStringLiteral("pv_probe_out"), 48000, 2));
    ASSERT_TRUE(server.pactl({ QStringLiteral("set-default-sink"), QStringLiteral("pv_probe_out") }));
    EXPECT_TRUE(LinuxPermissionProbe::checkSystemAudio(server.address()));
    // The probe takes a sound server address and a display together; the display here is
    // unreachable, yet system audio still comes out available, so each permission is judged
    // against its own server.
    LinuxPermissionProbe probe({ server.address(), QByteArrayLiteral(":4711") });
    EXPECT_TRUE(probe.systemAudioAvailable());
}

TEST(LinuxPermissionProbe, AccessibilityNeedsTheAccessibilityBusToAnswer)
{
    // Without an explicit address the accessibility checks use the session bus from the
    // environment, so with DBUS_SESSION_BUS_ADDRESS unset there is nothing to ask and the test
    // skips.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus: scripts/test starts one with the accessibility bus";
    // scripts/test launches the accessibility bus on its session bus, switched on.
    EXPECT_TRUE(LinuxPermissionProbe::checkAccessibilityBus());
    EXPECT_TRUE(LinuxPermissionProbe::checkAccessibility());
    // A bus address that leads nowhere: neither.
    const QString nowhere = QStringLiteral("unix:path=/nonexistent/pv-bus");
    // Both the bus check and the overall check accept an explicit bus address, and one that leads
    // nowhere must make each return false.
    EXPECT_FALSE(LinuxPermissionProbe::checkAccessibilityBus(nowhere));
    EXPECT_FALSE(LinuxPermissionProbe::checkAccessibility(nowhere));
}

TEST(LinuxPermissionProbe, AnswersFromItsFirstChecksAndThenAtOnce)
{
    PrivatePulseServer pulse;
    QString whyNot;
    if (!pulse.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    // Built with a reachable sound server and an unreachable display, so the first answers are one
    // true and one false.
    LinuxPermissionProbe probe({ pulse.address(), QByteArrayLiteral(":4711") });
    EXPECT_TRUE(probe.microphoneAuthorized());
    EXPECT_FALSE(probe.inputMonitoringAvailable());
    // Later answers come from the cache, without waiting for a server.
    const auto start = std::chrono::steady_clock::now();
    // One hundred calls must finish within 100 ms in total, which bounds each call to one
    // millisecond on average.
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(probe.microphoneAuthorized());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}
