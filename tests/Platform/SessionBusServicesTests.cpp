// The session-bus services of the permission layer, each against a stand-in service
// registered on the test's own session bus under a name of the test's.
#include "LocalMeetingEngine/support/AwaitTask.h"
#include "Platform/linux/FreedesktopFileManager.h"
#include "Platform/linux/LinuxPermissionProbe.h"
#include "Platform/linux/XdgLauncherStore.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFuture>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

namespace {

// Stands in for a file manager.
class FileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Each ShowItems call appends its URI list here, in arrival order. Tests poll it because the
    // call comes in over the bus rather than synchronously.
    QList<QStringList> shown;

public Q_SLOTS:
    // ExportAllSlots exports slots by name, so this name and signature are what the code under
    // test must call. The startup id is ignored.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown.append(uris);
    }
};

// Stands in for the accessibility bus launcher's status properties.
class AccessibilityStatusStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ isEnabled WRITE setEnabled)
    Q_PROPERTY(bool ScreenReaderEnabled READ screenReaderEnabled WRITE setScreenReaderEnabled)
public:
    // Both properties are exported read-write through ExportAllProperties and start false, so a
    // check reports off until the test turns one on.
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool screenReaderEnabled() const { return m_screenReader; }
    void setScreenReaderEnabled(bool enabled) { m_screenReader = enabled; }

private:
    bool m_enabled = false;
    bool m_screenReader = false;
};

// A connection of the test's own with a well-known name, so the code under test calls
// across the bus.
class StandInService {
public:
    // connectToBus under its own connection name gives a bus connection separate from
    // QDBusConnection::sessionBus(), so calls made by the code under test travel across the bus.
    // The service name embeds the process id and the suffix, so concurrent test processes and
    // tests do not claim the same name.
    StandInService(const QString& suffix)
        : m_connectionName(QStringLiteral("pv-standin-") + suffix)
        , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
        , m_serviceName(QStringLiteral("ca.pelmorable.test.p%1.%2").arg(QCoreApplication::applicationPid()).arg(suffix))
    {
    }
    // Gives up the name while the connection is still open, then closes the connection, so the
    // next test can register afresh.
    ~StandInService()
    {
        m_connection.unregisterService(m_serviceName);
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    // Fails early when the connection is down. The object is registered before the name is
    // claimed, and a failed step stops the rest through short-circuiting.
    bool publish(const QString& path, QObject* object, QDBusConnection::RegisterOptions options)
    {
        return m_connection.isConnected() && m_connection.registerObject(path, object, options)
            && m_connection.registerService(m_serviceName);
    }
    const QString& name() const { return m_serviceName; }

private:
    QString m_connectionName;
    QDBusConnection m_connection;
    QString m_serviceName;
};

// The bus-backed tests skip rather than fail when no session bus is reachable.
bool haveSessionBus()
{
    return QDBusConnection::sessionBus().isConnected();
}

template<typename Call>
auto offMainThread(Call call)
{
    // The stand-in answers from this thread's loop, so blocking calls go elsewhere.
    QFuture future = QtConcurrent::run(call);
    TestEnvironment::waitUntil([&] { return future.isFinished(); }, 10000);
    return future.result();
}

} // namespace

TEST(FreedesktopFileManager, ShowsTheFileAsAnEncodedURIAndRefusesRelativePaths)
{
    // An absolute path becomes a file URL with the space percent-encoded as %20.
    EXPECT_EQ(FreedesktopFileManager::itemURIs(QStringLiteral("/opt/Pelmor Voice/pelmor-voice")),
              QStringList { QStringLiteral("file:///opt/Pelmor%20Voice/pelmor-voice") });
    // Relative and empty paths give an empty list, which is what makes revealFile refuse them
    // below.
    EXPECT_TRUE(FreedesktopFileManager::itemURIs(QStringLiteral("relative/file")).isEmpty());
    EXPECT_TRUE(FreedesktopFileManager::itemURIs(QString()).isEmpty());

    if (!haveSessionBus())
        GTEST_SKIP() << "no session bus (scripts/test starts one)";
    FileManagerStandIn standIn;
    StandInService service(QStringLiteral("fm"));
    ASSERT_TRUE(service.publish(QStringLiteral("/org/freedesktop/FileManager1"), &standIn,
                                QDBusConnection::ExportAllSlots));
    FreedesktopFileManager manager(service.name());
    EXPECT_TRUE(manager.revealFile(QStringLiteral("/usr/bin/pelmor-voice")));
    EXPECT_FALSE(manager.revealFile(QStringLiteral("not/absolute")));
    // The call arrives asynchronously, so the test waits for it before comparing.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !standIn.shown.isEmpty(); }));
    EXPECT_EQ(standIn.shown, QList<QStringList> { { QStringLiteral("file:///usr/bin/pelmor-voice") } });
}

TEST(XdgLauncherStore, RevealsALauncherThroughTheFileManager)
{
    if (!haveSessionBus())
        GTEST_SKIP() << "no session bus (scripts/test starts one)";
    FileManagerStandIn standIn;
    StandInService service(QStringLiteral("launchers"));
    ASSERT_TRUE(service.publish(QStringLiteral("/org/freedesktop/FileManager1"), &standIn,
                                QDBusConnection::ExportAllSlots));
    QTemporaryDir home;
    XdgLauncherStore store(QStringLiteral("ca.pelmorable.pelmor-voice"), QStringLiteral("/usr/bin/pelmor-voice"),
                           std::make_shared<FreedesktopFileManager>(service.name()), home.filePath(QStringLiteral("apps")));
    // awaitTask drives each coroutine to completion before the next step, so list() sees the
    // launcher that make() wrote.
    awaitTask(store.make({ QStringLiteral("command-a"), QStringLiteral("A"), { QStringLiteral("--start-dictation") } }));
    const QList<LauncherStore::Launcher> listed = awaitTask(store.list());
    ASSERT_EQ(listed.size(), 1);
    store.reveal(listed.constFirst());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !standIn.shown.isEmpty(); }));
    // The URI the file manager receives must equal the file URL of the listed launcher's path.
    EXPECT_EQ(standIn.shown, QList<QStringList> { { QUrl::fromLocalFile(listed.constFirst().path).toString() } });
}

TEST(LinuxPermissionProbe, AccessibilityIsOnWhenEnabledOrAScreenReaderIsAndTheRequestEnablesIt)
{
    if (!haveSessionBus())
        GTEST_SKIP() << "no session bus (scripts/test starts one)";
    AccessibilityStatusStandIn status;
    StandInService service(QStringLiteral("a11y"));
    ASSERT_TRUE(service.publish(QStringLiteral("/org/a11y/bus"), &status,
                                QDBusConnection::ExportAllProperties));
    const QString name = service.name();
    // With both properties false, accessibility reads as off.
    EXPECT_FALSE(offMainThread([name] { return LinuxPermissionProbe::checkAccessibilityEnabled(name); }));
    // A screen reader alone is enough for the check to report on.
    status.setScreenReaderEnabled(true);
    EXPECT_TRUE(offMainThread([name] { return LinuxPermissionProbe::checkAccessibilityEnabled(name); }));
    // The screen reader is switched off again, so the later true result can only come from
    // IsEnabled having been set by the request.
    status.setScreenReaderEnabled(false);
    EXPECT_TRUE(offMainThread([name] { return LinuxPermissionProbe::enableAccessibility(name); }));
    EXPECT_TRUE(status.isEnabled());
    EXPECT_TRUE(offMainThread([name] { return LinuxPermissionProbe::checkAccessibilityEnabled(name); }));
    // Nobody there: off, and the request reports it.
    const QString missing = name + QStringLiteral("missing");
    EXPECT_FALSE(offMainThread([missing] { return LinuxPermissionProbe::enableAccessibility(missing); }));
    EXPECT_FALSE(offMainThread([missing] { return LinuxPermissionProbe::checkAccessibilityEnabled(missing); }));
}

#include "SessionBusServicesTests.moc"
