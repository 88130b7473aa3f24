#pragma once

#include "Pelmor_Voice/HandsFreeCommand.h"
#include "Pelmor_Voice/WakeTarget.h"
#include "Platform/AccessibleElement.h"
#include "Platform/RunningApplication.h"
#include "Platform/Workspace.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AccessibilityReader;
class ApplicationLauncher;
class Defaults;
class DictationEngineProtocol;
class HandsFreeEngine;
class Logger;
class Scheduler;
class SyntheticKeyboard;
class WakeTargetsFile;

// The one object that runs hands-free turns against the dictation engine: it knows
// which application the user last worked in, brings an application, a command's link or
// a wake target's text field to the front, and prepares each hands-free delivery there
// (refocus, clear what the previous command left, or append after the user's draft).
//
// Main thread only; the waits suspend tasks and never block. It installs the engine's
// delivery hooks and the workspace's activation handler, each holding it weakly, and
// lives as long as the process.
class WakeController final : public QObject {
    Q_OBJECT

public:
    struct Collaborators {
        Scheduler& scheduler;
        HandsFreeEngine& engine;
        Workspace& workspace;
        ApplicationLauncher& launcher;
        AccessibilityReader& accessibility;
        SyntheticKeyboard& keyboard;
        Defaults& defaults;
        // The developer's "wake-targets.json".
        QString targetsPath;
        // This process and its application identifier: our own windows.
        qint64 ownProcessID = 0;
        QString ownIdentifier;
    };

    // How long activation waits for the application to come to the front.
    static constexpr double activationTimeoutSeconds = 3.0;
    static constexpr double frontmostPollSeconds = 0.03;
    // Delays answered to the engine before a hands-free insertion.
    static constexpr double defaultDeliveryDelay = 0.25;
    static constexpr double linkDeliveryDelay = 0.6;
    static constexpr double preparedDeliveryDelay = 0.35;
    // Settling time after a target's link brought it forward.
    static constexpr double linkSettleSeconds = 0.25;
    // Bound of each accessibility question (a search of a large window included).
    static constexpr double accessibilityTimeoutSeconds = 2.0;
    // How long the delivery preparation waits for the re-activated window before it
    // sends keys (they would otherwise reach whatever window is in front).
    static constexpr double refocusWaitSeconds = 1.0;

    static QString wakeEnabledKey() { return QStringLiteral("wakeEnabled"); }
    static QString wakeDeveloperEnabledKey() { return QStringLiteral("wakeDeveloperEnabled"); }
    static QString wakeDryRunKey() { return QStringLiteral("wakeDryRun"); }
    static QString wakeHintsKey() { return QStringLiteral("wakeHints"); }

    // A controller for `engine`, or none when it cannot run hands-free turns (the
    // stand-in engine of the mock and gallery launches).
    static std::unique_ptr<WakeController> make(DictationEngineProtocol& engine,
                                                std::function<Collaborators(HandsFreeEngine&)> collaborators);

    explicit WakeController(Collaborators collaborators, QObject* parent = nullptr);
    ~WakeController() override;

    // ---- which application the user works in
    // Follows one activation: our own windows stamp `ownActivation`; launchers, run
    // dialogs and the desktop's settings programs are passed over; an ordinary
    // application window becomes `visibleApp`.
    void noteActivation(const std::optional<ApplicationActivation>& activation);
    const std::optional<RunningApplication>& visibleApp() const { return m_visibleApp; }
    const std::optional<double>& ownActivation() const { return m_ownActivation; }
    // The processes that hold the focus while the user starts something by voice or by
    // name (krunner, rofi, ...), and the desktops' settings programs.
    static bool isLauncherProcess(const QString& identifier);
    static bool isSettingsProgram(const QString& identifier);

    // Set by the application shell: whether a public command may start now.
    void setCanStartPublicCommand(std::function<bool()> gate) { m_canStartPublicCommand = std::move(gate); }
    bool canStartPublicCommand() const { return !m_canStartPublicCommand || m_canStartPublicCommand(); }

    // ---- bringing things forward
    // True once the application `bundleID` is in front, polled until `timeoutSeconds`.
    QCoro::Task<bool> waitForFrontmost(QString bundleID, double timeoutSeconds);
    // Brings the running application forward and waits for it; false when it is not
    // running or did not come forward in time.
    QCoro::Task<bool> activate(QString bundleID);
    // Opens a command's application (with its link, when it has an allowed one) and
    // waits for it in front.
    QCoro::Task<bool> openCommandApp(HandsFreeCommand command, QString bundleID);
    // Opens or activates a wake target and focuses its text field; false when it did not
    // come forward or the field was not found or would not take the focus.
    QCoro::Task<bool> activateTarget(WakeTarget target);
    // The target's field in the application of `processID`.
    QCoro::Task<std::optional<AccessibleElement>> findElement(qint64 processID, QString role, QString description);

    // ---- around each hands-free delivery (installed as the engine's hooks)
    // Re-activates the application, refocuses the target's field and clears our
    // leftover or appends after the user's draft; answers the seconds to wait.
    QCoro::Task<double> prepareDelivery(std::optional<QString> bundleID);
    void noteInserted(const std::optional<QString>& bundleID, const QString& text);
    const QHash<QString, QString>& lastInserted() const { return m_lastInserted; }

    // The wake target of the running wake session; none in cursor mode.
    const std::optional<WakeTarget>& currentTarget() const { return m_currentTarget; }
    void setCurrentTarget(std::optional<WakeTarget> target) { m_currentTarget = std::move(target); }

    // ---- wake targets and settings
    WakeTargetsFile& targetsFile() const { return *m_targetsFile; }
    // The target of a wake link's id, read from the file now.
    QCoro::Task<std::optional<WakeTarget>> lookupTarget(QString id);
    // The status menu's wake item: shown while the developer switch is on or the file
    // has a target; its title from the last reading of the file.
    bool showsWakeItem() const;
    QString menuTitle() const;
    static bool wakeEnabled(const Defaults& defaults);
    static bool wakeHints(const Defaults& defaults);

Q_SIGNALS:
    // What the wake item shows may have changed.
    void wakeItemChanged();

private:
    std::optional<RunningApplication> runningApplication(const QString& bundleID);
    // Clears our leftover from the field or prepares to append after the user's draft;
    // answers `delay`, raised when the field held text.
    QCoro::Task<double> clearOrAppend(QString bundleID, AccessibleElement field, double delay);
    static bool isOpenableLink(const std::optional<QString>& link);

    Collaborators m_c;
    std::unique_ptr<WakeTargetsFile> m_targetsFile;
    QHash<QString, QString> m_lastInserted;
    std::optional<WakeTarget> m_currentTarget;
    std::optional<RunningApplication> m_visibleApp;
    std::optional<double> m_ownActivation;
    std::function<bool()> m_canStartPublicCommand;
    std::shared_ptr<WakeController*> m_self;
};
