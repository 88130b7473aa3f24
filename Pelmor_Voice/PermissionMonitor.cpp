/*
 * Holds the last permission state read from the probe and keeps it current. start polls refresh
 * every second and again when the application becomes active; refresh emits stateChanged only when
 * the read differs, then calls the granted callback for each permission that went from missing to
 * granted. request records the waiting time, opens the desktop's settings through the injected
 * opener and, for accessibility and input monitoring, shows the coach with a grant check bound to
 * this monitor. The static helpers map a permission and an XDG desktop name to a settings program,
 * its arguments and a help key.
 */
#include "Pelmor_Voice/PermissionMonitor.h"

#include "Pelmor_Voice/PermissionCoach.h"
#include "Platform/Clock.h"
#include "Platform/PermissionProbe.h"
#include "Platform/Scheduler.h"
#include "Platform/SettingsLauncher.h"

#include <QGuiApplication>
#include <QPointer>

QString permissionRawValue(Permission permission)
{
    switch (permission) {
    case Permission::microphone:
        return QStringLiteral("microphone");
    case Permission::accessibility:
        return QStringLiteral("accessibility");
    case Permission::inputMonitoring:
        return QStringLiteral("inputMonitoring");
    }
    // Reached only for a value outside the enum.
    return {};
}

std::optional<Permission> permissionFromRawValue(const QString& rawValue)
{
    // A linear search through allPermissions; a string matching no raw value gives nullopt.
    for (Permission permission : allPermissions()) {
        if (permissionRawValue(permission) == rawValue)
            return permission;
    }
    return std::nullopt;
}

const QList<Permission>& allPermissions()
{
    static const QList<Permission> all { Permission::microphone, Permission::accessibility,
                                         Permission::inputMonitoring };
    return all;
}

bool PermissionState::isGranted(Permission permission) const
{
    switch (permission) {
    case Permission::microphone:
        // notDetermined, restricted and denied all count as missing.
        return microphone == MicrophoneStatus::authorized;
    case Permission::accessibility:
        return accessibility;
    case Permission::inputMonitoring:
        return inputMonitoring;
    }
    return false;
}

bool PermissionState::allGranted(const QList<Permission>& permissions) const
{
    for (Permission permission : permissions) {
        if (!isGranted(permission))
            return false;
    }
    return true;
}

QList<Permission> PermissionState::requiredPermissions() const
{
    // Input monitoring comes last and only when needed, so firstMissingPermission reports the
    // microphone before accessibility. Example: microphone granted, accessibility not, gives
    // accessibility.
    QList<Permission> required { Permission::microphone, Permission::accessibility };
    if (inputMonitoringNeeded)
        required.append(Permission::inputMonitoring);
    return required;
}

std::optional<Permission> PermissionState::firstMissingPermission() const
{
    for (Permission permission : requiredPermissions()) {
        if (!isGranted(permission))
            return permission;
    }
    return std::nullopt;
}

PermissionMonitor::PermissionMonitor(PermissionProbe& probe, Scheduler& scheduler, SettingsOpener settingsOpener,
                                     PermissionCoach* coach, QObject* parent)
    : QObject(parent)
    , m_probe(probe)
    , m_scheduler(scheduler)
    , m_settingsOpener(std::move(settingsOpener))
    , m_coach(coach)
{
    // m_state is still default here, so readState carries over a false inputMonitoringNeeded.
    m_state = readState();
}

PermissionMonitor::~PermissionMonitor()
{
    stop();
}

PermissionState PermissionMonitor::readState() const
{
    PermissionState state;
    // The probe answers with a bool, so a read state is only ever authorized or denied, never
    // notDetermined or restricted.
    state.microphone = m_probe.microphoneAuthorized() ? MicrophoneStatus::authorized : MicrophoneStatus::denied;
    state.accessibility = m_probe.accessibilityTrusted();
    // Carried over from the current state: the probe does not report it.
    state.inputMonitoringNeeded = m_state.inputMonitoringNeeded;
    state.inputMonitoring = m_probe.inputMonitoringAvailable();
    return state;
}

void PermissionMonitor::setInputMonitoringNeeded()
{
    // Once set it stays set; the signal fires only on the first call.
    if (m_state.inputMonitoringNeeded)
        return;
    m_state.inputMonitoringNeeded = true;
    Q_EMIT stateChanged();
}

void PermissionMonitor::markWaiting(Permission permission)
{
    // Overwrites an earlier entry, so a repeat request restarts the waiting time.
    m_waitingSince[permission] = m_scheduler.clock().uptime();
}

void PermissionMonitor::start()
{
    // Stopping first lets start run twice without a second timer or a second connection.
    stop();
    // An immediate read, so the state is current before the first tick a second later.
    refresh();
    QPointer<PermissionMonitor> weak(this);
    m_timer = m_scheduler.every(pollIntervalSeconds, [weak] {
        if (weak)
            weak->refresh();
    });
    // A grant made in the settings shows at once when the user comes back.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The connection is kept so that stop can disconnect it.
        m_activationObserver = connect(application, &QGuiApplication::applicationStateChanged, this,
                                       [this](Qt::ApplicationState applicationState) {
                                           if (applicationState == Qt::ApplicationActive)
                                               refresh();
                                       });
    }
}

void PermissionMonitor::stop()
{
    if (m_timer)
        m_scheduler.cancel(*std::exchange(m_timer, std::nullopt));
    if (m_activationObserver)
        disconnect(std::exchange(m_activationObserver, {}));
}

void PermissionMonitor::refresh()
{
    const PermissionState old = m_state;
    PermissionState fresh = readState();
    // The flag is taken from the old state so the comparison ignores it; only the probe's answers
    // can make a change.
    fresh.inputMonitoringNeeded = old.inputMonitoringNeeded;
    if (fresh == old)
        return;
    m_state = fresh;
    Q_EMIT stateChanged();
    // Only arrivals are reported; a withdrawn grant is published and nothing more.
    QList<Permission> arrived;
    // Example: old has the microphone denied, fresh has it authorized and the rest unchanged, so
    // arrived holds only the microphone.
    for (Permission permission : allPermissions()) {
        if (!old.isGranted(permission) && fresh.isGranted(permission))
            arrived.append(permission);
    }
    // The callback may destroy this monitor; the QPointer is checked after each call and the loop
    // ends if it is gone, so no member is touched afterwards.
    QPointer<PermissionMonitor> alive(this);
    for (Permission permission : std::as_const(arrived)) {
        m_waitingSince.erase(permission);
        if (m_onGranted)
            m_onGranted(permission);
        if (!alive)
            return;
    }
}

void PermissionMonitor::request(Permission permission)
{
    // The waiting time is recorded before anything opens, for every permission.
    markWaiting(permission);
    switch (permission) {
    case Permission::microphone:
        // No dialog grants a microphone here: the sound settings are where a source is
        // chosen or unmuted. No coach for the microphone.
        if (m_settingsOpener)
            m_settingsOpener(Permission::microphone);
        return;
    case Permission::accessibility:
        // The probe's own accessibility request runs once per monitor; later requests only open
        // the settings and the coach.
        if (!m_accessibilityPrompted) {
            m_accessibilityPrompted = true;
            m_probe.requestAccessibility();
        }
        if (m_settingsOpener)
            m_settingsOpener(Permission::accessibility);
        showCoach(Permission::accessibility);
        return;
    case Permission::inputMonitoring:
        if (m_settingsOpener)
            m_settingsOpener(Permission::inputMonitoring);
        showCoach(Permission::inputMonitoring);
        return;
    }
}

void PermissionMonitor::openSettings(Permission permission)
{
    if (m_settingsOpener)
        m_settingsOpener(permission);
}

void PermissionMonitor::hideCoach()
{
    if (m_coach)
        m_coach->hide();
}

void PermissionMonitor::showCoach(Permission permission)
{
    if (!m_coach)
        return;
    QPointer<PermissionMonitor> weak(this);
    // The check reads the monitor's published state, which polling keeps current, and answers
    // false once the monitor is gone.
    m_coach->setIsGranted([weak](Permission asked) { return weak && weak->state().isGranted(asked); });
    // Clears any Fn-key probe so the coach decides from this grant check.
    m_coach->setFnFixed({});
    m_coach->show(permission);
}

SettingsLink PermissionMonitor::settingsLink(Permission permission, DesktopKind desktop)
{
    switch (permission) {
    case Permission::microphone:
        return soundInputSettingsLink(desktop);
    case Permission::accessibility:
        // GNOME and KDE open their accessibility panels; any other desktop gets only the help key.
        if (desktop == DesktopKind::gnome)
            return { QStringLiteral("gnome-control-center"), { QStringLiteral("universal-access") },
                     QStringLiteral("perm.help.accessibility") };
        if (desktop == DesktopKind::kde)
            return { QStringLiteral("systemsettings"), { QStringLiteral("kcm_access") },
                     QStringLiteral("perm.help.accessibility") };
        return { {}, {}, QStringLiteral("perm.help.accessibility") };
    case Permission::inputMonitoring:
        // No settings grant it: watching input needs an X11 session.
        return { {}, {}, QStringLiteral("perm.help.inputMonitoring") };
    }
    return {};
}

SettingsLink PermissionMonitor::soundInputSettingsLink(DesktopKind desktop)
{
    if (desktop == DesktopKind::gnome)
        return { QStringLiteral("gnome-control-center"), { QStringLiteral("sound") },
                 QStringLiteral("perm.help.microphone") };
    if (desktop == DesktopKind::kde)
        return { QStringLiteral("systemsettings"), { QStringLiteral("kcm_pulseaudio") },
                 QStringLiteral("perm.help.microphone") };
    return { {}, {}, QStringLiteral("perm.help.microphone") };
}

DesktopKind PermissionMonitor::desktopKind(const QString& currentDesktop)
{
    // The value may list several names joined by colons; the first recognised one wins,
    // case-insensitive and trimmed. Example: "ubuntu:GNOME" skips ubuntu and gives gnome; Unity
    // counts as GNOME.
    const QStringList names = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        const QString trimmed = name.trimmed();
        if (trimmed.compare(QStringLiteral("GNOME"), Qt::CaseInsensitive) == 0
            || trimmed.compare(QStringLiteral("Unity"), Qt::CaseInsensitive) == 0)
            return DesktopKind::gnome;
        if (trimmed.compare(QStringLiteral("KDE"), Qt::CaseInsensitive) == 0)
            return DesktopKind::kde;
    }
    return DesktopKind::other;
}

DesktopKind PermissionMonitor::currentDesktop()
{
    return desktopKind(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

bool PermissionMonitor::openSettingsLink(const SettingsLink& link, SettingsLauncher& launcher)
{
    // Short-circuits: with no program the launcher is never called.
    return link.opensSettings() && launcher.launch(link.program, link.arguments);
}

PermissionMonitor::SettingsOpener PermissionMonitor::systemSettingsOpener(SettingsLauncher& launcher)
{
    // The lambda holds a reference to the launcher, which must outlive the opener; the desktop is
    // read from the environment on each call and the launch result is dropped.
    return [&launcher](Permission permission) {
        openSettingsLink(settingsLink(permission, currentDesktop()), launcher);
    };
}
