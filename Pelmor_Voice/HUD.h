#pragma once

#include "Pelmor_Voice/HUDModel.h"
#include "Pelmor_Voice/HUDState.h"
#include "Platform/DesktopAppearance.h"
#include "Platform/Scheduler.h"

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <optional>

class HUDPanel;

// The dictation HUD: the one floating pill that follows a turn, confirms results, reports
// errors with their one action, follows the clipboard tidy and shows the update and
// diagnostics notices, without ever taking the keyboard focus.
//
// `show` is the one way to change what it shows: it publishes the state into `model` (which
// the view draws), runs the level sampler while listening and the elapsed-time counter while
// processing, makes the panel accept or pass clicks, places it on the screen under the
// pointer and hides it again after each state's own delay. All of it runs on the main
// thread; timers come from the injected scheduler.
class HUD final : public QObject {
    Q_OBJECT

public:
    // Seconds each state stays before it hides itself; nothing for states that stay.
    static std::optional<double> autoHideDelay(const HUDState& state);
    // Whether the panel takes clicks in `state` (states with buttons) or lets them through.
    static bool acceptsClicks(const HUDState& state);

    static constexpr double levelInterval = 1.0 / 24.0;
    static constexpr double processingInterval = 0.25;
    static constexpr double fadeDuration = 0.18;
    // The processing counter stays at 0 for this long.
    static constexpr double elapsedShownFrom = 2.0;

    explicit HUD(Scheduler& scheduler, QObject* parent = nullptr);
    ~HUD() override;

    // What the application hands the HUD once at launch.
    void setLevelProvider(std::function<float()> provider);
    void setOnPaste(std::function<void()> handler);
    void setOnDiscard(std::function<void()> handler);
    void setOnUndo(std::function<void()> handler);
    void setOnAction(std::function<void(HUDAction)> handler);
    // The appearance the panel takes on every show; nothing follows the desktop.
    void setForcedAppearance(std::optional<ColorScheme> scheme) { m_forcedAppearance = scheme; }
    std::optional<ColorScheme> forcedAppearance() const { return m_forcedAppearance; }
    // Where the pointer is, in global coordinates; the cursor's position unless a test says.
    void setPointerLocator(std::function<QPoint()> locator);

    const HUDState& state() const { return m_state; }
    HUDModel& model() { return m_model; }
    const HUDModel& model() const { return m_model; }
    // The panel once made; null before.
    HUDPanel* panel() const { return m_panel; }
    // The panel, made on first use (without showing it).
    HUDPanel* window();

    void show(const HUDState& state);
    // Fades the panel out and takes it off screen when the state is still hidden.
    void fadeOut();
    // Sizes the panel to its content and places it on the screen under the pointer.
    void reposition();
    // Publishes the processing progress; re-places the panel once the counter is shown.
    void setProcessingProgress(std::optional<double> progress);
    // Runs `work` after `seconds` unless a newer show comes first.
    void scheduleHide(double seconds, std::function<void()> work);

    // Whether an automatic hide is pending; for tests.
    bool hasPendingHide() const { return m_hideWork.has_value(); }

private:
    void cancelHide();
    void stopTimer(std::optional<Scheduler::TimerId>& timer);
    void sampleLevel();
    void updateElapsed();
    void fadeStep();
    void afterButton(std::function<void()> work);

    Scheduler& m_scheduler;
    std::function<float()> m_levelProvider = [] { return 0.0f; };
    std::function<void()> m_onPaste = [] {};
    std::function<void()> m_onDiscard = [] {};
    std::function<void()> m_onUndo = [] {};
    std::function<void(HUDAction)> m_onAction = [](HUDAction) {};
    std::optional<ColorScheme> m_forcedAppearance;
    std::function<QPoint()> m_pointerLocator;

    HUDState m_state;
    QPointer<HUDPanel> m_panel;
    HUDModel m_model;
    std::optional<Scheduler::TimerId> m_levelTimer;
    std::optional<Scheduler::TimerId> m_processingTimer;
    std::optional<double> m_processingStartedAt;
    std::optional<Scheduler::TimerId> m_hideWork;

    // The fade in progress: its ticker, start time and the opacity it started from.
    std::optional<Scheduler::TimerId> m_fadeTimer;
    double m_fadeStartedAt = 0;
    double m_fadeFrom = 1;
};
