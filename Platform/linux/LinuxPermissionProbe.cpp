/*
 * Answers whether microphone capture, the accessibility bus, X input injection and system-audio
 * capture are available, using checks that run on Qt's global thread pool. The answers live in a
 * shared State guarded by its mutex. Each worker holds only a weak reference, so destroying the
 * probe drops late results instead of waiting for them. answer() blocks up to
 * firstAnswerTimeoutSeconds for the first result. After that it returns the cached value at once,
 * and starts a fresh check when the value is older than maxAgeSeconds.
 */
#include "Platform/linux/LinuxPermissionProbe.h"

#include "Platform/linux/PulseAudioInputDevice.h"
#include "Platform/linux/PulseConnection.h"
#include "Platform/linux/X11Connection.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QThreadPool>
#include <QUuid>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// One capability's cached result. value stays empty until the first check ends, at records when a
// check ended, and checking marks a check in flight so that a second one is not started.
struct Answer {
    std::optional<bool> value;
    SteadyTime at {};
    bool checking = false;
};

} // namespace

struct LinuxPermissionProbe::State {
    Targets targets;
    std::mutex lock;
    std::condition_variable changed;
    // Indexed by int(Kind), with one slot for each of the four capabilities.
    Answer answers[4];
};

LinuxPermissionProbe::LinuxPermissionProbe(Targets targets)
    : m_state(std::make_shared<State>())
{
    m_state->targets = std::move(targets);
    // Start every check now, so the first question rarely waits.
    std::lock_guard guard(m_state->lock);
    // startCheck writes the checking flag, so it is called with the lock held, here as in answer()
    // and requestAccessibility().
    for (Kind kind : { Kind::microphone, Kind::accessibility, Kind::input, Kind::systemAudio })
        startCheck(m_state, kind);
}

void LinuxPermissionProbe::startCheck(const std::shared_ptr<State>& owner, Kind kind)
{
    // The caller must hold owner->lock.
    owner->answers[int(kind)].checking = true;
    std::weak_ptr<State> weak = owner;
    QThreadPool::globalInstance()->start([weak, kind] {
        auto state = weak.lock();
        if (!state)
            return;
        // The targets are copied out so the check needs no state while it runs.
        const Targets targets = state->targets;
        state.reset(); // the probe may go away while the check waits for a server
        bool value = false;
        switch (kind) {
        case Kind::microphone:
            value = checkMicrophone(targets.pulseServer);
            break;
        case Kind::accessibility:
            value = checkAccessibility(targets.sessionBus);
            break;
        case Kind::input:
            value = checkInputMonitoring(targets.display);
            break;
        case Kind::systemAudio:
            value = checkSystemAudio(targets.pulseServer);
            break;
        }
        // If the probe was destroyed during the check, its result is dropped.
        state = weak.lock();
        if (!state)
            return;
        std::lock_guard guard(state->lock);
        Answer& answer = state->answers[int(kind)];
        answer.value = value;
        answer.at = std::chrono::steady_clock::now();
        answer.checking = false;
        // Wakes any answer() call that is waiting for a first value.
        state->changed.notify_all();
    });
}

LinuxPermissionProbe::~LinuxPermissionProbe() = default;

bool LinuxPermissionProbe::microphoneAuthorized()
{
    return answer(Kind::microphone);
}

bool LinuxPermissionProbe::accessibilityTrusted()
{
    return answer(Kind::accessibility);
}

bool LinuxPermissionProbe::inputMonitoringAvailable()
{
    return answer(Kind::input);
}

bool LinuxPermissionProbe::systemAudioAvailable()
{
    return answer(Kind::systemAudio);
}

bool LinuxPermissionProbe::answer(Kind kind)
{
    std::unique_lock guard(m_state->lock);
    Answer& answer = m_state->answers[int(kind)];
    if (!answer.value) {
        // On the first question, this waits until a worker stores a value or the timeout passes; a
        // check still running at that point reads as false.
        m_state->changed.wait_for(guard, std::chrono::duration<double>(firstAnswerTimeoutSeconds),
                                  [&answer] { return answer.value.has_value(); });
        return answer.value.value_or(false);
    }
    const auto age = std::chrono::steady_clock::now() - answer.at;
    // A value older than maxAgeSeconds is still returned now, while a new check refreshes it for
    // later questions. No new check starts while one is running.
    if (!answer.checking && age > std::chrono::duration<double>(maxAgeSeconds))
        startCheck(m_state, kind);
    return *answer.value;
}

void LinuxPermissionProbe::requestAccessibility()
{
    std::weak_ptr<State> weak = m_state;
    const QString sessionBus = m_state->targets.sessionBus;
    // Enabling makes a blocking D-Bus call, so it runs on the pool, then rechecks accessibility.
    QThreadPool::globalInstance()->start([weak, sessionBus] {
        enableAccessibility(accessibilityService(), sessionBus);
        if (auto state = weak.lock()) {
            std::lock_guard guard(state->lock);
            // Answers given meanwhile stay until this check ends.
            if (!state->answers[int(Kind::accessibility)].checking)
                startCheck(state, Kind::accessibility);
        }
    });
}

bool LinuxPermissionProbe::checkMicrophone(const QString& pulseServer)
{
    PulseAudioInputDevice device(pulseServer, QStringLiteral("Permission check"));
    // The microphone answer is whatever the PulseAudio input device reports for the server given
    // in the targets.
    return device.isAuthorized();
}

bool LinuxPermissionProbe::checkSystemAudio(const QString& pulseServer)
{
    PulseConnection connection(pulseServer, "pv-sysaudio-chk");
    bool available = false;
    {
        PulseConnection::Lock lock(connection);
        if (connection.ensureConnected(nullptr) != PulseConnection::Outcome::failed) {
            const std::optional<PulseConnection::ServerInfo> server = connection.serverInfo();
            // System audio counts as available only when the server has a default sink and that
            // sink has a monitor source to record from.
            if (server && !server->defaultSink.isEmpty()) {
                const std::optional<PulseConnection::DeviceInfo> sink = connection.sinkInfo(server->defaultSink);
                available = sink && !sink->monitorSource.isEmpty();
            }
        }
        connection.disconnect();
    }
    connection.stopLoop();
    return available;
}

namespace {

// The session bus, or the bus at `address` for as long as the object lives.
class SessionConnection {
public:
    // An empty address uses the shared session bus, which stays connected. Any other address gets
    // a private connection under a fresh uuid name, so checks on several pool threads never share
    // one, and the destructor disconnects it.
    explicit SessionConnection(const QString& address)
        : m_name(address.isEmpty() ? QString()
                                   : QStringLiteral("pv-session-") + QUuid::createUuid().toString(QUuid::Id128))
        , m_connection(address.isEmpty() ? QDBusConnection::sessionBus()
                                         : QDBusConnection::connectToBus(address, m_name))
    {
    }
    ~SessionConnection()
    {
        if (!m_name.isEmpty())
            QDBusConnection::disconnectFromBus(m_name);
    }
    QDBusConnection& bus() { return m_connection; }

private:
    QString m_name;
    QDBusConnection m_connection;
};

} // namespace

bool LinuxPermissionProbe::checkAccessibility(const QString& sessionBus)
{
    // Accessibility counts only when the accessibility bus both answers and is switched on.
    return checkAccessibilityBus(sessionBus) && checkAccessibilityEnabled(accessibilityService(), sessionBus);
}

bool LinuxPermissionProbe::checkAccessibilityBus(const QString& sessionBus)
{
    SessionConnection connection(sessionBus);
    QDBusConnection& session = connection.bus();
    if (!session.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // Blocks for up to 1500 ms, on the thread that runs the check.
    const QDBusReply<QString> address = session.call(call, QDBus::Block, 1500);
    if (!address.isValid() || address.value().isEmpty())
        return false;
    // The address alone may be stale: the bus must accept a connection.
    const QString name = QStringLiteral("pv-a11y-check-") + QUuid::createUuid().toString(QUuid::Id128);
    bool answers = false;
    {
        // The connection object is scoped, so it is gone before disconnectFromBus drops the named
        // connection.
        QDBusConnection bus = QDBusConnection::connectToBus(address.value(), name);
        answers = bus.isConnected();
    }
    QDBusConnection::disconnectFromBus(name);
    return answers;
}

bool LinuxPermissionProbe::checkInputMonitoring(const QByteArray& display)
{
    const auto connection = X11Connection::open(display);
    if (!connection)
        return false;
    Display* x = connection->display();
    int opcode = 0;
    int event = 0;
    int error = 0;
    // Passed in as the version asked for, 2.2; XIQueryVersion writes back the version the server
    // supports. A server at 2.1 fails the check.
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(x, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(x, &major, &minor) != Success
        || major < 2 || (major == 2 && minor < 2))
        return false;
    int xtestEvent = 0;
    int xtestError = 0;
    int xtestMajor = 0;
    int xtestMinor = 0;
    // XTest must also be present; its version is not checked.
    return XTestQueryExtension(x, &xtestEvent, &xtestError, &xtestMajor, &xtestMinor);
}

namespace {

// Builds Properties calls on the accessibility bus object of `service`; method is "Get" or "Set".
QDBusMessage statusPropertyCall(const QString& service, const QString& method)
{
    return QDBusMessage::createMethodCall(service, QStringLiteral("/org/a11y/bus"),
                                          QStringLiteral("org.freedesktop.DBus.Properties"), method);
}

} // namespace

bool LinuxPermissionProbe::checkAccessibilityEnabled(const QString& service, const QString& sessionBus)
{
    SessionConnection connection(sessionBus);
    QDBusConnection& session = connection.bus();
    if (!session.isConnected())
        return false;
    // Either status property being true is enough. An error reply or false moves on to the next
    // one, and if both fail the result is false.
    for (const QString& name : { QStringLiteral("IsEnabled"), QStringLiteral("ScreenReaderEnabled") }) {
        QDBusMessage call = statusPropertyCall(service, QStringLiteral("Get"));
        call << QStringLiteral("org.a11y.Status") << name;
        const QDBusReply<QDBusVariant> reply = session.call(call, QDBus::Block, 1500);
        if (reply.isValid() && reply.value().variant().toBool())
            return true;
    }
    return false;
}

bool LinuxPermissionProbe::enableAccessibility(const QString& service, const QString& sessionBus)
{
    SessionConnection connection(sessionBus);
    QDBusConnection& session = connection.bus();
    if (!session.isConnected())
        return false;
    QDBusMessage call = statusPropertyCall(service, QStringLiteral("Set"));
    // The value is wrapped in QDBusVariant so it goes out as the variant that Properties.Set
    // expects.
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
         << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = session.call(call, QDBus::Block, 1500);
    // True only for a method-return; an error reply, or no answer within 1500 ms, gives false.
    return reply.type() == QDBusMessage::ReplyMessage;
}
