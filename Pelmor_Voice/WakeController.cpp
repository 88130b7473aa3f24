/*
 * Runs the hands-free wake feature around a dictation engine. It tracks the ordinary application
 * the user last brought forward, and it brings a wake target or command application to the front
 * by link, launch or activation, then an accessibility field. Before each hands-free delivery it
 * refocuses the target field and either clears or appends to what the field holds. Callbacks given
 * to the engine and the workspace hold a weak pointer to a shared slot that points at this
 * controller, so once the destructor resets that slot, a late callback does nothing. Changes to
 * the targets file or to two settings keys emit wakeItemChanged.
 */
#include "Pelmor_Voice/WakeController.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "DictationEngine/HandsFreeEngine.h"
#include "Pelmor_Voice/WakeTargetsFile.h"
#include "Platform/AccessibilityReader.h"
#include "Platform/ApplicationLauncher.h"
#include "Platform/CancellableSleep.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/Scheduler.h"
#include "Platform/SyntheticKeyboard.h"

#include <QUrl>

#include <algorithm>

namespace {

const Logger& wakeLog()
{
    static const Logger logger(QStringLiteral("wake"));
    return logger;
}

bool isFilled(const std::optional<QString>& text)
{
    // A missing string and an empty one both count as unfilled.
    return text && !text->isEmpty();
}

// Leading white space and line breaks of `text`, in UTF-16 units.
qsizetype leadingBlank(const QString& text)
{
    // Counts up to the first non-space character; clearOrAppend uses it as the start of its
    // earlier text inside a field value. For example, "\n  Hi" gives 3.
    qsizetype count = 0;
    while (count < text.size() && text.at(count).isSpace())
        ++count;
    return count;
}

} // namespace

std::unique_ptr<WakeController> WakeController::make(DictationEngineProtocol& engine,
                                                     std::function<Collaborators(HandsFreeEngine&)> collaborators)
{
    // Only a hands-free engine can drive wake; any other engine gets no controller.
    auto* handsFree = dynamic_cast<HandsFreeEngine*>(&engine);
    if (!handsFree)
        return nullptr;
    Collaborators made = collaborators(*handsFree);
    // If the collaborators leave the state reader unset, the default one reads through the engine
    // reference passed in, so that engine must outlive the controller.
    if (!made.engineState)
        made.engineState = [&engine] { return engine.state(); };
    return std::make_unique<WakeController>(std::move(made));
}

WakeController::WakeController(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_c(std::move(collaborators))
    , m_targetsFile(std::make_unique<WakeTargetsFile>(m_c.targetsPath))
    , m_audioTap(std::make_shared<AudioTap>())
    , m_self(std::make_shared<WakeController*>(this))
{
    // Changes to the targets file are passed straight on, since the targets decide whether the
    // menu item shows and what its title is.
    connect(m_targetsFile.get(), &WakeTargetsFile::changed, this, &WakeController::wakeItemChanged);
    connect(&m_c.defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == wakeDeveloperEnabledKey() || key == wakeEnabledKey())
            Q_EMIT wakeItemChanged();
    });

    // Seeds the visible application from whatever is in front at start, treated as a regular
    // activation, so a target can be known before the user's first switch.
    if (const std::optional<RunningApplication> front = m_c.workspace.frontmostApplication())
        noteActivation(ApplicationActivation { *front, true });
    // Each callback captures only this weak pointer; the destructor resets the shared slot first,
    // so a callback that arrives during or after teardown finds it expired.
    std::weak_ptr<WakeController*> weak = m_self;
    m_c.workspace.setActivationHandler([weak](const ApplicationActivation& activation) {
        if (const auto self = weak.lock())
            (*self)->noteActivation(activation);
    });
    installAudioHook();
    m_c.engine.setOnHandsFreeInserted([weak](const std::optional<QString>& bundleID, const QString& text) {
        if (const auto self = weak.lock())
            (*self)->noteInserted(bundleID, text);
    });
    // Once the controller is gone, the delivery goes ahead with the default delay instead of
    // failing.
    m_c.engine.setPrepareHandsFreeDelivery([weak](std::optional<QString> bundleID) -> QCoro::Task<double> {
        const auto self = weak.lock();
        if (!self)
            co_return defaultDeliveryDelay;
        const double delay = co_await (*self)->prepareDelivery(std::move(bundleID));
        co_return delay;
    });
}

WakeController::~WakeController()
{
    // Reset before unhooking so that any callback still running or queued sees an expired
    // controller.
    m_self.reset();
    m_c.engine.setOnHandsFreeAudio({});
    stopRecognition();
    m_c.workspace.setActivationHandler({});
    m_c.engine.setOnHandsFreeInserted({});
    m_c.engine.setPrepareHandsFreeDelivery({});
}

// ---- which application the user works in

void WakeController::noteActivation(const std::optional<ApplicationActivation>& activation)
{
    if (!activation)
        return;
    const RunningApplication& app = activation->application;
    // The controller's own process is recognised by process ID or by identifier; its activation
    // only records the time and never becomes the visible application.
    const bool ours = (m_c.ownProcessID > 0 && app.processID == m_c.ownProcessID)
        || (app.identifier && !m_c.ownIdentifier.isEmpty() && *app.identifier == m_c.ownIdentifier);
    if (ours) {
        m_ownActivation = m_c.scheduler.clock().uptime();
        return;
    }
    // Applications without an identifier, launchers and settings programs are ignored, so a
    // launcher used to switch never replaces the application the user works in.
    if (!app.identifier || app.identifier->isEmpty())
        return;
    if (isLauncherProcess(*app.identifier) || isSettingsProgram(*app.identifier))
        return;
    // Only a regular activation replaces the visible application; any other activation leaves it
    // as it was.
    if (activation->regular)
        m_visibleApp = app;
}

bool WakeController::isLauncherProcess(const QString& identifier)
{
    static const QStringList launchers {
        QStringLiteral("krunner"), QStringLiteral("org.kde.krunner"), QStringLiteral("rofi"), QStringLiteral("Rofi"),
        QStringLiteral("ulauncher"), QStringLiteral("Ulauncher"), QStringLiteral("xfce4-appfinder"),
        QStringLiteral("Xfce4-appfinder"), QStringLiteral("albert"), QStringLiteral("Albert"),
        QStringLiteral("synapse"), QStringLiteral("Synapse"), QStringLiteral("dmenu"), QStringLiteral("wofi"),
        QStringLiteral("gmrun"), QStringLiteral("Gmrun"), QStringLiteral("mate-panel"), QStringLiteral("lxqt-runner"),
        QStringLiteral("io.ulauncher.Ulauncher"), QStringLiteral("org.albertlauncher.albert"),
    };
    // The match is exact and case-sensitive, which is why several names appear in two
    // capitalisations.
    return launchers.contains(identifier);
}

bool WakeController::isSettingsProgram(const QString& identifier)
{
    static const QStringList settings {
        QStringLiteral("gnome-control-center"), QStringLiteral("org.gnome.Settings"),
        QStringLiteral("Gnome-control-center"), QStringLiteral("systemsettings"), QStringLiteral("org.kde.systemsettings"),
        QStringLiteral("systemsettings5"), QStringLiteral("xfce4-settings-manager"),
        QStringLiteral("Xfce4-settings-manager"), QStringLiteral("cinnamon-settings"), QStringLiteral("mate-control-center"),
        QStringLiteral("lxqt-config"), QStringLiteral("budgie-control-center"),
    };
    return settings.contains(identifier);
}

// ---- bringing things forward

std::optional<RunningApplication> WakeController::runningApplication(const QString& bundleID)
{
    // Returns the first running application whose identifier equals bundleID, or nullopt when none
    // does.
    for (const RunningApplication& app : m_c.workspace.runningApplications()) {
        if (app.identifier == bundleID)
            return app;
    }
    return std::nullopt;
}

QCoro::Task<bool> WakeController::waitForFrontmost(QString bundleID, double timeoutSeconds)
{
    Scheduler& scheduler = m_c.scheduler;
    Workspace& workspace = m_c.workspace;
    // Polls every frontmostPollSeconds until the deadline. The check runs before each sleep, so an
    // application already in front returns true at once, and a timeout of zero or less returns
    // false without any check.
    const double deadline = scheduler.clock().uptime() + timeoutSeconds;
    while (scheduler.clock().uptime() < deadline) {
        const std::optional<RunningApplication> front = workspace.frontmostApplication();
        if (front && front->identifier == bundleID)
            co_return true;
        co_await sleepFor(scheduler, frontmostPollSeconds, CancellationToken());
    }
    co_return false;
}

QCoro::Task<bool> WakeController::activate(QString bundleID)
{
    const std::optional<RunningApplication> app = runningApplication(bundleID);
    if (!app)
        co_return false;
    // The result comes from waiting for the application to reach the front, not from the
    // activation request itself.
    m_c.workspace.activate(*app);
    const bool front = co_await waitForFrontmost(bundleID, activationTimeoutSeconds);
    co_return front;
}

QCoro::Task<bool> WakeController::openCommandApp(HandsFreeCommand command, QString bundleID)
{
    if (bundleID.isEmpty())
        co_return false;
    std::optional<QString> link;
    if (command.link) {
        // The stored list can be edited by hand: the link is checked again here.
        if (!HandsFreeCommand::isAllowedLink(command.link)) {
            wakeLog().notice(QStringLiteral("wake_link_refused"));
            co_return false;
        }
        link = command.link;
    }
    // A running application is brought forward; opening it again would start a second
    // copy of most Linux applications.
    if (!link && runningApplication(bundleID)) {
        const bool front = co_await activate(bundleID);
        co_return front;
    }
    // Reached for a link, or for an application that is not running yet; the launcher gets the
    // identifier together with the link, if there is one.
    const bool launched = co_await m_c.launcher.launch(bundleID, link);
    if (!launched)
        co_return false;
    // Window managers keep a newly started window from taking the focus when the launch
    // carried no user time: once its window is there, it is asked for like any other.
    Scheduler& scheduler = m_c.scheduler;
    const double deadline = scheduler.clock().uptime() + activationTimeoutSeconds;
    bool requested = false;
    while (scheduler.clock().uptime() < deadline) {
        const std::optional<RunningApplication> front = m_c.workspace.frontmostApplication();
        if (front && front->identifier == bundleID)
            co_return true;
        // Activation is requested once, as soon as a running copy shows up; until then each poll
        // only checks the front application.
        if (!requested) {
            if (const std::optional<RunningApplication> app = runningApplication(bundleID))
                requested = m_c.workspace.activate(*app);
        }
        co_await sleepFor(scheduler, frontmostPollSeconds, CancellationToken());
    }
    co_return false;
}

bool WakeController::isOpenableLink(const std::optional<QString>& link)
{
    if (!isFilled(link))
        return false;
    // StrictMode rejects malformed text, and text without a scheme, such as a bare path, does not
    // count as a link.
    const QUrl url(*link, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

QCoro::Task<bool> WakeController::activateTarget(WakeTarget target)
{
    // A target with a link is opened through it. The field lookup is skipped on this path, and a
    // short settle wait follows once the target is in front.
    if (isOpenableLink(target.openURL)) {
        co_await m_c.launcher.openLink(*target.openURL);
        if (const std::optional<RunningApplication> app = runningApplication(target.bundleID))
            m_c.workspace.activate(*app);
        if (!co_await waitForFrontmost(target.bundleID, activationTimeoutSeconds))
            co_return false;
        co_await sleepFor(m_c.scheduler, linkSettleSeconds, CancellationToken());
        co_return true;
    }
    // Without a link the target must already be running. If both role and description are set, its
    // field must also be found and focused for the call to succeed.
    const std::optional<RunningApplication> app = runningApplication(target.bundleID);
    if (!app)
        co_return false;
    m_c.workspace.activate(*app);
    if (!co_await waitForFrontmost(target.bundleID, activationTimeoutSeconds))
        co_return false;
    if (!isFilled(target.axFieldRole) || !isFilled(target.axFieldDescription))
        co_return true;
    const std::optional<AccessibleElement> field
        = co_await findElement(app->processID, *target.axFieldRole, *target.axFieldDescription);
    if (!field)
        co_return false;
    const bool focused = co_await m_c.accessibility.grabFocus(*field, accessibilityTimeoutSeconds);
    co_return focused;
}

QCoro::Task<std::optional<AccessibleElement>> WakeController::findElement(qint64 processID, QString role,
                                                                          QString description)
{
    std::optional<AccessibleElement> found
        = co_await m_c.accessibility.findElement(processID, role, description, accessibilityTimeoutSeconds);
    co_return found;
}

// ---- around each hands-free delivery

QCoro::Task<double> WakeController::prepareDelivery(std::optional<QString> bundleID)
{
    // Without a bundle or a running application, the engine gets the default delay and nothing is
    // refocused.
    if (!bundleID)
        co_return defaultDeliveryDelay;
    const std::optional<RunningApplication> app = runningApplication(*bundleID);
    if (!app)
        co_return defaultDeliveryDelay;
    double delay = defaultDeliveryDelay;
    // Copied, so a change to the current target while this coroutine waits does not affect this
    // delivery.
    const std::optional<WakeTarget> target = m_currentTarget;
    if (target && isOpenableLink(target->openURL)) {
        co_await m_c.launcher.openLink(*target->openURL);
        // Opening the link before the delivery sets the delay to linkDeliveryDelay.
        delay = linkDeliveryDelay;
    }
    // Activation happens on each delivery to a running application, whether or not a link was
    // opened.
    m_c.workspace.activate(*app);

    if (target && isFilled(target->axFieldRole) && isFilled(target->axFieldDescription)) {
        if (const std::optional<AccessibleElement> field
            = co_await findElement(app->processID, *target->axFieldRole, *target->axFieldDescription)) {
            // The focus result is not used; whether keys may be sent depends on the
            // front-application wait that follows.
            co_await m_c.accessibility.grabFocus(*field, accessibilityTimeoutSeconds);
            // Keys go to whatever window is in front: none are sent before ours is.
            if (co_await waitForFrontmost(*bundleID, refocusWaitSeconds))
                delay = co_await clearOrAppend(*bundleID, *field, delay);
        }
    }
    wakeLog().notice(QStringLiteral("wake_refocus"), { { QStringLiteral("target"), *bundleID } });
    co_return delay;
}

QCoro::Task<double> WakeController::clearOrAppend(QString bundleID, AccessibleElement field, double delay)
{
    AccessibilityReader& accessibility = m_c.accessibility;
    SyntheticKeyboard& keyboard = m_c.keyboard;
    const AccessibleFieldReading reading
        = co_await accessibility.readField(field, AccessibilityReader::Value, accessibilityTimeoutSeconds);
    // The untrimmed value is kept for the leading-blank offset; the trimmed text is what is
    // compared.
    const QString value = reading.value.value_or(QString());
    const QString text = value.trimmed();
    if (text.isEmpty())
        co_return delay;
    // Any text in the field makes the delay at least preparedDeliveryDelay, since keys or edits
    // are sent below.
    delay = std::max(delay, preparedDeliveryDelay);
    // The last text inserted for this application, empty when none was recorded.
    const QString stored = m_lastInserted.value(bundleID);

    // Our last insertion, whole or its beginning: nothing of the user's is there.
    if (!stored.isEmpty() && stored.startsWith(text)) {
        // Example: stored "Meet at noon" and field "Meet at". The field is a prefix of our text,
        // so select-all and delete empty it, and no prefix is set.
        co_await keyboard.sendEditingKey(SyntheticKeyboard::EditingKey::selectAll);
        co_await keyboard.sendEditingKey(SyntheticKeyboard::EditingKey::deleteBackward);
        wakeLog().notice(QStringLiteral("wake_cleared_own_leftover"));
        co_return delay;
    }
    // Our last insertion followed by the user's words: only our part goes.
    if (!stored.isEmpty() && text.startsWith(stored)) {
        // Example: stored "Hi" and field "  Hi there" give a range built from 2 leading blanks and
        // a stored length of 2, covering just "Hi".
        const AccessibleTextRange leftover { leadingBlank(value), stored.size() };
        if (co_await accessibility.deleteText(field, leftover, accessibilityTimeoutSeconds))
            wakeLog().notice(QStringLiteral("wake_cleared_own_leftover"), { { QStringLiteral("kept"), true } });
    }
    // What remains is the user's draft: append after it.
    co_await keyboard.sendEditingKey(SyntheticKeyboard::EditingKey::moveToEnd);
    // The space prefix keeps the next insertion from running into the user's last word; it is set
    // whether or not the deletion above succeeded.
    m_c.engine.setHandsFreeInsertPrefix(QStringLiteral(" "));
    wakeLog().notice(QStringLiteral("wake_append_after_user_draft"));
    co_return delay;
}

void WakeController::noteInserted(const std::optional<QString>& bundleID, const QString& text)
{
    // Only the latest text per application is kept; insertions with no bundle are not remembered.
    if (bundleID)
        m_lastInserted.insert(*bundleID, text);
}

// ---- wake targets and settings

QCoro::Task<std::optional<WakeTarget>> WakeController::lookupTarget(QString id)
{
    // Each lookup waits for a load of the targets file and then searches its targets for the id.
    const WakeTargetConfig::Reading reading = co_await m_targetsFile->load();
    co_return WakeTargetConfig::lookup(reading.targets, id);
}

bool WakeController::showsWakeItem() const
{
    // The item shows when the developer setting is on (off by default) or when the last reading of
    // the targets file has at least one target.
    return m_c.defaults.boolValue(wakeDeveloperEnabledKey(), false) || !m_targetsFile->reading().targets.isEmpty();
}

QString WakeController::menuTitle() const
{
    return WakeTargetConfig::menuTitle(m_targetsFile->reading());
}

bool WakeController::wakeEnabled(const Defaults& defaults)
{
    return defaults.boolValue(wakeEnabledKey(), false);
}

bool WakeController::wakeHints(const Defaults& defaults)
{
    // Hints default to on, while wake itself defaults to off.
    return defaults.boolValue(wakeHintsKey(), true);
}
