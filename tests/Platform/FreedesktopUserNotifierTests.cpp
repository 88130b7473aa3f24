// Desktop notifications against a stand-in notification server registered on the test's
// session bus under a name of the test's own.
#include "Platform/linux/FreedesktopUserNotifier.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// Stands in for org.freedesktop.Notifications: records what it is asked and hands out ids.
class NotificationServerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One record per Notify call, kept in call order, so shown[1] is the second post.
    struct Shown {
        QString application;
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Shown> shown;
    QList<uint> closed;

public Q_SLOTS:
    uint Notify(const QString& application, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(icon);
        Q_UNUSED(timeout);
        shown.append({ application, replaces, summary, body, actions, hints });
        // New ids start at 41, because m_lastID starts at 40 and is incremented before use. A
        // nonzero replaces id is handed back unchanged; the tests rely on 41 for the first post.
        return replaces != 0 ? replaces : ++m_lastID;
    }
    // Only records the id and does not emit NotificationClosed; the tests emit that signal
    // themselves when they need it.
    void CloseNotification(uint id) { closed.append(id); }
    QStringList GetCapabilities() { return { QStringLiteral("actions"), QStringLiteral("body") }; }
    // QtDBus sends non-const reference parameters back as extra output arguments after the return
    // value.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("stand-in");
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    uint m_lastID = 40;
};

// The server object is exported on its own named connection, so it holds a bus name separate from
// the notifier's default session connection. The notifier is pointed at the server through
// serviceName.
class FreedesktopNotifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (scripts/test starts one)";
        ASSERT_TRUE(serverBus.isConnected());
        ASSERT_TRUE(serverBus.registerObject(FreedesktopUserNotifier::objectPath(), &server,
                                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        // The service name carries the process id, so test processes running at the same time do
        // not claim the same name.
        ASSERT_TRUE(serverBus.registerService(serviceName));
        notifier = std::make_unique<FreedesktopUserNotifier>(
            FreedesktopUserNotifier::Sender{ QStringLiteral("Pelmor Roduv"), QStringLiteral("ca.pelmorable.pelmor-voice") },
            QDBusConnection::sessionBus(), serviceName);
        // Each click is recorded as "identifier|action", so tests can compare one flat string
        // list.
        notifier->setResponseHandler([this](const QString& identifier, const QString& action) {
            responses.append(identifier + u'|' + action);
        });
    }
    void TearDown() override
    {
        // The notifier goes first, so it stops using the service before the service name is
        // released. The named connection is then closed, so the next test's connectToBus opens a
        // fresh one instead of reusing this one.
        notifier.reset();
        serverBus.unregisterService(serviceName);
        QDBusConnection::disconnectFromBus(QStringLiteral("pv-notification-server"));
    }
    bool post(const QString& identifier)
    {
        // QCoro::waitFor runs an event loop until the post coroutine finishes, so D-Bus replies
        // can arrive meanwhile.
        return QCoro::waitFor(notifier->post({ identifier, QStringLiteral("Pelmor Roduv 2.0 is available"),
                                               QStringLiteral("Click to update."), true }));
    }
    // Lets the bus deliver what is under way.
    void settle() { TestEnvironment::waitUntil([] { return false; }, 200); }

    QString serviceName = QStringLiteral("ca.pelmorable.test.notifications.p%1").arg(QCoreApplication::applicationPid());
    QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                             QStringLiteral("pv-notification-server"));
    NotificationServerStandIn server;
    std::unique_ptr<FreedesktopUserNotifier> notifier;
    QStringList responses;
};

} // namespace

TEST_F(FreedesktopNotifications, PostsWithADefaultActionAndRoutesItsClick)
{
    // Answers true here because a server owns the given name and returns capabilities.
    EXPECT_TRUE(QCoro::waitFor(notifier->isAuthorized()));
    ASSERT_TRUE(post(QStringLiteral("pelmor-voice-update-available")));
    ASSERT_EQ(server.shown.size(), 1);
    const NotificationServerStandIn::Shown& shown = server.shown.constFirst();
    EXPECT_EQ(shown.application, QStringLiteral("Pelmor Roduv"));
    EXPECT_EQ(shown.summary, QStringLiteral("Pelmor Roduv 2.0 is available"));
    EXPECT_EQ(shown.body, QStringLiteral("Click to update."));
    ASSERT_FALSE(shown.actions.isEmpty());
    EXPECT_EQ(shown.actions.constFirst(), QStringLiteral("default"));
    // The desktop-entry hint carries the second field of the Sender.
    EXPECT_EQ(shown.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("ca.pelmorable.pelmor-voice"));

    // 41 is the id the server gave the first post, so the notifier must map this click back to
    // that identifier.
    Q_EMIT server.ActionInvoked(41, QStringLiteral("default"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !responses.isEmpty(); }));
    EXPECT_EQ(responses, QStringList{ QStringLiteral("pelmor-voice-update-available|default") });
}

TEST_F(FreedesktopNotifications, ASecondPostReplacesTheShownOneAndRemoveClosesIt)
{
    ASSERT_TRUE(post(QStringLiteral("pelmor-voice-update-available")));
    ASSERT_TRUE(post(QStringLiteral("pelmor-voice-update-available")));
    ASSERT_EQ(server.shown.size(), 2);
    // Posting the same identifier again asks the server to replace id 41.
    EXPECT_EQ(server.shown[1].replaces, 41u);
    ASSERT_TRUE(post(QStringLiteral("pelmor-voice-meeting-ready.2026-12-16 10-00")));
    // The new identifier gets replaces 0, so the server hands out a fresh id, 42.
    EXPECT_EQ(server.shown[2].replaces, 0u) << "another identifier is another notification";

    notifier->remove(QStringLiteral("pelmor-voice-update-available"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !server.closed.isEmpty(); }));
    // remove closes by the id the server returned, not by the identifier.
    EXPECT_EQ(server.closed, QList<uint>{ 41u });
    notifier->remove(QStringLiteral("pelmor-voice-update-available"));
    settle();
    // The first remove forgot the identifier, so the second one sends nothing.
    EXPECT_EQ(server.closed.size(), 1) << "nothing left to withdraw";
}

TEST_F(FreedesktopNotifications, ClosingWithoutAClickCallsNothingAndForgetsTheNotification)
{
    ASSERT_TRUE(post(QStringLiteral("pelmor-voice-meeting-ready.room")));
    // Once the server reports the notification closed, the notifier drops its id, so neither the
    // later click nor the remove below reaches anyone.
    Q_EMIT server.NotificationClosed(41, 2);
    settle();
    Q_EMIT server.ActionInvoked(41, QStringLiteral("default"));
    settle();
    EXPECT_TRUE(responses.isEmpty());
    notifier->remove(QStringLiteral("pelmor-voice-meeting-ready.room"));
    settle();
    EXPECT_TRUE(server.closed.isEmpty()) << "a closed notification is not withdrawn again";
}

TEST_F(FreedesktopNotifications, OnlyTheServersOwnSignalsCount)
{
    ASSERT_TRUE(post(QStringLiteral("pelmor-voice-update-available")));
    // Another program on the session bus sends the same signal from its own name.
    QDBusConnection intruder
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("pv-notification-intruder"));
    // The same path, interface and member as the server's signal, sent from another connection and
    // so from another sender name.
    QDBusMessage fake = QDBusMessage::createSignal(FreedesktopUserNotifier::objectPath(),
                                                   FreedesktopUserNotifier::interfaceName(),
                                                   QStringLiteral("ActionInvoked"));
    fake << uint(41) << QStringLiteral("default");
    ASSERT_TRUE(intruder.send(fake));
    settle();
    // The notifier ignores signals that do not come from the server it posted to.
    EXPECT_TRUE(responses.isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("pv-notification-intruder"));
}

TEST(FreedesktopNotificationsWithoutServer, NothingIsPostedAndNothingFails)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (scripts/test starts one)";
    // A name no connection owns, built with the process id so it is unique per run.
    const QString nobody = QStringLiteral("ca.pelmorable.test.nobody.p%1").arg(QCoreApplication::applicationPid());
    FreedesktopUserNotifier notifier({ QStringLiteral("Pelmor Roduv"), {} }, QDBusConnection::sessionBus(), nobody);
    EXPECT_FALSE(QCoro::waitFor(notifier.isAuthorized()));
    // With no server, isAuthorized and post both answer false within waitFor instead of hanging.
    EXPECT_FALSE(QCoro::waitFor(notifier.post({ QStringLiteral("x"), QStringLiteral("t"), QStringLiteral("b"), true })));
    // Removing an identifier that was never posted must neither fail nor block.
    notifier.remove(QStringLiteral("x"));
}

#include "FreedesktopUserNotifierTests.moc"
