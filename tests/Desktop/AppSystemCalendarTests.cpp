// The program and the desktop calendar: with the calendar setting on it reaches Evolution
// Data Server on its session bus (the bus starts the registry and the calendar factory for
// it), with the setting off it never does, and either way it ends promptly when told.
#include "AppSession.h"
#include "DesktopPrerequisites.h"

#include "Platform/Defaults.h"
#include "support/LoopbackServer.h"
#include "support/PrivateCalendarService.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QUuid>

#include <gtest/gtest.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

// The parameter is the value written to "meetingCalendarEnabled"; without Evolution Data Server
// installed the test skips.
class AppSystemCalendarDesktop : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool())
            GTEST_SKIP() << *missing;
        if (!PrivateCalendarService::installed())
            GTEST_SKIP() << "Evolution Data Server is not installed (scripts/install-deps)";
        if (const auto failed = DesktopPrerequisites::startSession(session))
            GTEST_SKIP() << *failed;
    }

    // Each check opens a fresh connection under a unique name and asks the bus daemon whether
    // `name` is owned; the connection object leaves scope before it is dropped by name, and a
    // failed connection or call counts as not owned.
    bool owned(const QString& name)
    {
        const QString connectionName = QStringLiteral("calendar-check-") + QUuid::createUuid().toString(QUuid::Id128);
        bool registered = false;
        {
            QDBusConnection bus = QDBusConnection::connectToBus(session.busAddress(), connectionName);
            registered = bus.isConnected() && bus.interface()->isServiceRegistered(name).value();
        }
        QDBusConnection::disconnectFromBus(connectionName);
        return registered;
    }

    AppSession session;
};

} // namespace

TEST_P(AppSystemCalendarDesktop, ReachesTheDesktopCalendarOnlyWithTheCalendarSetting)
{
    const bool calendarOn = GetParam();
    {
        Defaults settings(session.settingsFile());
        settings.setBool("onboardingCompleted", true);
        settings.setBool("soundsEnabled", false);
        settings.setBool("meetingCalendarEnabled", calendarOn);
        ASSERT_TRUE(settings.flush());
    }
    LoopbackServer server;
    // The mock engine and a loopback backend URL keep the program off the network; only the
    // calendar setting differs between runs.
    AppSession::Program program(session.programEnvironment({}, server.url(QStringLiteral("/v1"))),
                                { QStringLiteral("--mock-engine") });
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: launch_finished"), 20000)) << program.log().toStdString();

    const QString registry = QStringLiteral("org.gnome.evolution.dataserver.Sources5");
    const QString calendars = QStringLiteral("org.gnome.evolution.dataserver.Calendar8");
    if (calendarOn) {
        // The bus starts the registry and the calendar factory on demand, so both names may take
        // up to 20 s to appear.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return owned(registry) && owned(calendars); }, 20000));
    } else {
        // The predicate is never true, so this is a fixed three-second wait before checking that
        // neither name was started.
        TestEnvironment::waitUntil([] { return false; }, 3000);
        EXPECT_FALSE(owned(registry));
        EXPECT_FALSE(owned(calendars));
    }
    // Allows 15 s for the end, more than the default, and expects exit status 0.
    EXPECT_EQ(program.terminate(15000), 0) << program.log().toStdString();
}

// Bool() yields false then true; the names become Off and On.
INSTANTIATE_TEST_SUITE_P(CalendarSetting, AppSystemCalendarDesktop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

#endif
