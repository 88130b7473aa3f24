// The reader follows the focus from the applications' own events, as a screen reader
// does, so the press and the delivery answer from what is known already.
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/AtspiAccessibilityReader.h"
#include "ForeignApplication.h"
#include "MainLoopTask.h"
#include "WindowManager.h"
#include "PasteTargetProcess.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Needs an xcb display, openbox and the accessibility bus; the reader runs on the main scheduler,
// and its trust is polled for up to 10 s before the test gives up and skips.
class AtspiFocusTracking : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        if (!windowManager.start())
            GTEST_SKIP() << "needs openbox (scripts/install-deps)";
        reader = std::make_shared<AtspiAccessibilityReader>(QtScheduler::main());
        const bool trusted = TestEnvironment::waitUntil(
            [this] { return awaitOnMainLoop<bool>([this] { return reader->isTrusted(); }).value_or(false); }, 10000);
        if (!trusted)
            GTEST_SKIP() << "needs the accessibility bus (run under scripts/test)";
    }

    // The element announced for the application of `processID`'s bus name, once any is.
    std::optional<AccessibleElement> announcedFor(const QString& busName) const
    {
        // announcedFocus maps each application's bus name to the value last announced for it,
        // built only from the applications' own focus events.
        const QHash<QString, QString> announced = reader->announcedFocus();
        if (!announced.contains(busName))
            return std::nullopt;
        return AccessibleElement { busName, announced.value(busName) };
    }

    WindowManager windowManager;
    std::shared_ptr<AtspiAccessibilityReader> reader;
};

} // namespace

TEST_F(AtspiFocusTracking, QtFocusMovesAreFollowedAndAnsweredFromThem)
{
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    std::optional<AccessibleElement> first;
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] {
            // Polled with a 0.5 s budget per query until the target's focused element is known; it
            // becomes the baseline for the bus name.
            first = awaitOnMainLoop<std::optional<AccessibleElement>>(
                              [&] { return reader->focusedElement(target.processID(), 0.5); })
                              .value_or(std::nullopt);
            return first.has_value();
        },
        10000));

    // Nothing asks while the focus moves: only the application's events can tell.
    target.send("focus secret");
    ASSERT_EQ(target.waitFor("focused"), QByteArray("secret"));
    // Succeeds only when an announcement for the same bus name differs from the baseline, proving
    // an event arrived without any query.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        const auto announced = announcedFor(first->busName);
        return announced && *announced != *first;
    })) << "no focus event arrived";
    const AccessibleElement secret = *announcedFor(first->busName);

    QElapsedTimer clock;
    clock.start();
    // Asked with a 0.3 s budget, the answer must equal the element already announced.
    const auto answered = awaitOnMainLoop<std::optional<AccessibleElement>>(
        [&] { return reader->focusedElement(target.processID(), 0.3); });
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, secret);
    const auto reading = awaitOnMainLoop<AccessibleFieldReading>(
        [&] { return reader->readField(secret, AccessibilityReader::Value, 0.3); });
    ASSERT_TRUE(reading);
    // The announced element is the password field the target was told to focus.
    EXPECT_TRUE(reading->isPassword);

    // And back: the announced element is checked, never taken as it was.
    target.send("focus plain");
    ASSERT_EQ(target.waitFor("focused"), QByteArray("plain"));
    // Once focus returns to "plain", the answer must no longer be the secret field.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] {
        const auto now = awaitOnMainLoop<std::optional<AccessibleElement>>(
                                   [&] { return reader->focusedElement(target.processID(), 0.3); })
                                   .value_or(std::nullopt);
        return now && *now != secret;
    }));
}

TEST_F(AtspiFocusTracking, Gtk3FocusIsAnnouncedWithoutAnyQuestion)
{
    ForeignApplication dialog(QStringLiteral("zenity"), { QStringLiteral("--entry") });
    // Checked after construction and before start; without zenity the test skips.
    if (!ForeignApplication::isInstalled(QStringLiteral("zenity")))
        GTEST_SKIP() << "needs zenity";
    ASSERT_TRUE(dialog.start());
    // No question is asked: the entry shows in the announcements on its own.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !reader->announcedFocus().isEmpty(); }, 10000))
        << "no focus event arrived";
    // Takes the first announced bus name, so it relies on the dialog being the only application
    // announcing.
    const QString busName = reader->announcedFocus().keys().constFirst();
    const auto element = awaitOnMainLoop<std::optional<AccessibleElement>>(
        [&] { return reader->focusedElement(dialog.processID(), 0.3); });
    // Both layers must hold: the main loop answered, and a focused element was found.
    ASSERT_TRUE(element && *element);
    EXPECT_EQ(**element, *announcedFor(busName));
    const auto reading = awaitOnMainLoop<AccessibleFieldReading>(
        [&] { return reader->readField(**element, AccessibilityReader::Role, 0.3); });
    ASSERT_TRUE(reading);
    // The GTK entry reads back with the role "text".
    EXPECT_EQ(reading->role, QStringLiteral("text"));
}
