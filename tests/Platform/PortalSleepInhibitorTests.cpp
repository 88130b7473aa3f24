// Idle-sleep holds through the desktop portal, else logind, against stand-ins that own the
// well-known names on a private bus of the test's own.
#include "Platform/linux/PortalSleepInhibitor.h"
#include "support/PrivateSessionBus.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The request path every Inhibit answer returns; StandInRequest is registered there so Close
// reaches it.
const QString kRequestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t");

class StandInRequest final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

public:
    // Counts Close calls, each one a release of a portal hold.
    int closes = 0;

public Q_SLOTS:
    void Close() { ++closes; }
};

class StandInPortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

public:
    int inhibits = 0;
    uint lastFlags = 0;
    QString lastReason;

public Q_SLOTS:
    // Records the flags and the reason option, and always answers with the same request path.
    QDBusObjectPath Inhibit(const QString&, uint flags, const QVariantMap& options)
    {
        ++inhibits;
        lastFlags = flags;
        lastReason = options.value(QStringLiteral("reason")).toString();
        return QDBusObjectPath(kRequestPath);
    }
};

// logind's manager: hands out the write end of a pipe and keeps the read end, so the test
// sees the hold let go when the read end reaches its end.
class StandInLogin final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~StandInLogin() override
    {
        if (readEnd >= 0)
            ::close(readEnd);
    }

    QStringList lastArguments;
    int readEnd = -1;

    // poll with a zero timeout checks without waiting; the read end becomes readable once data or
    // end-of-file is pending, and read returning 0 means end-of-file, that is, no write end is
    // open any more. Returns false while the caller still holds its write end.
    bool released() const
    {
        pollfd watched{readEnd, POLLIN, 0};
        if (::poll(&watched, 1, 0) <= 0)
            return false;
        char byte;
        return ::read(readEnd, &byte, 1) == 0;
    }

public Q_SLOTS:
    // Keeps the read end and hands out the write end; closing its own write end leaves the
    // caller's copy as the only one open, so released turns true exactly when the caller lets go.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        lastArguments = {what, who, why, mode};
        int ends[2];
        if (pipe(ends) != 0)
            return {};
        readEnd = ends[0];
        QDBusUnixFileDescriptor handed(ends[1]); // duplicates
        ::close(ends[1]);
        return handed;
    }
};

class PortalSleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateSessionBus::installed())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(bus.start()) << "the private bus came up";
        service = bus.connect(QStringLiteral("service"));
        // The inhibitor talks over client, a different connection from the one that owns the
        // names.
        client = bus.connect(QStringLiteral("client"));
    }

    void TearDown() override
    {
        inhibitor.reset();
        bus.stop();
    }

    // Registers the Inhibit object and the request object before claiming the portal name, so
    // calls sent to that name find both.
    void offerPortal()
    {
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerObject(kRequestPath, &request, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(PortalSleepInhibitor::portalService()));
    }

    void offerLogin()
    {
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/login1"), &login,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(PortalSleepInhibitor::loginService()));
    }

    PortalSleepInhibitor& make()
    {
        inhibitor = std::make_unique<PortalSleepInhibitor>(QStringLiteral("Pelmor Roduv"), client, client);
        return *inhibitor;
    }

    // Lets the bus deliver whatever is under way.
    static void drain() { TestEnvironment::waitUntil([] { return false; }, 300); }

    PrivateSessionBus bus;
    QDBusConnection service{QString()};
    QDBusConnection client{QString()};
    StandInPortal portal;
    StandInRequest request;
    StandInLogin login;
    std::unique_ptr<PortalSleepInhibitor> inhibitor;
};

TEST_F(PortalSleepInhibitorTest, ThePortalHoldsOffSuspendUntilTheRequestIsClosed)
{
    offerPortal();
    offerLogin();
    PortalSleepInhibitor& sleep = make();
    // begin returns a Release callback; the hold only counts as active once the service has
    // answered, hence the wait.
    const SleepInhibitor::Release release = sleep.begin(QStringLiteral("Transcribing saved meeting audio"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sleep.activeHolds() == 1; }));
    EXPECT_EQ(portal.inhibits, 1);
    // The flags value is pinned at 4 for this hold, and the reason option carries the text given
    // to begin.
    EXPECT_EQ(portal.lastFlags, 4u);
    EXPECT_EQ(portal.lastReason, QStringLiteral("Transcribing saved meeting audio"));
    // With the portal present logind is never asked, so its recorded arguments stay empty.
    EXPECT_TRUE(login.lastArguments.isEmpty());

    release();
    release(); // only the first call lets go
    // Close travels over the bus, so the test waits for it and then drains to catch any second
    // Close; exactly one shows the repeated call did nothing.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return request.closes > 0; }));
    drain();
    EXPECT_EQ(request.closes, 1);
    EXPECT_EQ(sleep.activeHolds(), 0);
}

TEST_F(PortalSleepInhibitorTest, WithoutAPortalLogindHoldsAnIdleInhibitorUntilItsDescriptorCloses)
{
    offerLogin();
    PortalSleepInhibitor& sleep = make();
    const SleepInhibitor::Release release = sleep.begin(QStringLiteral("Transcribing saved meeting audio"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sleep.activeHolds() == 1; }));
    // The fallback asks logind with what idle, the inhibitor's name as who, the reason as why, and
    // mode block.
    EXPECT_EQ(login.lastArguments, (QStringList{QStringLiteral("idle"), QStringLiteral("Pelmor Roduv"),
                                                QStringLiteral("Transcribing saved meeting audio"),
                                                QStringLiteral("block")}));
    // While the hold lives the inhibitor keeps its write end open, so the read end sees no
    // end-of-file.
    EXPECT_FALSE(login.released());

    release();
    // Checked straight after release with no wait, so letting go closes the descriptor
    // synchronously.
    EXPECT_TRUE(login.released());
    EXPECT_EQ(sleep.activeHolds(), 0);
}

TEST_F(PortalSleepInhibitorTest, AHoldLetGoBeforeItsAnswerIsLetGoWhenTheAnswerComes)
{
    offerPortal();
    PortalSleepInhibitor& sleep = make();
    // Released before the portal has answered; once the request path comes back the hold must
    // still be closed, giving exactly one Close and no active hold.
    sleep.begin(QStringLiteral("Transcribing saved meeting audio"))();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return request.closes == 1; }));
    EXPECT_EQ(sleep.activeHolds(), 0);
}

TEST_F(PortalSleepInhibitorTest, WithNeitherServiceTheWorkRunsWithoutAHold)
{
    // With no service registered begin still returns a Release, activeHolds stays 0, and calling
    // release is allowed and changes nothing.
    PortalSleepInhibitor& sleep = make();
    const SleepInhibitor::Release release = sleep.begin(QStringLiteral("Transcribing saved meeting audio"));
    drain();
    EXPECT_EQ(sleep.activeHolds(), 0);
    release();
    EXPECT_EQ(sleep.activeHolds(), 0);
}

} // namespace

#include "PortalSleepInhibitorTests.moc"
