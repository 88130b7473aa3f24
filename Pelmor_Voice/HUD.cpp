/*
 * Drives the floating HUD panel from a sequence of HUDState values. show() stores each state in
 * the model, creates the panel when first needed, decides whether it takes clicks, starts or stops
 * the level, processing and fade timers, places it on the pointer's screen and schedules the
 * automatic hide. Every timer runs on the injected scheduler and is stopped through stopTimer,
 * which clears its optional ID. Panel button callbacks are deferred with afterButton, call the
 * user's handler and mostly hide the HUD, which fades its opacity to zero and orders the panel out
 * only if the state is still hidden at the end.
 */
#include "Pelmor_Voice/HUD.h"

#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/HUDPlacement.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Platform/Clock.h"

#include <QCursor>

#include <cmath>

namespace {

// About sixty fade steps per second.
constexpr double fadeInterval = 1.0 / 60.0;

// Whether the automatic hide of `shown` may still hide the HUD now that it shows `current`.
bool stillShowing(const HUDState& shown, const HUDState& current)
{
    // done hides whatever is showing; the tidy results need the whole state to be equal; every
    // other kind needs only the same kind, so a changed payload still hides.
    switch (shown.kind()) {
    case HUDState::Kind::done:
        return true;
    case HUDState::Kind::tidyUnchanged:
    case HUDState::Kind::tidyRestored:
        return current == shown;
    default:
        // copied, tidied, diagnosticsNotice; updated and error whatever their payload
        return current.kind() == shown.kind();
    }
}

} // namespace

// Seconds until the state hides itself; nothing means it stays until the next show(). An error
// offering retryTranscription stays 10 s, any other error 5 s.
std::optional<double> HUD::autoHideDelay(const HUDState& state)
{
    switch (state.kind()) {
    case HUDState::Kind::done:
        return 0.6;
    case HUDState::Kind::copied:
        return 1.2;
    case HUDState::Kind::tidied:
        return 5.0;
    case HUDState::Kind::tidyUnchanged:
    case HUDState::Kind::tidyRestored:
        return 1.8;
    case HUDState::Kind::diagnosticsNotice:
        return 14.0;
    case HUDState::Kind::updated:
        return 10.0;
    case HUDState::Kind::error:
        return state.as<HUDState::Error>()->action == HUDAction::retryTranscription ? 10.0 : 5.0;
    case HUDState::Kind::preparing:
    case HUDState::Kind::listening:
    case HUDState::Kind::processing:
    case HUDState::Kind::pending:
    case HUDState::Kind::tidying:
    case HUDState::Kind::hidden:
        return std::nullopt;
    }
    // Reached only for a kind outside the listed cases.
    return std::nullopt;
}

bool HUD::acceptsClicks(const HUDState& state)
{
    switch (state.kind()) {
    case HUDState::Kind::error:
        // Example: an error whose action is close lets clicks pass through the panel; any other
        // action makes it clickable.
        return state.as<HUDState::Error>()->action != HUDAction::close;
    case HUDState::Kind::updated:
    case HUDState::Kind::pending:
    case HUDState::Kind::tidied:
    case HUDState::Kind::diagnosticsNotice:
        return true;
    case HUDState::Kind::preparing:
    case HUDState::Kind::listening:
    case HUDState::Kind::processing:
    case HUDState::Kind::done:
    case HUDState::Kind::copied:
    case HUDState::Kind::tidying:
    case HUDState::Kind::tidyUnchanged:
    case HUDState::Kind::tidyRestored:
    case HUDState::Kind::hidden:
        return false;
    }
    return false;
}

HUD::HUD(Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_scheduler(scheduler)
{
}

HUD::~HUD()
{
    // Every timer is cancelled before the panel is deleted, so no scheduled callback that captured
    // `this` runs afterwards.
    cancelHide();
    stopTimer(m_levelTimer);
    stopTimer(m_processingTimer);
    stopTimer(m_fadeTimer);
    delete m_panel.data();
}

void HUD::setLevelProvider(std::function<float()> provider)
{
    // An empty provider is replaced by one returning 0, so sampleLevel can always call it; the
    // setters below do the same for their handlers.
    m_levelProvider = provider ? std::move(provider) : [] { return 0.0f; };
}

void HUD::setOnPaste(std::function<void()> handler)
{
    m_onPaste = handler ? std::move(handler) : [] {};
}

void HUD::setOnDiscard(std::function<void()> handler)
{
    m_onDiscard = handler ? std::move(handler) : [] {};
}

void HUD::setOnUndo(std::function<void()> handler)
{
    m_onUndo = handler ? std::move(handler) : [] {};
}

void HUD::setOnAction(std::function<void(HUDAction)> handler)
{
    m_onAction = handler ? std::move(handler) : [](HUDAction) {};
}

void HUD::setPointerLocator(std::function<QPoint()> locator)
{
    // May be empty; reposition then falls back to the cursor position.
    m_pointerLocator = std::move(locator);
}

HUDPanel* HUD::window()
{
    if (m_panel)
        return m_panel;
    // The callbacks hold a guarded pointer, so a click that arrives after the HUD is destroyed
    // does nothing.
    const QPointer<HUD> self(this);
    HUDView::Callbacks callbacks;
    callbacks.onPaste = [self] {
        if (self)
            self->afterButton([self] {
                self->m_onPaste();
                self->show(HUDState::hidden());
            });
    };
    callbacks.onDiscard = [self] {
        if (self)
            self->afterButton([self] {
                self->m_onDiscard();
                self->show(HUDState::hidden());
            });
    };
    callbacks.onAction = [self](HUDAction action) {
        if (self)
            self->afterButton([self, action] {
                self->m_onAction(action);
                self->show(HUDState::hidden());
            });
    };
    // The undo handler shows the next state itself.
    callbacks.onUndo = [self] {
        if (self)
            self->afterButton([self] { self->m_onUndo(); });
    };
    m_panel = new HUDPanel(&m_model, std::move(callbacks));
    return m_panel;
}

void HUD::show(const HUDState& state)
{
    // Cancelling first keeps the previous state's pending auto-hide from hiding this one.
    cancelHide();
    const HUDState previous = m_state;
    m_state = state;
    m_model.setState(state);
    // Stopped on every show and restarted only for listening, so at most one level timer runs.
    stopTimer(m_levelTimer);

    HUDPanel* panel = nullptr;
    if (state.kind() == HUDState::Kind::processing) {
        // A repeated processing keeps its start, so the seconds run on.
        if (previous.kind() != HUDState::Kind::processing) {
            // The start time is taken only on entering processing, and the elapsed count restarts
            // from 0.
            m_processingStartedAt = m_scheduler.clock().uptime();
            m_model.setProcessingElapsedSeconds(0);
        }
        // While processing continues, the existing timer is kept rather than stacked with a second
        // one.
        if (!m_processingTimer)
            m_processingTimer = m_scheduler.every(processingInterval, [this] { updateElapsed(); });
        panel = window();
        ViewEnvironment::forceColorScheme(panel, m_forcedAppearance);
        panel->setIgnoresMouseEvents(true);
    } else {
        stopTimer(m_processingTimer);
        m_processingStartedAt.reset();
        m_model.setProcessingElapsedSeconds(0);
        m_model.setProcessingProgress(std::nullopt);
        if (state.kind() == HUDState::Kind::hidden) {
            // Returns before the panel is created, placed or given an auto-hide; fadeOut does
            // nothing if no panel was ever made.
            fadeOut();
            return;
        }
        panel = window();
        ViewEnvironment::forceColorScheme(panel, m_forcedAppearance);
        panel->setIgnoresMouseEvents(!acceptsClicks(state));
        if (state.kind() == HUDState::Kind::listening)
            m_levelTimer = m_scheduler.every(levelInterval, [this] { sampleLevel(); });
    }

    // A show during a fade keeps the panel on screen.
    stopTimer(m_fadeTimer);
    reposition();
    // A show that interrupts a fade restores full opacity.
    panel->setWindowOpacity(1.0);
    panel->orderFront();

    if (const std::optional<double> delay = autoHideDelay(state)) {
        // The lambda captures a copy of the state, so stillShowing compares what was shown against
        // whatever is current when the delay ends.
        scheduleHide(*delay, [this, shown = state] {
            if (stillShowing(shown, m_state))
                show(HUDState::hidden());
        });
    }
}

void HUD::fadeOut()
{
    if (!m_panel)
        return;
    stopTimer(m_fadeTimer);
    m_fadeStartedAt = m_scheduler.clock().uptime();
    // The fade starts from the current opacity: a fade restarted at 0.5 runs from 0.5 down to 0.
    m_fadeFrom = m_panel->windowOpacity();
    m_fadeTimer = m_scheduler.every(fadeInterval, [this] { fadeStep(); });
}

void HUD::fadeStep()
{
    if (!m_panel) {
        stopTimer(m_fadeTimer);
        return;
    }
    // Example: halfway through fadeDuration, progress is 0.5 and the opacity is half of
    // m_fadeFrom.
    const double progress = (m_scheduler.clock().uptime() - m_fadeStartedAt) / fadeDuration;
    if (progress < 1.0) {
        m_panel->setWindowOpacity(m_fadeFrom * (1.0 - progress));
        return;
    }
    m_panel->setWindowOpacity(0.0);
    stopTimer(m_fadeTimer);
    // The panel is ordered out only if the state is still hidden when the fade completes.
    if (m_state.kind() == HUDState::Kind::hidden)
        m_panel->orderOut();
}

void HUD::reposition()
{
    if (!m_panel)
        return;
    const QPoint pointer = m_pointerLocator ? m_pointerLocator() : QCursor::pos();
    const std::optional<HUDPlacement::Screen> screen =
        HUDPlacement::screenFor(pointer, HUDPlacement::currentScreens(), HUDPlacement::currentMainScreen());
    // With no screen found, the panel keeps its old place.
    if (!screen)
        return;
    // The panel is fitted first so the origin is computed from its new size.
    m_panel->fitToContent();
    m_panel->move(HUDPlacement::origin(*screen, m_panel->size()));
}

void HUD::setProcessingProgress(std::optional<double> progress)
{
    m_model.setProcessingProgress(progress);
    // Progress changes move the panel only while processing and once at least 2 elapsed seconds
    // have been stored in the model.
    if (m_panel && m_state.kind() == HUDState::Kind::processing && m_model.processingElapsedSeconds() >= 2)
        reposition();
}

void HUD::scheduleHide(double seconds, std::function<void()> work)
{
    cancelHide();
    m_hideWork = m_scheduler.after(seconds, [this, work = std::move(work)] {
        // The ID is cleared before the work runs: the work may call show(), whose cancelHide would
        // otherwise cancel a timer that has already fired, and show() can then store a new ID.
        m_hideWork.reset();
        work();
    });
}

void HUD::cancelHide()
{
    stopTimer(m_hideWork);
}

void HUD::stopTimer(std::optional<Scheduler::TimerId>& timer)
{
    // An empty ID is left alone; afterwards the ID is always empty.
    if (timer) {
        m_scheduler.cancel(*timer);
        timer.reset();
    }
}

void HUD::sampleLevel()
{
    m_model.pushLevel(m_levelProvider());
}

void HUD::updateElapsed()
{
    if (m_state.kind() != HUDState::Kind::processing || !m_processingStartedAt)
        return;
    const double elapsed = m_scheduler.clock().uptime() - *m_processingStartedAt;
    // Below elapsedShownFrom the count stays 0, and after that it shows whole seconds rounded
    // down, for example 3 for 3.7 s.
    const int shown = elapsed < elapsedShownFrom ? 0 : int(std::floor(elapsed));
    // The model and placement change only when the shown number changes, which is at most once per
    // second.
    if (shown == m_model.processingElapsedSeconds())
        return;
    m_model.setProcessingElapsedSeconds(shown);
    if (m_panel)
        reposition();
}

void HUD::afterButton(std::function<void()> work)
{
    // The pressed button belongs to the row the next state replaces: let its click finish first.
    const QPointer<HUD> self(this);
    // Posting runs the work on a later turn of the scheduler, and the guarded pointer drops it if
    // the HUD has been destroyed in between.
    m_scheduler.post([self, work = std::move(work)] {
        if (self)
            work();
    });
}
