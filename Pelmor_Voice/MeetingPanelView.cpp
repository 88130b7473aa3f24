/*
 * Holds both faces, pill and card, in one content widget and shows one at a time. refresh decides
 * which, and it runs on each coordinator change and each interface-language switch. Card actions
 * are carried out on the coordinator, the longer ones as detached tasks on the scheduler that hold
 * only a QPointer to it. Two scheduler timers, the hover delay and the introduction, clear or set
 * the flags that collapsedFor reads. Each timer is cancelled before it is replaced and when the
 * view is destroyed. faceChanged is emitted whenever the face switches, after the layout has taken
 * the new size.
 */
#include "Pelmor_Voice/MeetingPanelView.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingCardFrame.h"
#include "Pelmor_Voice/MeetingCardHeader.h"
#include "Pelmor_Voice/MeetingCardRows.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingDurationText.h"
#include "Pelmor_Voice/MeetingPanelColors.h"
#include "Pelmor_Voice/MeetingRecordingPill.h"
#include "Pelmor_Voice/SoftShadow.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Platform/TaskHandle.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

MeetingPanelView::MeetingPanelView(MeetingCoordinator& coordinator, Scheduler& scheduler, bool skipIntroduction,
                                   QWidget* parent)
    : QWidget(parent)
    , m_coordinator(&coordinator)
    , m_scheduler(scheduler)
    , m_introducing(!skipIntroduction)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(padding, padding, padding, padding);
    // The view is always its content's size; the panel window follows it.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // The hover region: the faces without the padding around them.
    m_content = new QWidget(this);
    auto* faces = new QVBoxLayout(m_content);
    faces->setContentsMargins(0, 0, 0, 0);
    m_pill = new MeetingRecordingPill(m_content);
    m_card = new MeetingCardFrame(m_content);
    faces->addWidget(m_pill);
    faces->addWidget(m_card);
    m_rows = new MeetingCardRows(scheduler, m_card);
    m_card->rows()->addWidget(m_rows);
    // Every row button reports through this callback, and perform decides what each action does.
    m_rows->setOnAction([this](MeetingCardAction action) { perform(action); });
    outer->addWidget(m_content);
    // Filtered on the content rather than the view, so the padding around the faces never counts
    // as hovering.
    m_content->installEventFilter(this);

    // A click on the pill pins the card open; only collapse clears the pin.
    m_pill->setOnExpand([this] {
        m_pinned = true;
        refresh();
    });
    m_pill->setOnStop([this] { stopFromPanel(); });
    m_card->header()->setOnMinimize([this] { collapse(); });

    connect(&coordinator, &MeetingCoordinator::changed, this, &MeetingPanelView::refresh);
    connect(&coordinator, &MeetingCoordinator::phaseChanged, this, &MeetingPanelView::restartIntroduction);
    connect(&UILanguageObserver::shared(), &UILanguageObserver::revisionChanged, this, &MeetingPanelView::refresh);
    ViewEnvironment::observe(this);

    // restartIntroduction does nothing unless the phase is already recording, so a view created in
    // another phase waits for phaseChanged.
    refresh();
    restartIntroduction();
}

MeetingPanelView::~MeetingPanelView()
{
    // Both waits are cancelled so that no callback stays queued on the scheduler once the view is
    // gone.
    cancelHoverWait();
    cancelIntroductionWait();
}

bool MeetingPanelView::collapsedFor(std::optional<MeetingPanelKind> kind, MeetingPhase phase, bool countdown,
                                    bool introducing, bool pinned, bool hovering)
{
    // With kind recording, phase recording, no countdown and no flag set, the result is true and
    // the pill shows. Any one difference gives false and the card shows, for example a running
    // countdown or a kind of nullopt.
    return kind == MeetingPanelKind::recording && phase == MeetingPhase::recording && !countdown && !introducing
        && !pinned && !hovering;
}

bool MeetingPanelView::isCollapsed() const
{
    // Without a coordinator the card is reported, never the pill.
    if (!m_coordinator)
        return false;
    return collapsedFor(m_coordinator->panelKind(), m_coordinator->phase(), m_coordinator->autoStopDeadline().has_value(),
                        m_introducing, m_pinned, m_hovering);
}

void MeetingPanelView::collapse()
{
    // All three keep-open flags are cleared and both waits cancelled, so a pending hover or
    // introduction timer cannot reopen the card right after minimising.
    cancelHoverWait();
    m_pinned = false;
    m_hovering = false;
    m_introducing = false;
    cancelIntroductionWait();
    refresh();
}

void MeetingPanelView::stopFromPanel()
{
    // The task captures only a QPointer, so if the coordinator is destroyed before the task runs,
    // the task returns without doing anything.
    QPointer<MeetingCoordinator> coordinator = m_coordinator;
    // Not kept: what the stop leads to shows in the coordinator's state.
    TaskHandle<void>::spawn(m_scheduler, [coordinator](CancellationToken) -> QCoro::Task<void> {
        if (!coordinator)
            co_return;
        QCoro::Task<void> stopping = coordinator->stopRecording();
        co_await std::move(stopping);
    });
}

void MeetingPanelView::perform(MeetingCardAction action)
{
    if (!m_coordinator)
        return;
    QPointer<MeetingCoordinator> coordinator = m_coordinator;
    // Started and not kept: the outcome shows in the coordinator's state.
    const auto spawn = [this, coordinator](std::function<QCoro::Task<void>(MeetingCoordinator&)> work) {
        TaskHandle<void>::spawn(m_scheduler, [coordinator, work](CancellationToken) -> QCoro::Task<void> {
            if (!coordinator)
                co_return;
            QCoro::Task<void> running = work(*coordinator);
            co_await std::move(running);
        });
    };
    switch (action) {
    case MeetingCardAction::dismissPanel:
        // Dismissing and opening the transcripts folder are direct calls; starting a recording and
        // preparing models run as tasks.
        m_coordinator->dismissPanel();
        return;
    case MeetingCardAction::startRecording:
        spawn([](MeetingCoordinator& meetings) { return meetings.startRecording(); });
        return;
    case MeetingCardAction::prepareModels:
        spawn([](MeetingCoordinator& meetings) { return meetings.prepareModels(true); });
        return;
    case MeetingCardAction::keepRecording:
        keepRecording();
        return;
    case MeetingCardAction::stopRecording:
        stopFromPanel();
        return;
    case MeetingCardAction::openSettings:
        openMeetingSettings();
        return;
    case MeetingCardAction::openTranscripts:
        m_coordinator->openTranscriptsFolder();
        return;
    }
}

void MeetingPanelView::keepRecording()
{
    if (m_coordinator)
        m_coordinator->keepRecording();
}

void MeetingPanelView::openMeetingSettings()
{
    if (!m_coordinator)
        return;
    // While the coordinator is busy the settings stay closed and its panel is shown instead.
    if (m_coordinator->isBusy()) {
        m_coordinator->showPanel();
        return;
    }
    QPointer<MeetingCoordinator> coordinator = m_coordinator;
    coordinator->dismissPanel();
    // Checked again because the QPointer becomes null if the coordinator was destroyed during
    // dismissPanel.
    if (coordinator)
        coordinator->showSettings();
}

void MeetingPanelView::handleHover(bool inside)
{
    // Every enter or leave cancels a pending hover wait, so leaving the pill within 0.45 s never
    // opens the card.
    cancelHoverWait();
    if (inside) {
        // Over the card, hovering counts at once; over the pill, only after hoverDelaySeconds.
        if (isCollapsed()) {
            // Passing over the pill opens nothing; resting on it does.
            QPointer<MeetingPanelView> self(this);
            m_hoverWork = m_scheduler.after(hoverDelaySeconds, [self] {
                if (!self)
                    return;
                // Cleared before refresh, so a later cancelHoverWait does not cancel a timer that
                // has already fired.
                self->m_hoverWork.reset();
                self->m_hovering = true;
                self->refresh();
            });
            return;
        }
        m_hovering = true;
    } else {
        // If the recording is quiet and nothing else holds the card open, the following refresh
        // swaps back to the pill.
        m_hovering = false;
    }
    refresh();
}

void MeetingPanelView::restartIntroduction()
{
    // Bound to the phase: a change cancels the wait, a return to recording starts a new one.
    cancelIntroductionWait();
    // A phase change before the 3 s pass cancels the wait with m_introducing still true, so a
    // return to recording waits the full 3 s again. Once the introduction has ended, it never
    // starts again for this view.
    if (!m_coordinator || m_coordinator->phase() != MeetingPhase::recording || !m_introducing)
        return;
    QPointer<MeetingPanelView> self(this);
    m_introductionWork = m_scheduler.after(introductionSeconds, [self] {
        if (!self)
            return;
        self->m_introductionWork.reset();
        self->m_introducing = false;
        self->refresh();
    });
}

void MeetingPanelView::cancelHoverWait()
{
    if (m_hoverWork)
        m_scheduler.cancel(*m_hoverWork);
    m_hoverWork.reset();
}

void MeetingPanelView::cancelIntroductionWait()
{
    if (m_introductionWork)
        m_scheduler.cancel(*m_introductionWork);
    m_introductionWork.reset();
}

void MeetingPanelView::setDrawsShadow(bool draws)
{
    if (m_drawsShadow == draws)
        return;
    m_drawsShadow = draws;
    update();
}

QPainterPath MeetingPanelView::facePath() const
{
    // The face fills the view inside its padding (the view is sized to it); read from the
    // view's own size, which the panel follows, so the outline is never a stale layout's.
    const QRectF face = QRectF(rect()).adjusted(padding, padding, -padding, -padding);
    // The corner radius follows the visible face: the pill's radius when collapsed, the card's
    // otherwise.
    return MeetingPanelColors::facePath(face, isCollapsed() ? MeetingRecordingPill::cornerRadius
                                                            : MeetingCardFrame::cornerRadius);
}

void MeetingPanelView::refresh()
{
    if (!m_coordinator)
        return;
    // Korean texts are used only for the exact code "ko"; any other code gets English.
    const bool korean = currentUILanguageCode() == QStringLiteral("ko");
    const bool collapsed = isCollapsed();
    m_pill->showElapsed(formatMeetingDuration(m_coordinator->elapsedSeconds()), korean);
    // Minimising makes sense only where the pill can take over.
    const bool quietRecording = m_coordinator->panelKind() == MeetingPanelKind::recording
        && m_coordinator->phase() == MeetingPhase::recording && !m_coordinator->autoStopDeadline();
    m_card->header()->showState(quietRecording, korean);
    m_rows->showState(MeetingCardState::of(*m_coordinator), korean);
    m_pill->setVisible(collapsed);
    m_card->setVisible(!collapsed);
    // m_shownCollapsed starts empty, so the first refresh always lays out and emits faceChanged.
    if (m_shownCollapsed != collapsed) {
        m_shownCollapsed = collapsed;
        // Laid out now, not at the next turn of the event loop, so the size and outline the
        // panel reads are the new face's.
        m_content->layout()->activate();
        layout()->invalidate();
        layout()->activate();
        Q_EMIT faceChanged();
    }
    update();
}

bool MeetingPanelView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content) {
        // Enter and Leave are only observed here; the event is still handed on to the base class.
        if (event->type() == QEvent::Enter)
            handleHover(true);
        else if (event->type() == QEvent::Leave)
            handleHover(false);
    }
    return QWidget::eventFilter(watched, event);
}

void MeetingPanelView::paintEvent(QPaintEvent*)
{
    // The view itself paints only the shadow; the faces are child widgets.
    if (!m_drawsShadow)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn from facePath, so the shadow follows the current face's outline and radius, 3 units
    // down with a radius of 8.
    SoftShadow::paint(painter, facePath(), MeetingPanelColors::shadow(), MeetingPanelColors::shadowRadius,
                      QPointF(0, MeetingPanelColors::shadowOffsetY), ViewEnvironment::pixelRatio(painter));
}
