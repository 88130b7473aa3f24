// The wake controller's entry points: links of our scheme with the host "wake", and the
// public command flow that decides which application a hands-free turn dictates into.
#include "Pelmor_Voice/WakeController.h"

#include "DictationEngine/HandsFreeEngine.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/WakeTargetsFile.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/TaskHandle.h"

#include <QUrl>

namespace {

const Logger& wakeLog()
{
    static const Logger logger(QStringLiteral("wake"));
    return logger;
}

// The host of `link` exactly as written: a parsed URL lower-cases it.
QString rawHost(const QString& link)
{
    const qsizetype separator = link.indexOf(QStringLiteral("://"));
    if (separator < 0)
        return QString();
    const qsizetype start = separator + 3;
    qsizetype end = start;
    // The authority ends at the first '/', '?' or '#', or at the end of the string.
    while (end < link.size() && link.at(end) != QLatin1Char('/') && link.at(end) != QLatin1Char('?')
           && link.at(end) != QLatin1Char('#'))
        ++end;
    QString authority = link.mid(start, end - start);
    // Everything up to the last '@' is user info and is dropped; the part after the first ':' is
    // the port and is cut off below.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        authority = authority.mid(at + 1);
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    return colon < 0 ? authority : authority.left(colon);
}

} // namespace

// Routes only links whose raw host is exactly "wake". A cursor wake link starts a public command
// with the link's phrase. A path starting with "command" starts the saved hands-free command with
// that id. Any other path is a developer target id, resolved on a spawned task. A locked session
// or a running benchmark drops the link after logging, with nothing reported to the bridge.
void WakeController::handleWakeURL(const QString& link)
{
    if (rawHost(link) != QStringLiteral("wake"))
        return;
    // Any local program or web page can open a link: the microphone starts only for
    // the user at the unlocked, active session.
    if (sessionLocked()) {
        wakeLog().notice(QStringLiteral("wake_ignored_locked"));
        return;
    }
    // The end-phrase benchmark owns the recognition state while it runs.
    if (m_benchmarkRunning) {
        wakeLog().notice(QStringLiteral("wake_ignored_benchmark"));
        return;
    }
    // Taken before any routing, so the wake_focus and wake_begin_ms logs measure from the moment
    // the link arrived.
    const double receivedAt = now();
    const QUrl url(link);
    if (HandsFreeCursorBridge::isCursorWakeURL(url)) {
        startPublicCommand(QStringLiteral("url"), std::nullopt, HandsFreeCursorBridge::cursorPhrase(url));
        return;
    }
    const QStringList components = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The path's first component after the root: "/command" alone is a command link too.
    if (!components.isEmpty() && components.at(0) == QStringLiteral("command")) {
        // A command link with an id that cannot be read, or that matches no saved command, is
        // ignored without any bridge message.
        const std::optional<QUuid> id = HandsFreeCommand::commandID(link);
        if (!id)
            return;
        for (const HandsFreeCommand& command : HandsFreeCommand::load(m_c.defaults)) {
            if (command.id == *id) {
                startPublicCommand(QStringLiteral("command"), command, std::nullopt);
                return;
            }
        }
        return;
    }
    // The last path component is the target id: "/a/b" gives "b", and an empty path gives an empty
    // id.
    const QString id = components.isEmpty() ? QString() : components.constLast();
    // The task holds only a weak reference, so if the controller is destroyed before the task
    // runs, the task returns without routing.
    std::weak_ptr<WakeController*> weak = m_self;
    TaskHandle<void>::spawn(m_c.scheduler, [weak, id, receivedAt](CancellationToken) -> QCoro::Task<void> {
        const auto self = weak.lock();
        if (!self)
            co_return;
        QCoro::Task<void> route = (*self)->routeDeveloperTarget(id, receivedAt);
        co_await route;
    });
}

QCoro::Task<void> WakeController::routeDeveloperTarget(QString id, double receivedAt)
{
    std::weak_ptr<WakeController*> weak = m_self;
    // When the developer switch is off, a targets file with at least one target still lets routing
    // go on. The general wake setting below must be on in either case.
    if (!m_c.defaults.boolValue(wakeDeveloperEnabledKey(), false)) {
        const WakeTargetConfig::Reading reading = co_await m_targetsFile->load();
        // Checked again after each await, because the controller may have been destroyed while the
        // task was suspended.
        if (!weak.lock())
            co_return;
        if (reading.targets.isEmpty()) {
            wakeLog().info(QStringLiteral("wake_ignored_disabled"));
            co_return;
        }
    }
    if (!wakeEnabled(m_c.defaults)) {
        wakeLog().info(QStringLiteral("wake_ignored_disabled"));
        co_return;
    }
    const std::optional<WakeTarget> target = co_await lookupTarget(id);
    if (!weak.lock())
        co_return;
    if (!target) {
        wakeLog().info(QStringLiteral("wake_ignored_unknown_target"));
        co_return;
    }
    co_await beginWakeSession(*target, receivedAt);
}

bool WakeController::isRunning(const RunningApplication& app)
{
    // Matches on process ID only, so an application relaunched under a new process ID counts as
    // not running.
    for (const RunningApplication& running : m_c.workspace.runningApplications()) {
        if (running.processID == app.processID)
            return true;
    }
    return false;
}

bool WakeController::sessionLocked() const
{
    // When no lock callback is provided, the session counts as unlocked.
    return m_c.sessionLocked && m_c.sessionLocked();
}

bool WakeController::shouldUseVisibleApp(const std::optional<QString>& frontmostBundleID, bool recentOwnActivation,
                                         bool settingsTest) const
{
    // Cases: a settings test gives false; a launcher in front gives true; nothing in front gives
    // false; our own app in front gives true only if we activated ourselves recently; any other
    // app in front gives false.
    if (settingsTest)
        return false;
    if (frontmostBundleID && isLauncherProcess(*frontmostBundleID))
        return true;
    if (!frontmostBundleID)
        return false;
    if (*frontmostBundleID == m_c.ownIdentifier)
        return recentOwnActivation;
    return false;
}

void WakeController::startPublicCommand(const QString& source, const std::optional<HandsFreeCommand>& command,
                                        const std::optional<QString>& phrase)
{
    // Checks run in order: lock (log only), busy flags, retrigger of a listening turn, then engine
    // state. Every refusal except the lock is shown through the bridge.
    if (sessionLocked()) {
        wakeLog().notice(QStringLiteral("wake_ignored_locked"));
        return;
    }
    if (!canStartPublicCommand() || m_publicFocusPending || m_benchmarkRunning) {
        bridgeFailure(QStringLiteral("handsfree.test.errorBusy"));
        return;
    }
    // A second trigger while a hands-free turn listens ends it and starts nothing.
    if (m_c.engine.isHandsFreeListening()) {
        finish(false, QStringLiteral("retrigger"));
        return;
    }
    const EngineState state = engineState();
    if (state.is<EngineState::Preparing>() || state.is<EngineState::Listening>()
        || state.is<EngineState::Processing>()) {
        bridgeFailure(QStringLiteral("handsfree.test.errorBusy"));
        return;
    }
    const bool settingsTest = source == QStringLiteral("settings_test");
    // A settings test ignores any command's app, so it always dictates into our own window.
    const std::optional<QString> commandApp = settingsTest || !command ? std::nullopt : command->bundleID;
    // m_ownActivation holds an uptime. Example: activation at 100.0 and now 101.5 gives 1.5
    // seconds, which is recent only if below recentOwnActivationSeconds.
    const bool recentOwnActivation = m_ownActivation && now() - *m_ownActivation < recentOwnActivationSeconds;
    const std::optional<RunningApplication> front = m_c.workspace.frontmostApplication();
    const std::optional<QString> frontID = front ? front->identifier : std::nullopt;
    const bool useVisible = shouldUseVisibleApp(frontID, recentOwnActivation, settingsTest);
    const std::optional<RunningApplication> focusApp = useVisible ? m_visibleApp : std::nullopt;

    std::optional<QString> endWord;
    // A command with a blank end word gets no end word at all. The default end word from settings
    // is used only when there is no command.
    if (command)
        endWord = command->endWord.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(command->endWord);
    else
        endWord = HandsFreeCommand::defaultEndWord(m_c.defaults);
    std::optional<QString> cursorPhrase = phrase;
    // A command replaces the link's phrase even when its own wake phrase is blank, and then the
    // phrase is cleared.
    if (command)
        cursorPhrase = command->wakePhrase.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(command->wakePhrase);

    if ((commandApp && !commandApp->isEmpty()) || focusApp) {
        // Further public commands are refused as busy until focusAndStart clears this flag at its
        // end.
        m_publicFocusPending = true;
        std::weak_ptr<WakeController*> weak = m_self;
        TaskHandle<void>::spawn(m_c.scheduler, [weak, source, command, commandApp, focusApp, cursorPhrase,
                                                endWord](CancellationToken) -> QCoro::Task<void> {
            const auto self = weak.lock();
            if (!self)
                co_return;
            QCoro::Task<void> focus = (*self)->focusAndStart(source, command, commandApp, focusApp, cursorPhrase, endWord);
            co_await focus;
        });
        return;
    }
    // Reached with useVisible set only when no visible app was remembered, because a remembered
    // one would have taken the focus branch above.
    if (useVisible && frontID && isLauncherProcess(*frontID)) {
        // Started from a launcher, with no application of the user's recorded.
        bridgeFailure(QStringLiteral("handsfree.command.unavailable"));
        return;
    }
    std::optional<QString> expected;
    if (settingsTest) {
        // Our window as the desktop names it: without an installed desktop entry that is
        // its window class, not our identifier.
        const bool frontIsOurs = front && front->identifier && m_c.ownProcessID > 0 && front->processID == m_c.ownProcessID;
        // Falls back to our own identifier, or to "app" when that identifier is empty.
        expected = frontIsOurs ? front->identifier
                               : std::optional<QString>(m_c.ownIdentifier.isEmpty() ? QStringLiteral("app") : m_c.ownIdentifier);
    }
    // For sources other than a settings test, expected stays empty and startCursorSession uses the
    // frontmost app's identifier.
    startCursorSession(source, cursorPhrase, endWord, expected);
}

QCoro::Task<void> WakeController::focusAndStart(QString source, std::optional<HandsFreeCommand> command,
                                                std::optional<QString> commandApp,
                                                std::optional<RunningApplication> focusApp,
                                                std::optional<QString> phrase, std::optional<QString> endWord)
{
    std::weak_ptr<WakeController*> weak = m_self;
    bool success = false;
    std::optional<QString> expected;
    // Opens the command's app, or reactivates the remembered app, then waits for it to come to the
    // front. A remembered app with no identifier, or one no longer running, leaves success false,
    // and the bridge then reports unavailable.
    if (commandApp && !commandApp->isEmpty()) {
        success = co_await openCommandApp(command.value_or(HandsFreeCommand()), *commandApp);
        expected = commandApp;
    } else if (focusApp && focusApp->identifier && isRunning(*focusApp)) {
        m_c.workspace.activate(*focusApp);
        success = co_await waitForFrontmost(*focusApp->identifier, visibleAppFocusSeconds);
        expected = focusApp->identifier;
    }
    if (!weak.lock())
        co_return;
    // Busy, listening and lock are checked again, because any of them may have changed during the
    // awaits.
    if (success && canStartPublicCommand() && !m_c.engine.isHandsFreeListening() && !sessionLocked())
        startCursorSession(source, phrase, endWord, expected);
    else
        bridgeFailure(QStringLiteral("handsfree.command.unavailable"));
    // Cleared after either the start or the failure report, so the next public command is no
    // longer refused as busy.
    m_publicFocusPending = false;
}
