/*
 * Tracks sleep, wake, session activation, unlock and screen-lock state on a Linux desktop from
 * logind on the system bus and the screensaver on the session bus. The constructor subscribes to
 * the signals, starts tracking each well-known name's owner, takes a delay inhibitor and looks up
 * this process's session, all with asynchronous calls whose watchers are children of the object.
 * Each slot first checks the sender against the tracked owner, updates the cached flags behind
 * isLocked, then calls every observer through post. A sleep creates a SleepRound that observers
 * may hold; the inhibitor is released when the last hold goes, and taken again on wake.
 */
#include "Platform/linux/LogindSessionEvents.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QVariantMap>

namespace {

const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

const Logger& log()
{
    static const Logger logger(QStringLiteral("wake"));
    return logger;
}

} // namespace

// One sleep being prepared: the inhibitor goes when the last hold on it does.
struct LogindSessionEvents::SleepRound {
    // Expires once the destructor resets m_self, so a hold that outlives the events object
    // releases nothing and never touches freed memory.
    std::weak_ptr<LogindSessionEvents*> owner;
    ~SleepRound()
    {
        if (const auto alive = owner.lock())
            (*alive)->releaseInhibitor();
    }
};

// Until GetNameOwner answers, each tracked owner is empty, so isFrom drops every signal from that
// bus.
LogindSessionEvents::LogindSessionEvents(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent)
    : QObject(parent)
    , m_system(std::move(systemBus))
    , m_session(std::move(sessionBus))
{
    if (m_system.isConnected()) {
        trackOwner(m_system, loginService(), m_loginOwner);
        // Subscribed without a sender: Qt would look the owner up with a blocking call. The
        // owner is tracked asynchronously instead and every signal is checked against it.
        m_system.connect(QString(), kLoginPath, kManagerInterface, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(QDBusMessage)));
        // Taken at once so the very first sleep already waits for the willSleep handlers.
        takeInhibitor();
        findSession();
    } else {
        log().notice(QStringLiteral("session_events_no_system_bus"));
    }
    if (m_session.isConnected()) {
        trackOwner(m_session, screenSaverService(), m_screenSaverOwner);
        // Desktops publish the screensaver under different paths; the sender check is what counts.
        m_session.connect(QString(), QString(), kScreenSaverInterface, QStringLiteral("ActiveChanged"), this,
                          SLOT(onScreenSaverActiveChanged(QDBusMessage)));
        readScreenSaverState();
    }
}

LogindSessionEvents::~LogindSessionEvents()
{
    // Expires every SleepRound's weak owner before the members go, so later destruction of a round
    // does not call into this object.
    m_self.reset();
}

// A late GetNameOwner answer does not overwrite a newer owner. For example, if the watcher reports
// a new owner first, owner is already non-empty when the answer arrives and the answer is ignored.
// If the name loses its owner, newOwner is empty, and signals from that bus are rejected until a
// new owner appears. The lambdas refer to the member through owner; the watchers are children of
// this object, so they go with it.
void LogindSessionEvents::trackOwner(QDBusConnection& bus, const QString& service, QString& owner)
{
    auto* watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [&owner](const QString&, const QString&, const QString& newOwner) { owner = newOwner; });
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetNameOwner"));
    ask << service;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [&owner](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<QString> reply = *call;
        // An owner change seen meanwhile is newer than this answer.
        if (!reply.isError() && owner.isEmpty())
            owner = reply.value();
        call->deleteLater();
    });
}

// An unknown owner rejects every message, so nothing is accepted before the owner is known.
bool LogindSessionEvents::isFrom(const QDBusMessage& message, const QString& owner)
{
    return !owner.isEmpty() && message.service() == owner;
}

SessionEvents::ObserverID LogindSessionEvents::addObserver(Handler handler)
{
    // The first id is 1; each id is one higher than the last, so a removed id is not handed out
    // again.
    const ObserverID id = ++m_lastID;
    m_handlers.insert(id, std::move(handler));
    return id;
}

void LogindSessionEvents::removeObserver(ObserverID id)
{
    m_handlers.remove(id);
}

SessionEvents::SleepHold LogindSessionEvents::holdSleep()
{
    // The same round is handed to every caller while a sleep is being prepared, so the inhibitor
    // stays until all of them let go.
    if (std::shared_ptr<SleepRound> round = m_round.lock())
        return round;
    return std::make_shared<int>(0); // not preparing a sleep: holds nothing back
}

void LogindSessionEvents::post(Kind kind)
{
    // Keys and handler are copied so a handler can add or remove observers, itself included, while
    // post runs. The lookup skips any id removed by an earlier handler in this same loop.
    const QList<ObserverID> ids = m_handlers.keys();
    for (ObserverID id : ids) {
        const auto it = m_handlers.constFind(id);
        if (it == m_handlers.constEnd())
            continue;
        const Handler handler = it.value();
        handler(kind);
    }
}

void LogindSessionEvents::takeInhibitor()
{
    // Prevents a second request while one is pending or an inhibitor is held.
    if (m_inhibitor.isValid() || m_inhibitorRequested)
        return;
    m_inhibitorRequested = true;
    QDBusMessage call = QDBusMessage::createMethodCall(loginService(), kLoginPath, kManagerInterface,
                                                       QStringLiteral("Inhibit"));
    // The arguments are logind's Inhibit fields in order: what, who, why and mode; "delay" lets
    // logind wait for the lock before sleeping rather than refusing the sleep.
    call << QStringLiteral("sleep") << QCoreApplication::applicationName()
         << QStringLiteral("Finish the dictation in progress") << QStringLiteral("delay");
    auto* pending = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* watcher) {
        // Cleared before the error check, so after a refusal the next wake can ask again.
        m_inhibitorRequested = false;
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        watcher->deleteLater();
        if (reply.isError()) {
            log().notice(QStringLiteral("sleep_inhibitor_refused"), { { QStringLiteral("error"), reply.error().name() } });
            return;
        }
        // Asleep already: the lock would only delay the next sleep, so it is not kept.
        if (!m_asleep)
            m_inhibitor = reply.value();
    });
}

void LogindSessionEvents::releaseInhibitor()
{
    // Closing our copy of the descriptor ends the inhibitor.
    m_inhibitor = QDBusUnixFileDescriptor();
}

void LogindSessionEvents::findSession()
{
    // Once the session is found, its PropertiesChanged and Unlock signals are subscribed first and
    // then its properties are read, so a change between the read and the subscription is not
    // missed.
    QDBusMessage call = QDBusMessage::createMethodCall(loginService(), kLoginPath, kManagerInterface,
                                                       QStringLiteral("GetSessionByPID"));
    call << quint32(QCoreApplication::applicationPid());
    auto* pending = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* watcher) {
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        watcher->deleteLater();
        if (reply.isError()) {
            log().notice(QStringLiteral("session_not_found"), { { QStringLiteral("error"), reply.error().name() } });
            return;
        }
        m_sessionPath = reply.value().path();
        m_system.connect(QString(), m_sessionPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                         SLOT(onSessionPropertiesChanged(QDBusMessage)));
        m_system.connect(QString(), m_sessionPath, kSessionInterface, QStringLiteral("Unlock"), this,
                         SLOT(onSessionUnlock(QDBusMessage)));
        readSessionState();
    });
}

void LogindSessionEvents::readSessionState()
{
    // On an error the flags keep their defaults, unlocked and active.
    QDBusMessage call = QDBusMessage::createMethodCall(loginService(), m_sessionPath, kPropertiesInterface,
                                                       QStringLiteral("GetAll"));
    call << kSessionInterface;
    auto* pending = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* watcher) {
        QDBusPendingReply<QVariantMap> reply = *watcher;
        watcher->deleteLater();
        if (!reply.isError())
            applySessionProperties(reply.value());
    });
}

void LogindSessionEvents::readScreenSaverState()
{
    // The read uses one fixed path, while ActiveChanged is accepted from any path of the owner.
    QDBusMessage call = QDBusMessage::createMethodCall(screenSaverService(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                       kScreenSaverInterface, QStringLiteral("GetActive"));
    auto* pending = new QDBusPendingCallWatcher(m_session.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* watcher) {
        QDBusPendingReply<bool> reply = *watcher;
        watcher->deleteLater();
        // Without a screensaver the screen counts as unlocked.
        if (!reply.isError())
            m_screenSaverActive = reply.value();
    });
}

// Only the keys present are applied, since PropertiesChanged carries just the changed ones. With
// LockedHint false and Active false, isLocked is still true.
void LogindSessionEvents::applySessionProperties(const QVariantMap& properties)
{
    const auto locked = properties.constFind(QStringLiteral("LockedHint"));
    if (locked != properties.constEnd())
        m_lockedHint = locked->toBool();
    const auto active = properties.constFind(QStringLiteral("Active"));
    if (active != properties.constEnd())
        m_sessionActive = active->toBool();
}

void LogindSessionEvents::onPrepareForSleep(const QDBusMessage& message)
{
    // The single argument is true when the system is about to sleep and false after it wakes.
    if (!isFrom(message, m_loginOwner) || message.arguments().size() != 1)
        return;
    const bool goingToSleep = message.arguments().constFirst().toBool();
    if (!goingToSleep) {
        m_asleep = false;
        post(Kind::didWake);
        takeInhibitor();
        return;
    }
    // Set before the round is made, so an inhibitor answer that arrives now is dropped.
    m_asleep = true;
    // The handlers may take holds on this round; the inhibitor goes with the last one.
    auto round = std::make_shared<SleepRound>();
    round->owner = m_self;
    m_round = round;
    post(Kind::willSleep);
}

void LogindSessionEvents::onSessionPropertiesChanged(const QDBusMessage& message)
{
    // The arguments are the interface name, the changed properties and the invalidated names. The
    // third one is not read.
    if (!isFrom(message, m_loginOwner) || message.arguments().size() < 2)
        return;
    if (message.arguments().at(0).toString() != kSessionInterface)
        return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(message.arguments().at(1));
    applySessionProperties(changed);
    // Posted whenever the changed set carries Active as true, even when it was already true.
    const auto active = changed.constFind(QStringLiteral("Active"));
    if (active != changed.constEnd() && active->toBool())
        post(Kind::sessionDidBecomeActive);
}

void LogindSessionEvents::onSessionUnlock(const QDBusMessage& message)
{
    if (isFrom(message, m_loginOwner))
        post(Kind::screenUnlocked);
}

void LogindSessionEvents::onScreenSaverActiveChanged(const QDBusMessage& message)
{
    // Only a report that the screensaver is no longer active posts an event; turning active only
    // updates the lock state.
    if (!isFrom(message, m_screenSaverOwner) || message.arguments().size() != 1)
        return;
    m_screenSaverActive = message.arguments().constFirst().toBool();
    if (!m_screenSaverActive)
        post(Kind::screensDidWake);
}
