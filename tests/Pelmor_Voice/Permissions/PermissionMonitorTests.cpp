// The permission monitor over a scripted probe: publications, arrival callbacks,
// requests, polling and the desktop settings links.
#include "../ShellTestSupport.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/PermissionCoach.h"
#include "Pelmor_Voice/PermissionMonitor.h"
#include "Platform/fake/FakeFileManager.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSettingsLauncher.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

// Builds a monitor over a probe where all three permissions start missing. It records each
// settings-open request in opened, counts stateChanged emissions in publications, and writes both
// publications and grant callbacks into events, so tests can check how they interleave.
class PermissionMonitorTest : public ::testing::Test {
protected:
    PermissionMonitorTest()
    {
        // Every permission starts missing, so any grant a test makes later is a change the monitor
        // has to notice and report.
        probe.setMicrophoneAuthorized(false);
        probe.setAccessibilityTrusted(false);
        probe.setInputMonitoringAvailable(false);
        // The third argument stands in for opening the desktop settings; recording the permission
        // lets tests count opens per request. The coach is passed so accessibility requests can
        // show it.
        monitor = std::make_unique<PermissionMonitor>(
            probe, scheduler, [this](Permission permission) { opened.append(permission); }, &coach);
        // Both this handler and the grant callback append to events, so one list shows whether a
        // publication comes before or after the grant reports.
        QObject::connect(monitor.get(), &PermissionMonitor::stateChanged, [this] {
            ++publications;
            events.append(QStringLiteral("published"));
        });
        // The callback appends the permission's raw value, for example "microphone", which is what
        // the tests compare events against.
        monitor->setOnGranted([this](Permission permission) {
            // The callback sees the state that announced the grant.
            EXPECT_TRUE(monitor->state().isGranted(permission));
            events.append(permissionRawValue(permission));
        });
    }

    ShellTestSupport::LanguageScope language;
    FakePermissionProbe probe;
    FakeScheduler scheduler;
    FakeFileManager fileManager;
    PermissionCoach coach { scheduler, fileManager };
    QList<Permission> opened;
    // Declared after probe, scheduler and coach, so it is destroyed before the objects it was
    // built over.
    std::unique_ptr<PermissionMonitor> monitor;
    int publications = 0;
    QStringList events;
};

// Two grants found by one poll give a single publication followed by one report each. The
// microphone is reported first even though the probe granted it second.
TEST_F(PermissionMonitorTest, TwoGrantsBetweenPollsPublishOnceAndReportEachInOrder)
{
    monitor->start();
    scheduler.advance(1.0);
    // The first poll finds the same all-missing state the monitor started with, so nothing is
    // published.
    ASSERT_EQ(publications, 0);
    // Requesting marks input monitoring as waiting; the check below expects its grant to clear
    // that entry.
    monitor->request(Permission::inputMonitoring);
    // Given in the opposite order of the reports.
    probe.setInputMonitoringAvailable(true);
    probe.setMicrophoneAuthorized(true);
    scheduler.advance(1.0);
    EXPECT_EQ(events, (QStringList { QStringLiteral("published"), QStringLiteral("microphone"),
                                      QStringLiteral("inputMonitoring") }));
    EXPECT_EQ(monitor->waitingSince().count(Permission::inputMonitoring), 0u);
    // Nothing changed since: nothing more.
    scheduler.advance(3.0);
    EXPECT_EQ(publications, 1);
}

// Losing a grant changes the published state but fires no grant callback. A waiting entry for a
// permission that was not granted stays.
TEST_F(PermissionMonitorTest, AWithdrawnGrantIsPublishedButReportsNothing)
{
    probe.setAccessibilityTrusted(true);
    monitor->refresh();
    monitor->markWaiting(Permission::microphone);
    // Drops the first grant's publication and report so that only what the withdrawal produced is
    // compared.
    events.clear();
    probe.setAccessibilityTrusted(false);
    monitor->refresh();
    EXPECT_EQ(events, QStringList { QStringLiteral("published") });
    EXPECT_FALSE(monitor->state().accessibility);
    EXPECT_EQ(monitor->waitingSince().count(Permission::microphone), 1u);
}

TEST_F(PermissionMonitorTest, ARefreshThatFindsNothingNewPublishesNothingEvenWithInputMonitoringNeeded)
{
    // The flag is not something the probe reports, so a refresh has to carry it over from the
    // previous state.
    monitor->setInputMonitoringNeeded();
    // Setting the flag may publish by itself; resetting the count isolates what the refresh does.
    publications = 0;
    monitor->refresh();
    EXPECT_EQ(publications, 0);
    EXPECT_TRUE(monitor->state().inputMonitoringNeeded);
    probe.setMicrophoneAuthorized(true);
    monitor->refresh();
    EXPECT_TRUE(monitor->state().inputMonitoringNeeded) << "a refresh carries the flag over";
}

// A second start must not add another timer, and a stop before any start must do nothing.
TEST_F(PermissionMonitorTest, StartingTwiceLeavesOneTimerAndStopEndsIt)
{
    monitor->stop(); // harmless before start
    monitor->start();
    monitor->start();
    EXPECT_EQ(scheduler.pendingTimers(), 1);
    EXPECT_TRUE(monitor->isPolling());
    monitor->stop();
    EXPECT_EQ(scheduler.pendingTimers(), 0);
    probe.setMicrophoneAuthorized(true);
    scheduler.advance(5.0);
    EXPECT_EQ(publications, 0) << "no polling after stop";
}

// Needs a QGuiApplication, because the monitor reacts to its applicationStateChanged signal. The
// refresh happens inside the emit, without advancing the scheduler.
TEST_F(PermissionMonitorTest, ComingBackToTheApplicationRefreshesAtOnceWhilePolling)
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    monitor->start();
    probe.setAccessibilityTrusted(true);
    Q_EMIT application->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(events, (QStringList { QStringLiteral("published"), QStringLiteral("accessibility") }));
    monitor->stop();
    probe.setMicrophoneAuthorized(true);
    // After stop the signal no longer reaches the monitor, so the microphone grant stays unseen
    // and the count stays at the first publication.
    Q_EMIT application->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(publications, 1) << "no observer after stop";
}

// The system accessibility prompt is asked for only once across requests. The settings opener and
// the coach are used on every request, and the coach shows again after being hidden.
TEST_F(PermissionMonitorTest, TheAccessibilityPromptIsRequestedOnceWhileSettingsAndCoachOpenEveryTime)
{
    monitor->request(Permission::accessibility);
    coach.hide();
    scheduler.advance(7.0);
    // Taken just before the second request; waitingSince must hold this later time, not the first
    // request's.
    const double secondRequestAt = scheduler.now();
    monitor->request(Permission::accessibility);
    EXPECT_EQ(probe.accessibilityRequests(), 1);
    EXPECT_EQ(opened, (QList<Permission> { Permission::accessibility, Permission::accessibility }));
    EXPECT_TRUE(coach.isShown());
    EXPECT_EQ(coach.model().permission(), Permission::accessibility);
    EXPECT_FALSE(coach.model().fnKey());
    EXPECT_EQ(monitor->waitingSince().at(Permission::accessibility), secondRequestAt) << "a later request replaces the time";
}

// A microphone request opens settings only: no coach and no accessibility prompt.
TEST_F(PermissionMonitorTest, TheMicrophoneOpensTheSoundSettingsWithoutCoach)
{
    monitor->request(Permission::microphone);
    EXPECT_EQ(opened, QList<Permission> { Permission::microphone });
    EXPECT_FALSE(coach.isShown());
    EXPECT_EQ(probe.accessibilityRequests(), 0);
}

// When a poll sees a requested grant, the coach moves to its done stage and the monitor reports
// the grant.
TEST_F(PermissionMonitorTest, TheCoachTurnsDoneWhenTheMonitorSeesTheGrant)
{
    monitor->start();
    monitor->request(Permission::accessibility);
    probe.setAccessibilityTrusted(true);
    scheduler.advance(1.0);
    EXPECT_EQ(coach.model().stage(), PermissionCoachModel::Stage::done);
    EXPECT_EQ(events.last(), QStringLiteral("accessibility"));
    // The coach's check holds the monitor weakly.
    monitor.reset();
    // Lets whatever the coach still has scheduled fire after the monitor is gone; there is no
    // assertion, the step only has to run through.
    scheduler.advance(0.5);
}

// Positional fields: microphone status, accessibility, then two input-monitoring flags. Only the
// last case sets the third field, and only that case requires input monitoring. The third case
// sets the fourth field without changing its list. A restricted microphone counts as missing.
TEST(PermissionState, RequiredAndMissingPermissions)
{
    struct Case {
        PermissionState state;
        QList<Permission> required;
        std::optional<Permission> missing;
    };
    const auto authorized = MicrophoneStatus::authorized;
    const QList<Case> cases {
        { { authorized, true, false, false }, { Permission::microphone, Permission::accessibility }, std::nullopt },
        { { authorized, false, false, false }, { Permission::microphone, Permission::accessibility },
          Permission::accessibility },
        { { MicrophoneStatus::restricted, true, false, true }, { Permission::microphone, Permission::accessibility },
          Permission::microphone },
        { { authorized, true, true, false },
          { Permission::microphone, Permission::accessibility, Permission::inputMonitoring },
          Permission::inputMonitoring },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.state.requiredPermissions(), c.required);
        EXPECT_EQ(c.state.firstMissingPermission(), c.missing);
        // allGranted over the required list must agree with there being no first missing
        // permission.
        EXPECT_EQ(c.state.allGranted(c.state.requiredPermissions()), !c.missing.has_value());
    }
    // An empty list counts as all granted, even for a default state.
    EXPECT_TRUE(PermissionState {}.allGranted({}));
    // Each permission survives the trip to its raw string and back, while an unknown raw string
    // gives no permission.
    for (Permission permission : allPermissions())
        EXPECT_EQ(permissionFromRawValue(permissionRawValue(permission)), permission);
    EXPECT_EQ(permissionFromRawValue(QStringLiteral("camera")), std::nullopt);
}

// Each case pairs a permission and a desktop with the command expected to launch. An empty command
// means only the help text applies, and input monitoring never has a command.
TEST(PermissionSettingsLinks, EachDesktopGetsItsOwnSettingsOrAHelpText)
{
    struct Case {
        Permission permission;
        DesktopKind desktop;
        QStringList command; // empty: help text only
        QString helpKey;
    };
    const QList<Case> cases {
        { Permission::microphone, DesktopKind::gnome, { "gnome-control-center", "sound" }, "perm.help.microphone" },
        { Permission::microphone, DesktopKind::kde, { "systemsettings", "kcm_pulseaudio" }, "perm.help.microphone" },
        { Permission::microphone, DesktopKind::other, {}, "perm.help.microphone" },
        { Permission::accessibility, DesktopKind::gnome, { "gnome-control-center", "universal-access" },
          "perm.help.accessibility" },
        { Permission::accessibility, DesktopKind::kde, { "systemsettings", "kcm_access" }, "perm.help.accessibility" },
        { Permission::accessibility, DesktopKind::other, {}, "perm.help.accessibility" },
        { Permission::inputMonitoring, DesktopKind::gnome, {}, "perm.help.inputMonitoring" },
        { Permission::inputMonitoring, DesktopKind::kde, {}, "perm.help.inputMonitoring" },
    };
    ShellTestSupport::LanguageScope language;
    for (const Case& c : cases) {
        const SettingsLink link = PermissionMonitor::settingsLink(c.permission, c.desktop);
        EXPECT_EQ(link.helpKey, c.helpKey);
        EXPECT_NE(localized(link.helpKey), link.helpKey) << "the help text is in the tables";
        // A fresh launcher per case, so launches() holds only this case's command.
        FakeSettingsLauncher launcher;
        // openSettingsLink reports true only when it launched something, so cases without a
        // command expect false and no launches.
        EXPECT_EQ(PermissionMonitor::openSettingsLink(link, launcher), !c.command.isEmpty());
        EXPECT_EQ(launcher.launches(), c.command.isEmpty() ? QList<QStringList> {} : QList<QStringList> { c.command });
    }
    // The sound-input link is the same as the microphone link for that desktop.
    EXPECT_EQ(PermissionMonitor::soundInputSettingsLink(DesktopKind::gnome),
              PermissionMonitor::settingsLink(Permission::microphone, DesktopKind::gnome));

    // Desktop values that list several names separated by colons count as GNOME when one of them
    // is GNOME. Unknown and empty values fall to other.
    const QList<std::pair<QString, DesktopKind>> desktops {
        { "GNOME", DesktopKind::gnome }, { "ubuntu:GNOME", DesktopKind::gnome }, { "KDE", DesktopKind::kde },
        { "XFCE", DesktopKind::other },  { "", DesktopKind::other },             { "gnome-flashback:GNOME", DesktopKind::gnome },
    };
    for (const auto& [value, kind] : desktops)
        EXPECT_EQ(PermissionMonitor::desktopKind(value), kind) << value.toStdString();
}

} // namespace
