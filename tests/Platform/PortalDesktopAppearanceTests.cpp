// The desktop's appearance from the XDG portal's settings, against a stand-in portal
// served on the test session bus (scripts/test starts one).
#include "Platform/linux/PortalDesktopAppearance.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using SettingsMap = QMap<QString, QVariantMap>;

// Answers ReadAll from its table and announces changes like the portal does.
class StandInPortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Keyed by group, then by key; ReadAll answers from this table.
    SettingsMap settings;

public Q_SLOTS:
    // Returns only the requested groups that exist, skipping unknown ones, so an empty request
    // gives an empty map.
    SettingsMap ReadAll(const QStringList& groups)
    {
        SettingsMap answer;
        for (const QString& group : groups) {
            if (settings.contains(group))
                answer.insert(group, settings.value(group));
        }
        return answer;
    }

Q_SIGNALS:
    // Only declared; tests raise it with Q_EMIT, and ExportAllSignals puts it on the bus.
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

class PortalDesktopAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus: scripts/test starts one";
        // The nested map type must be registered with QtDBus before ReadAll can be marshalled as a
        // bus reply.
        qDBusRegisterMetaType<SettingsMap>();
        // A uuid-based connection name makes this a connection of its own, apart from the shared
        // session bus connection the appearance uses, so portal and client are two distinct peers.
        serverName = QStringLiteral("portal-test-") + QUuid::createUuid().toString(QUuid::Id128);
        server = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, serverName));
        ASSERT_TRUE(server->isConnected());
        // A unique service name per test keeps runs that share a session bus from clashing; eight
        // characters of a fresh uuid are appended.
        service = QStringLiteral("ca.pelmorable.test.Portal") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        // Exported at the portal's object path with slots and signals, so ReadAll answers calls
        // and SettingChanged goes out as a bus signal.
        ASSERT_TRUE(server->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(server->registerService(service));
    }

    void TearDown() override
    {
        // server is null when SetUp skipped before creating it, so teardown only undoes what was
        // actually set up.
        if (server) {
            server->unregisterService(service);
            server->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
            // The named connection is closed by name; destroying the unique_ptr alone does not
            // disconnect it.
            QDBusConnection::disconnectFromBus(serverName);
        }
    }

    StandInPortal portal;
    std::unique_ptr<QDBusConnection> server;
    QString serverName;
    QString service;
};

} // namespace

TEST(PortalColorScheme, OnlyPreferDarkIsDark)
{
    // Only unsigned 1 gives dark; 0, 2 and 7 all give light. A QDBusVariant wrapper is unwrapped
    // first, while a string, even "1", or an empty QVariant gives no value at all.
    EXPECT_EQ(PortalDesktopAppearance::colorSchemeFromPortal(QVariant(1u)), ColorScheme::dark);
    EXPECT_EQ(PortalDesktopAppearance::colorSchemeFromPortal(QVariant(0u)), ColorScheme::light);
    EXPECT_EQ(PortalDesktopAppearance::colorSchemeFromPortal(QVariant(2u)), ColorScheme::light);
    EXPECT_EQ(PortalDesktopAppearance::colorSchemeFromPortal(QVariant(7u)), ColorScheme::light);
    EXPECT_EQ(PortalDesktopAppearance::colorSchemeFromPortal(QVariant::fromValue(QDBusVariant(QVariant(1u)))),
              ColorScheme::dark);
    EXPECT_FALSE(PortalDesktopAppearance::colorSchemeFromPortal(QVariant(QStringLiteral("1"))).has_value());
    EXPECT_FALSE(PortalDesktopAppearance::colorSchemeFromPortal(QVariant()).has_value());
}

TEST_F(PortalDesktopAppearanceTest, NoPreferenceIsLightButNotAStatedPreference)
{
    portal.settings = {{"org.freedesktop.appearance", {{"color-scheme", QVariant(0u)}}}};
    PortalDesktopAppearance appearance(QDBusConnection::sessionBus(), service);
    // The settings are read after construction without blocking, so the test waits for isAvailable
    // before checking.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return appearance.isAvailable(); }));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
    // For 0 the colour is light but preferredColorScheme stays empty, keeping "no preference"
    // apart from a stated light.
    EXPECT_FALSE(appearance.preferredColorScheme().has_value());

    // Stating "light" changes no colour, but it is a preference now.
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);
    // Going from 0 to 2 leaves colorScheme light yet still emits changed exactly once, because the
    // stated preference changed.
    Q_EMIT portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                 QDBusVariant(QVariant(2u)));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return appearance.preferredColorScheme().has_value(); }));
    EXPECT_EQ(appearance.preferredColorScheme(), ColorScheme::light);
    EXPECT_EQ(changed.count(), 1);
    Q_EMIT portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                 QDBusVariant(QVariant(1u)));
    // Then 1 turns both the colour and the stated preference to dark.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return appearance.colorScheme() == ColorScheme::dark; }));
    EXPECT_EQ(appearance.preferredColorScheme(), ColorScheme::dark);
}

TEST_F(PortalDesktopAppearanceTest, ReadsThePreferencesAndFollowsTheirChanges)
{
    // enable-animations false in the desktop interface group is what makes reduceMotion true here.
    portal.settings = {{"org.freedesktop.appearance", {{"color-scheme", QVariant(1u)}}},
                       {"org.gnome.desktop.interface", {{"enable-animations", QVariant(false)}}}};
    PortalDesktopAppearance appearance(QDBusConnection::sessionBus(), service);
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return appearance.isAvailable(); }));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
    EXPECT_TRUE(appearance.reduceMotion());
    // At least one change after the first read; the exact count is left open.
    EXPECT_GE(changed.count(), 1);

    changed.clear();
    Q_EMIT portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                 QDBusVariant(QVariant(2u)));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return appearance.colorScheme() == ColorScheme::light; }));
    EXPECT_EQ(changed.count(), 1);

    // The portal's own reduced-motion key outranks the desktop's animation switch.
    Q_EMIT portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"),
                                 QDBusVariant(QVariant(0u)));
    // reduced-motion 0 turns reduceMotion off although enable-animations is still false.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !appearance.reduceMotion(); }));
    // enable-animations false is sent again and then a colour change to wait on; once dark arrives
    // the earlier signal has been handled too, and reduceMotion must still be off.
    Q_EMIT portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
                                 QDBusVariant(QVariant(false)));
    Q_EMIT portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                 QDBusVariant(QVariant(1u)));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return appearance.colorScheme() == ColorScheme::dark; }));
    EXPECT_FALSE(appearance.reduceMotion());
}

TEST_F(PortalDesktopAppearanceTest, ValuesOfTheWrongTypeChangeNothing)
{
    // A string where an unsigned and a bool are expected; both are ignored and the defaults hold.
    portal.settings = {{"org.freedesktop.appearance", {{"color-scheme", QVariant(QStringLiteral("dark"))}}},
                       {"org.gnome.desktop.interface", {{"enable-animations", QVariant(QStringLiteral("no"))}}}};
    PortalDesktopAppearance appearance(QDBusConnection::sessionBus(), service);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return appearance.isAvailable(); }));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
    EXPECT_FALSE(appearance.reduceMotion());
}

TEST_F(PortalDesktopAppearanceTest, WithoutAPortalTheDefaultsHold)
{
    // A service name nobody owns, so the read can never be answered.
    PortalDesktopAppearance appearance(QDBusConnection::sessionBus(), QStringLiteral("ca.pelmorable.test.NoPortal"));
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);
    // The condition is never true, so this only lets events run for 300 ms before the defaults are
    // checked.
    TestEnvironment::waitUntil([] { return false; }, 300);
    EXPECT_FALSE(appearance.isAvailable());
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
    EXPECT_FALSE(appearance.reduceMotion());
    EXPECT_EQ(changed.count(), 0);
}

#include "PortalDesktopAppearanceTests.moc"
