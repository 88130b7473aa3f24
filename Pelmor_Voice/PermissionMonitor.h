#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class PermissionCoach;
class PermissionProbe;
class Scheduler;
class SettingsLauncher;

// The three grants dictation needs, in the order they are handled everywhere.
enum class Permission {
    microphone,
    accessibility,
    inputMonitoring,
};

// "microphone", "accessibility", "inputMonitoring".
QString permissionRawValue(Permission permission);
std::optional<Permission> permissionFromRawValue(const QString& rawValue);
const QList<Permission>& allPermissions();

// The microphone grant as the session reports it. Linux has no dialog that asks for
// it: a usable source reads as authorized, none as denied.
enum class MicrophoneStatus {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorized = 3,
};

struct PermissionState {
    MicrophoneStatus microphone = MicrophoneStatus::notDetermined;
    bool accessibility = false;
    // Input monitoring belongs to the required permissions: set once the engine found
    // it missing, never cleared while the process runs.
    bool inputMonitoringNeeded = false;
    bool inputMonitoring = false;

    bool operator==(const PermissionState&) const = default;

    // Only an authorized microphone counts.
    bool isGranted(Permission permission) const;
    // True for an empty list.
    bool allGranted(const QList<Permission>& permissions) const;
    // Microphone and accessibility, then input monitoring when it is needed.
    QList<Permission> requiredPermissions() const;
    std::optional<Permission> firstMissingPermission() const;
};

// The desktop whose settings application the links open.
enum class DesktopKind {
    gnome,
    kde,
    other,
};

// Where the user changes a grant: a settings program with its panel, or, where the
// desktop has none for it, only a help text (a localisation key) saying what to do.
struct SettingsLink {
    QString program;
    QStringList arguments;
    QString helpKey;

    bool opensSettings() const { return !program.isEmpty(); }
    bool operator==(const SettingsLink&) const = default;
};

// Watches the three grants, asks for them, opens the desktop's settings, and reports
// each grant as it arrives. Main thread only.
class PermissionMonitor final : public QObject {
    Q_OBJECT
public:
    using SettingsOpener = std::function<void(Permission)>;

    static constexpr double pollIntervalSeconds = 1.0;

    // Reads the grants once (as `refresh` does, publishing nothing). `coach` may be
    // null: no coach is shown then.
    PermissionMonitor(PermissionProbe& probe, Scheduler& scheduler, SettingsOpener settingsOpener,
                      PermissionCoach* coach, QObject* parent = nullptr);
    ~PermissionMonitor() override;

    const PermissionState& state() const { return m_state; }
    // Called once for each grant that has just arrived, after `stateChanged`.
    void setOnGranted(std::function<void(Permission)> onGranted) { m_onGranted = std::move(onGranted); }
    // Only ever turned on, by the parts that see the engine miss input monitoring.
    void setInputMonitoringNeeded();
    // When each still-awaited permission was last asked for (the scheduler's clock).
    const std::map<Permission, double>& waitingSince() const { return m_waitingSince; }
    // The onboarding's retry writes the entry itself.
    void markWaiting(Permission permission);
    bool isPolling() const { return m_timer.has_value(); }
    // The scheduler the monitor polls on; its clock times `waitingSince`.
    Scheduler& scheduler() const { return m_scheduler; }
    // Hides the coach a request may have shown; nothing without a coach.
    void hideCoach();

    // Polls every second and whenever the application becomes active, until `stop`.
    void start();
    void stop();
    // Reads the grants now; publishes and reports only what changed.
    void refresh();
    // Asks for `permission` in the way its current status allows.
    void request(Permission permission);
    // Opens the desktop's settings for `permission` (the sound settings for the
    // microphone); asks for nothing and changes no waiting time.
    void openSettings(Permission permission);

    // The settings of a permission on a desktop (pure).
    static SettingsLink settingsLink(Permission permission, DesktopKind desktop);
    // The sound settings at the input devices (pure).
    static SettingsLink soundInputSettingsLink(DesktopKind desktop);
    // The desktop named by an "XDG_CURRENT_DESKTOP" value (pure).
    static DesktopKind desktopKind(const QString& currentDesktop);
    static DesktopKind currentDesktop();
    // Opens `link` through `launcher`; false when it holds no program or the program
    // did not start (the caller then shows the link's help text).
    static bool openSettingsLink(const SettingsLink& link, SettingsLauncher& launcher);
    // The opener the application uses: the current desktop's settings for a permission.
    static SettingsOpener systemSettingsOpener(SettingsLauncher& launcher);

Q_SIGNALS:
    // Every assignment of a changed state.
    void stateChanged();

private:
    PermissionState readState() const;
    void showCoach(Permission permission);

    PermissionProbe& m_probe;
    Scheduler& m_scheduler;
    SettingsOpener m_settingsOpener;
    PermissionCoach* m_coach;
    PermissionState m_state;
    std::function<void(Permission)> m_onGranted;
    std::optional<quint64> m_timer;
    QMetaObject::Connection m_activationObserver;
    bool m_accessibilityPrompted = false;
    std::map<Permission, double> m_waitingSince;
};
