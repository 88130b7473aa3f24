// The user's idle time from the X screen-saver extension, on an X server of the test's own.
// GoogleTest first: Xlib's macros would break its headers.
#include <gtest/gtest.h>

#include "Platform/linux/XssUserIdleTime.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>

#include "support/X11TestClient.h"

#include <X11/keysym.h>

TEST(XssUserIdleTime, GrowsWhileNobodyTypesAndSyntheticInputResetsIt)
{
    PrivateXServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    X11TestClient client(server.displayName());
    ASSERT_TRUE(client.isOpen());
    XssUserIdleTime idle(server.displayName());

    client.tap(XK_a);
    const std::optional<double> fresh = idle.secondsSinceLastInput();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_LT(*fresh, 1.0);
    // The server counts by itself: wait for its counter, not for a rule's time.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return idle.secondsSinceLastInput().value_or(0) >= 1.2; }, 5000));

    client.moveTo(40, 60);
    EXPECT_LT(idle.secondsSinceLastInput().value_or(99), 1.0) << "pointer motion is input";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return idle.secondsSinceLastInput().value_or(0) >= 1.2; }, 5000));
    client.tap(XK_b);
    EXPECT_LT(idle.secondsSinceLastInput().value_or(99), 1.0) << "a key is input";
}

TEST(XssUserIdleTime, WithoutAnXServerItCannotTell)
{
    XssUserIdleTime idle(QByteArrayLiteral(":9999"));
    EXPECT_EQ(idle.secondsSinceLastInput(), std::nullopt);
    EXPECT_EQ(idle.secondsSinceLastInput(), std::nullopt) << "asked again, still quietly absent";
}
