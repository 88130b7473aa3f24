/*
 * These tests check the Linux platform pieces behind the application. The autostart desktop entry
 * is written with private file permissions and a quoted Exec line, read back, and removed.
 * Termination signals become a Qt signal, and only one watcher may exist at a time. The D-Bus
 * single-instance class lets the first copy own a bus name, makes a later connection secondary,
 * and lets that connection hand URLs over. The backend URL override accepts only https addresses
 * or http on loopback.
 */
#include "Pelmor_Voice/BackendURLOverride.h"
#include "Platform/PrivateFiles.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/linux/DBusSingleInstance.h"
#include "Platform/linux/TerminationSignalWatcher.h"
#include "Platform/linux/XdgAutostartLoginItem.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

TEST(XdgAutostartLoginItem, RegistersAndUnregistersItsEntry)
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("config/autostart"));
    // The entry path is the folder, then the id, then ".desktop".
    XdgAutostartLoginItem item(QStringLiteral("ca.pelmorable.pelmor-voice"), QStringLiteral("Pelmor Roduv"),
                               QStringLiteral("/opt/Pelmor Roduv/bin/pelmor-voice"), folder);
    EXPECT_EQ(item.entryPath(), folder + QStringLiteral("/ca.pelmorable.pelmor-voice.desktop"));
    // Before any register call, the status is notRegistered.
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);

    item.registerItem();
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    // The read back is capped at 1 << 20 bytes, which is 1048576.
    const std::optional<QByteArray> text = PrivateFiles::read(item.entryPath(), 1 << 20);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->contains("[Desktop Entry]\n"));
    EXPECT_TRUE(text->contains("Type=Application\n"));
    // The program path holds a space, so the Exec value is wrapped in double quotes.
    EXPECT_TRUE(text->contains("Exec=\"/opt/Pelmor Roduv/bin/pelmor-voice\"\n"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(item.entryPath()).constData(), &info), 0);
    // Masked with 0777, the mode must be 0600: read and write for the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    item.unregisterItem();
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    // A second unregister, with the file already gone, must not throw.
    EXPECT_NO_THROW(item.unregisterItem()) << "removing a missing entry is no failure";

    // An entry the user switched off in the desktop's settings counts as not registered.
    for (const QByteArray& off : { QByteArray("Hidden=true"), QByteArray("X-GNOME-Autostart-enabled=false") }) {
        // The entry is overwritten with a disabling key. The status is read from the file's
        // content, so it turns notRegistered.
        ASSERT_TRUE(PrivateFiles::write(item.entryPath(), "[Desktop Entry]\nType=Application\n" + off + "\n"));
        EXPECT_EQ(item.status(), LoginItem::Status::notRegistered) << off.constData();
    }

    // A newline in the program path cannot be written into the Exec line, so registering throws
    // LoginItem::Error.
    XdgAutostartLoginItem broken(QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("/tmp/a\nb"), folder);
    EXPECT_THROW(broken.registerItem(), LoginItem::Error);
}

TEST(XdgAutostartLoginItem, ExecArgumentsAreQuotedForTheDesktopEntry)
{
    // A plain path stays as it is, and a space causes quoting. In the expected C++ literals each
    // pair of escaped backslashes is two real backslashes, so $ and " get a doubled backslash
    // inside the quotes. A % is doubled with no quotes.
    const std::pair<QString, QString> cases[] = {
        { "/usr/bin/pelmor-voice", "/usr/bin/pelmor-voice" },
        { "/home/a b/pv", "\"/home/a b/pv\"" },
        { "/home/a$b/pv", "\"/home/a\\\\$b/pv\"" },
        { "/home/100%/pv", "/home/100%%/pv" },
        { "/home/\"q\"/pv", "\"/home/\\\\\"q\\\\\"/pv\"" },
    };
    for (const auto& [argument, expected] : cases)
        EXPECT_EQ(XdgAutostartLoginItem::execArgument(argument), expected) << argument.toStdString();
}

TEST(TerminationSignalWatcher, TurnsSignalsIntoAMainThreadSignal)
{
    // The watcher is constructed on the test thread, where terminationRequested is expected to
    // arrive.
    TerminationSignalWatcher watcher;
    QList<int> received;
    QObject::connect(&watcher, &TerminationSignalWatcher::terminationRequested,
                     [&](int number) { received.append(number); });
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    // The raised signals arrive later rather than inside raise(), so the test waits up to 2000 ms
    // for both.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return received.size() == 2; }, 2000));
    // Both signals are reported, in the order they were raised.
    EXPECT_EQ(received, (QList<int> { SIGTERM, SIGHUP }));
    // A second watcher while the first one exists throws std::logic_error.
    EXPECT_THROW(TerminationSignalWatcher second, std::logic_error);
}

TEST(DBusSingleInstance, TheFirstCopyOwnsTheNameAndReceivesTheHandOver)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is nothing to claim, so the test is skipped rather than failed.
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    // The example shows the hyphen in the id becoming an underscore in the bus name.
    EXPECT_EQ(DBusSingleInstance::busNameFor(QStringLiteral("ca.pelmorable.pelmor-voice")),
              QStringLiteral("ca.pelmorable.pelmor_voice"));

    // A random suffix keeps concurrent test runs from colliding on the name. Id128 writes the UUID
    // as bare hex digits.
    const QString name = QStringLiteral("ca.pelmorable.test_") + QUuid::createUuid().toString(QUuid::Id128);
    FakeScheduler scheduler;
    DBusSingleInstance first(name, bus);
    // A second connection stands in for the later copy's process.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name + QStringLiteral("_2"));
    DBusSingleInstance second(name, other);
    QList<QStringList> activations;
    first.setActivationHandler([&](const QStringList& urls) { activations.append(urls); });

    // Each claim runs as a task on the fake scheduler, and the test waits up to 5000 ms for it to
    // finish.
    auto claimFirst = TaskHandle<SingleInstance::Claim>::spawn(
        scheduler, [&](CancellationToken) { return first.claim(); });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return claimFirst.isFinished(); }, 5000));
    // The first claim owns the name and is primary; the later one is secondary.
    EXPECT_EQ(claimFirst.finishedValue(), SingleInstance::Claim::primary);

    auto claimSecond = TaskHandle<SingleInstance::Claim>::spawn(
        scheduler, [&](CancellationToken) { return second.claim(); });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return claimSecond.isFinished(); }, 5000));
    EXPECT_EQ(claimSecond.finishedValue(), SingleInstance::Claim::secondary);

    // handOver returns true once the first instance's handler has received the URL list unchanged.
    auto handOver = TaskHandle<bool>::spawn(
        scheduler, [&](CancellationToken) { return second.handOver({ QStringLiteral("pelmorvoice://auth?x=1") }); });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return handOver.isFinished(); }, 5000));
    EXPECT_TRUE(handOver.finishedValue());
    EXPECT_EQ(activations, (QList<QStringList> { { "pelmorvoice://auth?x=1" } }));
    // The extra named connection is closed so that it does not outlive the test.
    QDBusConnection::disconnectFromBus(name + QStringLiteral("_2"));
}

TEST(BackendURLOverride, OnlySecureOrLoopbackAddressesAreTaken)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://api.example/v1", true },
        { "http://127.0.0.1:8080/v1", true },
        { "http://localhost:9/v1", true },
        { "http://[::1]:9/v1", true },
        { "http://api.example/v1", false },
        { "ftp://127.0.0.1/", false },
        { "/v1", false },
        { "", false },
        { "https://", false },
    };
    for (const auto& [text, accepted] : cases)
        EXPECT_EQ(BackendURLOverride::parse(QString::fromUtf8(text)).has_value(), accepted) << text;
}
