// Hot keys and key names on an X server of the test's own, pressed through XTest.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "Platform/SystemClock.h"
#include "Platform/linux/X11GlobalHotKeys.h"
#include "Platform/linux/XkbKeyboardLayout.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"
#include "support/X11TestClient.h"

#include <QProcess>

#include <X11/keysym.h>

namespace {

constexpr quint16 kKeyK = 40;
constexpr quint16 kKeyJ = 38;
constexpr quint32 kControl = 0x1000;
constexpr quint32 kShift = 0x200;

struct HotKeyEvent {
    quint32 id;
    bool pressed;
    double time;
};

class X11GlobalHotKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        client = std::make_unique<X11TestClient>(server.displayName());
        ASSERT_TRUE(client->isOpen());
        hotKeys = std::make_unique<X11GlobalHotKeys>(SystemClock::shared(), server.displayName());
        hotKeys->setHandler([this](quint32 id, bool pressed, double time) { events.append({ id, pressed, time }); });
    }

    bool waitForEvents(qsizetype count) { return TestEnvironment::waitUntil([&] { return events.size() >= count; }, 5000); }

    PrivateXServer server;
    std::unique_ptr<X11TestClient> client;
    std::unique_ptr<X11GlobalHotKeys> hotKeys;
    QList<HotKeyEvent> events;
};

} // namespace

TEST_F(X11GlobalHotKeysTest, ReportsPressAndReleaseOfARegisteredCombination)
{
    ASSERT_EQ(hotKeys->registerHotKey(1, kKeyK, kControl), 0);
    const double before = SystemClock::shared().uptime();
    client->key(XK_Control_L, true);
    client->tap(XK_k);
    client->key(XK_Control_L, false);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events[0].id, 1u);
    EXPECT_TRUE(events[0].pressed);
    EXPECT_EQ(events[1].id, 1u);
    EXPECT_FALSE(events[1].pressed);
    EXPECT_GE(events[0].time, before - 0.002);
    EXPECT_LE(events[1].time, SystemClock::shared().uptime() + 0.002);

    // K alone, or with Shift as well, is not the hot key.
    client->tap(XK_k);
    client->key(XK_Control_L, true);
    client->key(XK_Shift_L, true);
    client->tap(XK_k);
    client->key(XK_Shift_L, false);
    client->key(XK_Control_L, false);
    TestEnvironment::waitUntil([] { return false; }, 150);
    EXPECT_EQ(events.size(), 2);
}

TEST_F(X11GlobalHotKeysTest, WorksWithCapsLockAndNumLockOn)
{
    ASSERT_EQ(hotKeys->registerHotKey(7, kKeyJ, kControl | kShift), 0);
    client->tap(XK_Caps_Lock);
    client->tap(XK_Num_Lock);
    client->key(XK_Control_L, true);
    client->key(XK_Shift_L, true);
    client->tap(XK_j);
    client->key(XK_Shift_L, false);
    client->key(XK_Control_L, false);
    client->tap(XK_Num_Lock);
    client->tap(XK_Caps_Lock);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events[0].id, 7u);
    EXPECT_TRUE(events[0].pressed);
}

TEST_F(X11GlobalHotKeysTest, ACombinationAnotherClientHoldsIsRefusedAsTaken)
{
    X11GlobalHotKeys other(SystemClock::shared(), server.displayName());
    ASSERT_EQ(other.registerHotKey(1, kKeyK, kControl), 0);
    EXPECT_EQ(hotKeys->registerHotKey(1, kKeyK, kControl), GlobalHotKeys::statusTaken);
    // Once the other client lets go, the combination can be had.
    other.unregisterHotKey(1);
    EXPECT_EQ(hotKeys->registerHotKey(1, kKeyK, kControl), 0);
    // The refused attempt left no half-made grab behind: the other client can't have it now.
    EXPECT_EQ(other.registerHotKey(2, kKeyK, kControl), GlobalHotKeys::statusTaken);
}

TEST_F(X11GlobalHotKeysTest, AnUnregisteredHotKeyStopsReportingAndIsFreeAgain)
{
    ASSERT_EQ(hotKeys->registerHotKey(3, kKeyK, kControl), 0);
    hotKeys->unregisterHotKey(3);
    hotKeys->unregisterHotKey(99); // unknown: ignored
    client->key(XK_Control_L, true);
    client->tap(XK_k);
    client->key(XK_Control_L, false);
    TestEnvironment::waitUntil([] { return false; }, 150);
    EXPECT_TRUE(events.isEmpty());
    X11GlobalHotKeys other(SystemClock::shared(), server.displayName());
    EXPECT_EQ(other.registerHotKey(1, kKeyK, kControl), 0);
}

TEST_F(X11GlobalHotKeysTest, KeysWithoutAPlaceAreRefused)
{
    EXPECT_EQ(hotKeys->registerHotKey(1, 63, 0), GlobalHotKeys::statusNoSuchKey); // fn
}

TEST(X11GlobalHotKeys, WithoutAnXServerNothingCanBeRegistered)
{
    X11GlobalHotKeys hotKeys(SystemClock::shared(), QByteArrayLiteral(":4711"));
    EXPECT_EQ(hotKeys.registerHotKey(1, kKeyK, kControl), GlobalHotKeys::statusUnavailable);
}

TEST(XkbKeyboardLayout, NamesKeysByTheirLabelInTheActiveLayout)
{
    PrivateXServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    XkbKeyboardLayout layout(server.displayName());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return layout.loads() > 0; }, 5000));
    const std::pair<quint16, const char*> cases[] = {
        { 40, "K" }, { 0, "A" }, { 18, "1" }, { 49, "Space" }, { 36, "Return" }, { 53, "Escape" }, { 122, "F1" },
        { 59, "Control" }, { 50, "`" },
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(layout.keyName(code), QString::fromLatin1(name)) << code;
    EXPECT_FALSE(layout.keyName(63)); // fn has no place here
    EXPECT_TRUE(layout.reload());
    EXPECT_EQ(layout.keyName(40), QStringLiteral("K"));
}

TEST(XkbKeyboardLayout, CountsTheLayoutsOfTheSessionsKeymap)
{
    PrivateXServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    XkbKeyboardLayout layout(server.displayName());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return layout.loads() > 0; }, 5000));
    EXPECT_EQ(layout.layoutCount(), 1);

    // The user adds a second layout, as a desktop's keyboard settings would.
    QProcess setxkbmap;
    setxkbmap.start(QStringLiteral("setxkbmap"), { QStringLiteral("-display"), QString::fromLatin1(server.displayName()),
                                                   QStringLiteral("-layout"), QStringLiteral("us,ru") });
    if (!setxkbmap.waitForFinished(10000) || setxkbmap.exitCode() != 0)
        GTEST_SKIP() << "setxkbmap could not change the keymap";
    ASSERT_TRUE(layout.reload());
    EXPECT_EQ(layout.layoutCount(), 2);
}

TEST(XkbKeyboardLayout, FollowsALayoutSwitchWithoutBeingAsked)
{
    PrivateXServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    XkbKeyboardLayout layout(server.displayName());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return layout.loads() > 0; }, 5000));
    ASSERT_EQ(layout.keyName(16), QStringLiteral("Y")); // the key right of T on a US keyboard
    const int loads = layout.loads();

    QProcess setxkbmap;
    setxkbmap.start(QStringLiteral("setxkbmap"), { QStringLiteral("-display"), QString::fromLatin1(server.displayName()),
                                                   QStringLiteral("-layout"), QStringLiteral("de") });
    if (!setxkbmap.waitForFinished(10000) || setxkbmap.exitCode() != 0)
        GTEST_SKIP() << "setxkbmap could not change the keymap";
    // The server's change notice alone brings the German names in.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return layout.keyName(16) == QStringLiteral("Z"); }, 5000));
    EXPECT_GT(layout.loads(), loads);
    EXPECT_EQ(layout.keyName(6), QStringLiteral("Y")); // and the other way round
}

TEST(XkbKeyboardLayout, WithoutAnXServerThereAreNoNames)
{
    XkbKeyboardLayout layout(QByteArrayLiteral(":4711"));
    EXPECT_FALSE(layout.keyName(40));
    EXPECT_EQ(layout.layoutCount(), 0);
    EXPECT_FALSE(layout.reload());
}
