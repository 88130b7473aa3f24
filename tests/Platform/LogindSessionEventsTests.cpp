// Sleep, wake and unlock from logind and the screensaver, against stand-ins that own the
// well-known names on a private bus of the test's own, and an impostor that does not.
#include "Platform/linux/LogindSessionEvents.h"
#include "support/PrivateSessionBus.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The path StandInLogin hands back from GetSessionByPID; the events watch session signals on it,
// so tests emit Unlock and PropertiesChanged from this path.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

// logind's manager as far as the session events use it.
class StandInLogin final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // Counts Inhibit calls, so a test can see the inhibitor taken again after a wake.
    int inhibits = 0;

public Q_SLOTS:
    // Records what and mode, then answers with a descriptor for the read end of a fresh pipe; both
    // raw ends are closed here because the returned object keeps its own copy. If pipe fails an
    // empty descriptor goes back.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&, const QString& mode)
    {
        ++inhibits;
        lastWhat = what;
        lastMode = mode;
        int ends[2];
        if (pipe(ends) != 0)
            return {};
        QDBusUnixFileDescriptor handed(ends[0]); // duplicates
        ::close(ends[0]);
        ::close(ends[1]);
        return handed;
    }
    // Any pid maps to the one session path, so the events always find kSessionPath.
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(kSessionPath); }

public:
    QString lastWhat;
    QString lastMode;
};

// A private bus with three connections: service owns the logind and screensaver names and exports
// StandInLogin, impostor owns no names yet sends the same signals, and events is the one
// LogindSessionEvents listens on.
class LogindSessionEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateSessionBus::installed())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(bus.start()) << "the private bus came up";
        service = bus.connect(QStringLiteral("service"));
        impostor = bus.connect(QStringLiteral("impostor"));
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/login1"), &login, QDBusConnection::ExportAllSlots));
        // The names come from LogindSessionEvents itself, so service owns exactly the names the
        // events check signal senders against.
        ASSERT_TRUE(service.registerService(LogindSessionEvents::loginService()));
        ASSERT_TRUE(service.registerService(LogindSessionEvents::screenSaverService()));
        QDBusConnection events = bus.connect(QStringLiteral("events"));
        sessionEvents = std::make_unique<LogindSessionEvents>(events, events);
        // The observer records every kind in arrival order; on willSleep, if holdOnSleep is set,
        // it takes a SleepHold, which keeps the sleep inhibitor until that hold is reset.
        sessionEvents->addObserver([this](SessionEvents::Kind kind) {
            seen.append(kind);
            if (kind == SessionEvents::Kind::willSleep && holdOnSleep)
                hold = sessionEvents->holdSleep();
        });
        // Ready once the inhibitor is held, the session found and both owners known.
        ASSERT_TRUE(TestEnvironment::waitUntil([this] {
            // The tests that follow rely on this ready state: the owner checks and the lock state
            // need both owners and the session known first.
            return sessionEvents->holdsInhibitor() && sessionEvents->knowsSession() && sessionEvents->knowsOwners();
        }));
        drain(); // the session's match rules reach the bus
    }

    void TearDown() override
    {
        // The events are destroyed before the bus stops, so they are gone before the connection
        // they listen on goes away.
        sessionEvents.reset();
        bus.stop();
    }

    // Sends a bare signal from the given connection; the bus stamps it with that connection's
    // unique name as sender, which is what tells service from impostor.
    static void emitFrom(QDBusConnection& from, const QString& path, const QString& interface, const QString& name,
                         const QVariantList& arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(arguments);
        from.send(signal);
    }

    // PrepareForSleep with true announces the sleep and with false the wake.
    void sleep(QDBusConnection& from, bool start)
    {
        emitFrom(from, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                 QStringLiteral("PrepareForSleep"), { start });
    }

    // Lets the bus deliver whatever is under way.
    void drain() { TestEnvironment::waitUntil([] { return false; }, 300); }

    PrivateSessionBus bus;
    // Built with an empty name so the members exist before SetUp assigns the real connections.
    QDBusConnection service { QString() };
    QDBusConnection impostor { QString() };
    StandInLogin login;
    std::unique_ptr<LogindSessionEvents> sessionEvents;
    QList<SessionEvents::Kind> seen;
    bool holdOnSleep = false;
    // Holds the SleepHold the observer takes; resetting it is what lets the sleep proceed.
    SessionEvents::SleepHold hold;
};

} // namespace

TEST_F(LogindSessionEventsTest, TakesADelaySleepInhibitorWhileAwake)
{
    // The inhibitor taken during setup asks for sleep in delay mode.
    EXPECT_EQ(login.lastWhat, QStringLiteral("sleep"));
    EXPECT_EQ(login.lastMode, QStringLiteral("delay"));
}

TEST_F(LogindSessionEventsTest, SleepWaitsForTheHoldsAndTheWakeTakesTheInhibitorAgain)
{
    holdOnSleep = true;
    sleep(service, true);
    ASSERT_TRUE(TestEnvironment::waitUntil([this] { return seen.contains(SessionEvents::Kind::willSleep); }));
    // While the observer's hold lives the inhibitor stays held; resetting it releases the
    // inhibitor at once, as the next expectation checks without waiting.
    EXPECT_TRUE(sessionEvents->holdsInhibitor()); // a handler still holds the sleep back
    hold.reset();
    EXPECT_FALSE(sessionEvents->holdsInhibitor());

    sleep(service, false);
    ASSERT_TRUE(TestEnvironment::waitUntil([this] { return seen.contains(SessionEvents::Kind::didWake); }));
    EXPECT_TRUE(TestEnvironment::waitUntil([this] { return sessionEvents->holdsInhibitor(); }));
    // Two Inhibit calls in all: one at setup and one after the wake.
    EXPECT_EQ(login.inhibits, 2);
}

TEST_F(LogindSessionEventsTest, SessionAndScreensaverSignalsArriveAsTheirKinds)
{
    // Three signals from three sources: Unlock on the session, Active turning true through
    // PropertiesChanged, and the screensaver turning off; each maps to its own kind, in send
    // order.
    emitFrom(service, kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"), {});
    QVariantMap changed { { QStringLiteral("Active"), true } };
    emitFrom(service, kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("PropertiesChanged"),
             { QStringLiteral("org.freedesktop.login1.Session"), changed, QStringList() });
    emitFrom(service, QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
             QStringLiteral("ActiveChanged"), { false });
    ASSERT_TRUE(TestEnvironment::waitUntil([this] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (QList<SessionEvents::Kind> { SessionEvents::Kind::screenUnlocked,
                                                  SessionEvents::Kind::sessionDidBecomeActive,
                                                  SessionEvents::Kind::screensDidWake }));
}

TEST_F(LogindSessionEventsTest, TheLockStateFollowsTheSessionAndTheScreensaverOwnersOnly)
{
    // Before any lock signal the state is unknown, which isLocked reports as false.
    EXPECT_FALSE(sessionEvents->isLocked()) << "unknown counts as unlocked";
    const auto sessionChange = [this](QDBusConnection& from, const QVariantMap& changed) {
        emitFrom(from, kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                 { QStringLiteral("org.freedesktop.login1.Session"), changed, QStringList() });
    };
    const auto screenSaver = [this](QDBusConnection& from, bool active) {
        emitFrom(from, QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
                 QStringLiteral("ActiveChanged"), { active });
    };
    // An impostor cannot lock or unlock.
    sessionChange(impostor, { { QStringLiteral("LockedHint"), true } });
    // drain gives the impostor's signal time to arrive, so the unchanged state shows it was
    // ignored rather than still in flight.
    drain();
    EXPECT_FALSE(sessionEvents->isLocked());

    sessionChange(service, { { QStringLiteral("LockedHint"), true } });
    ASSERT_TRUE(TestEnvironment::waitUntil([this] { return sessionEvents->isLocked(); }));
    // Unlocking is guarded the same way: the impostor's false leaves the lock set.
    sessionChange(impostor, { { QStringLiteral("LockedHint"), false } });
    drain();
    EXPECT_TRUE(sessionEvents->isLocked());
    sessionChange(service, { { QStringLiteral("LockedHint"), false } });
    ASSERT_TRUE(TestEnvironment::waitUntil([this] { return !sessionEvents->isLocked(); }));

    // Another session in front, and the screensaver running, count as locked too.
    sessionChange(service, { { QStringLiteral("Active"), false } });
    // Active turning false counts as locked even though LockedHint is false.
    ASSERT_TRUE(TestEnvironment::waitUntil([this] { return sessionEvents->isLocked(); }));
    sessionChange(service, { { QStringLiteral("Active"), true } });
    ASSERT_TRUE(TestEnvironment::waitUntil([this] { return !sessionEvents->isLocked(); }));
    screenSaver(service, true);
    // An active screensaver counts as locked too, and turning it off unlocks again.
    ASSERT_TRUE(TestEnvironment::waitUntil([this] { return sessionEvents->isLocked(); }));
    screenSaver(service, false);
    ASSERT_TRUE(TestEnvironment::waitUntil([this] { return !sessionEvents->isLocked(); }));
}

TEST_F(LogindSessionEventsTest, SignalsFromAnyoneButTheNamesOwnerAreIgnored)
{
    // The impostor sends every kind of signal, a wake first; none reaches the observer, and the
    // inhibitor stays held because the impostor's sleep does not start the sleep path.
    sleep(impostor, false);
    emitFrom(impostor, kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"), {});
    emitFrom(impostor, QStringLiteral("/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
             QStringLiteral("ActiveChanged"), { false });
    sleep(impostor, true);
    drain();
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_TRUE(sessionEvents->holdsInhibitor());
}

#include "LogindSessionEventsTests.moc"
