/*
 * Builds, at construction, hidden row groups for every card kind: invitation, setup, call ended,
 * running recording and result. Each showState fills the group for the current state from
 * MeetingCardContent and shows only that group. Button presses go from an ActionRow through
 * dispatch to m_onAction, carrying the action the row was last shown with. A call-ended card runs
 * a one-second Scheduler timer that rewrites the countdown until the deadline changes or the card
 * leaves that state, and the destructor cancels it. visibleTexts, primaryButton, secondaryButton
 * and recordingDot expose what is on screen.
 */
#include "Pelmor_Voice/MeetingCardRows.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingDurationText.h"
#include "Pelmor_Voice/MeetingPanelColors.h"
#include "Pelmor_Voice/MeetingPrimaryButton.h"
#include "Pelmor_Voice/MeetingProgressBar.h"
#include "Pelmor_Voice/MeetingSecondaryButton.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/Clock.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Extra space between the wrapped lines of every paragraph built by paragraph().
constexpr qreal lineSpacing = 2;
// Gap between the dot, the title and the elapsed time in both recording headers.
constexpr int headerSpacing = 9;
constexpr int dotSide = 9;

QColor mainColor(ColorScheme scheme)
{
    return MeetingPanelColors::foreground(scheme);
}

QColor mutedColor(ColorScheme scheme)
{
    return MeetingPanelColors::mutedForeground(scheme);
}

// Ignores the scheme: the result progress bar takes the recording dot's colour in every scheme.
QColor activeColor(ColorScheme)
{
    return MeetingPanelColors::recordingDot();
}

// Every paragraph starts empty; the show functions set its text.
WrappingText* paragraph(BrandFontFace face, qreal size, WrappingText::ColorProvider color, QWidget* parent)
{
    return new WrappingText(QString(), BrandFont::font(face, size), std::move(color), lineSpacing, parent);
}

// isHidden() equals shown exactly when the widget is in the wrong state. For example, a hidden
// widget asked to show has isHidden() true and shown true, so it is changed.
void setShown(QWidget* widget, bool shown)
{
    // Compared first: hiding a hidden widget still makes its layout redo its work.
    if (widget->isHidden() == shown)
        widget->setVisible(shown);
}

// An unchanged title is skipped. A new title also becomes the accessibility name and asks the
// layout to measure the button again, because its size hint follows the text.
void setTitle(BrandButton* button, const QString& title)
{
    if (button->text() == title)
        return;
    button->setText(title);
    button->setAccessibleName(title);
    button->updateGeometry();
}

} // namespace

// A filled circle; its accessibility label says what it stands for.
class MeetingCardRows::Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(dotSide, dotSide); }

    void setColor(QColor color)
    {
        // The colour is set on every showRecording, so the dot repaints only when the colour
        // really changes.
        if (color == m_color)
            return;
        m_color = color;
        update();
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QRectF(0, 0, dotSide, dotSide));
    }

private:
    // The call-ended dot is never given a colour, so it keeps this default.
    QColor m_color = MeetingPanelColors::recordingDot();
};

// The secondary button, a flexible space, the primary button; each press reports the
// action the row was last shown with.
class MeetingCardRows::ActionRow final : public QWidget {
public:
    // The click lambdas hold rows by reference. Each ActionRow sits in a group owned by those
    // rows, so the rows outlive it.
    ActionRow(MeetingCardRows& rows, bool withSecondary, QWidget* parent)
        : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        // Without a secondary button, m_secondary stays null and showActions skips the secondary
        // half. The running recording row is built this way.
        if (withSecondary) {
            m_secondary = new MeetingSecondaryButton(QString(), this);
            row->addWidget(m_secondary, 0, Qt::AlignVCenter);
            QObject::connect(m_secondary, &QAbstractButton::clicked, this, [this, &rows] { rows.dispatch(m_secondaryAction); });
        }
        row->addStretch(1);
        // The layout is kept so insertLeading can put a widget at index 0, before the stretch.
        m_lead = row;
        m_primary = new MeetingPrimaryButton(QString(), this);
        row->addWidget(m_primary, 0, Qt::AlignVCenter);
        QObject::connect(m_primary, &QAbstractButton::clicked, this, [this, &rows] { rows.dispatch(m_primaryAction); });
    }

    // Something before the flexible space (the recording footer's text).
    void insertLeading(QWidget* widget) { m_lead->insertWidget(0, widget, 0, Qt::AlignVCenter); }

    void showActions(const MeetingCardActions& actions)
    {
        if (m_secondary) {
            setTitle(m_secondary, actions.secondary.title);
            m_secondary->setEnabled(actions.secondary.enabled);
            m_secondaryAction = actions.secondary.action;
        }
        showPrimary(actions.primary);
    }

    void showPrimary(const MeetingCardButton& button)
    {
        setTitle(m_primary, button.title);
        m_primary->setEnabled(button.enabled);
        // The action is stored rather than captured when connecting, so a press always reports the
        // action shown last.
        m_primaryAction = button.action;
    }

    BrandButton* primary() const { return m_primary; }
    BrandButton* secondary() const { return m_secondary; }

private:
    QHBoxLayout* m_lead;
    BrandButton* m_secondary = nullptr;
    BrandButton* m_primary;
    MeetingCardAction m_secondaryAction = MeetingCardAction::dismissPanel;
    MeetingCardAction m_primaryAction = MeetingCardAction::dismissPanel;
};

// Every group is built once here, in screen order, and none is rebuilt. showState only changes
// texts, visibility and button states.
MeetingCardRows::MeetingCardRows(Scheduler& scheduler, QWidget* parent)
    : QWidget(parent)
    , m_scheduler(scheduler)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    // Invitation.
    m_invitation = addGroup();
    // addGroup always gives the group a QVBoxLayout, which is what this cast relies on.
    auto* invitation = static_cast<QVBoxLayout*>(m_invitation->layout());
    m_invitationHeadline = paragraph(BrandFontFace::gabaritoBold, 22, mainColor, m_invitation);
    m_meetingName = paragraph(BrandFontFace::figtreeMedium, 15, mainColor, m_invitation);
    // Long meeting titles and attendee lists are capped at two lines, so the invitation card keeps
    // a bounded height.
    m_meetingName->setMaximumLineCount(2);
    m_meetingTime = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 12), mutedColor, m_invitation);
    m_attendees = paragraph(BrandFontFace::figtreeRegular, 12, mutedColor, m_invitation);
    m_attendees->setMaximumLineCount(2);
    m_invitationBody = paragraph(BrandFontFace::figtreeRegular, 13, mutedColor, m_invitation);
    m_consent = paragraph(BrandFontFace::figtreeRegular, 11, mutedColor, m_invitation);
    m_dictationNotice = paragraph(BrandFontFace::figtreeMedium, 12, mainColor, m_invitation);
    m_invitationActions = new ActionRow(*this, true, m_invitation);
    for (QWidget* row : std::initializer_list<QWidget*>{m_invitationHeadline, m_meetingName, m_meetingTime, m_attendees,
                                                        m_invitationBody, m_consent, m_dictationNotice,
                                                        m_invitationActions})
        invitation->addWidget(row);

    // Setup.
    m_setup = addGroup();
    auto* setup = static_cast<QVBoxLayout*>(m_setup->layout());
    m_setupHeadline = paragraph(BrandFontFace::gabaritoBold, 20, mainColor, m_setup);
    m_setupExplanation = paragraph(BrandFontFace::figtreeRegular, 13, mutedColor, m_setup);
    m_setupStatus = paragraph(BrandFontFace::figtreeRegular, 12, mainColor, m_setup);
    // The card's tint: its strong colour.
    m_setupBar = new MeetingProgressBar(mainColor, m_setup);
    m_setupCaption = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10), mutedColor, m_setup);
    m_setupActions = new ActionRow(*this, true, m_setup);
    for (QWidget* row : std::initializer_list<QWidget*>{m_setupHeadline, m_setupExplanation, m_setupStatus, m_setupBar,
                                                        m_setupCaption, m_setupActions})
        setup->addWidget(row);

    // Recording, call ended.
    m_callEnded = addGroup();
    auto* callEnded = static_cast<QVBoxLayout*>(m_callEnded->layout());
    auto* callEndedHeader = new QWidget(m_callEnded);
    auto* callEndedRow = new QHBoxLayout(callEndedHeader);
    callEndedRow->setContentsMargins(0, 0, 0, 0);
    callEndedRow->setSpacing(headerSpacing);
    auto* endedDot = new Dot(callEndedHeader);
    endedDot->setAccessibleName(QString());
    m_callEndedTitle = new TextLine(QString(), BrandFont::font(BrandFontFace::gabaritoBold, 18), mainColor, callEndedHeader);
    m_callEndedElapsed =
        new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 13), mainColor, callEndedHeader);
    // Monospaced digits keep the elapsed time the same width as the seconds change, so the header
    // does not shift.
    m_callEndedElapsed->setMonospacedDigits(true);
    callEndedRow->addWidget(endedDot, 0, Qt::AlignVCenter);
    callEndedRow->addWidget(m_callEndedTitle, 0, Qt::AlignVCenter);
    callEndedRow->addStretch(1);
    callEndedRow->addWidget(m_callEndedElapsed, 0, Qt::AlignVCenter);
    m_countdown = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), mutedColor, m_callEnded);
    m_callEndedActions = new ActionRow(*this, true, m_callEnded);
    callEnded->addWidget(callEndedHeader);
    callEnded->addWidget(m_countdown);
    callEnded->addWidget(m_callEndedActions);

    // Recording, running.
    m_recording = addGroup();
    auto* recording = static_cast<QVBoxLayout*>(m_recording->layout());
    auto* recordingHeader = new QWidget(m_recording);
    auto* recordingRow = new QHBoxLayout(recordingHeader);
    recordingRow->setContentsMargins(0, 0, 0, 0);
    recordingRow->setSpacing(headerSpacing);
    m_recordingDot = new Dot(recordingHeader);
    m_recordingTitle =
        new TextLine(QString(), BrandFont::font(BrandFontFace::gabaritoBold, 18), mainColor, recordingHeader);
    m_recordingElapsed =
        new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 13), mainColor, recordingHeader);
    m_recordingElapsed->setMonospacedDigits(true);
    recordingRow->addWidget(m_recordingDot, 0, Qt::AlignVCenter);
    recordingRow->addWidget(m_recordingTitle, 0, Qt::AlignVCenter);
    recordingRow->addStretch(1);
    recordingRow->addWidget(m_recordingElapsed, 0, Qt::AlignVCenter);
    m_recordingStatus = paragraph(BrandFontFace::figtreeRegular, 12, mutedColor, m_recording);
    m_recordingActions = new ActionRow(*this, false, m_recording);
    // The footer is a child of the action row and sits before its stretch, so it shares one line
    // with the Stop button.
    m_recordingFooter = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 11), mutedColor,
                                     m_recordingActions);
    m_recordingActions->insertLeading(m_recordingFooter);
    recording->addWidget(recordingHeader);
    recording->addWidget(m_recordingStatus);
    recording->addWidget(m_recordingActions);

    // Result.
    m_result = addGroup();
    auto* result = static_cast<QVBoxLayout*>(m_result->layout());
    m_resultHeadline = paragraph(BrandFontFace::gabaritoBold, 22, mainColor, m_result);
    m_resultDetail = paragraph(BrandFontFace::figtreeRegular, 13, mutedColor, m_result);
    m_progressBlock = new QWidget(m_result);
    auto* block = new QVBoxLayout(m_progressBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(6);
    m_resultBar = new MeetingProgressBar(activeColor, m_progressBlock);
    auto* labels = new QHBoxLayout();
    labels->setContentsMargins(0, 0, 0, 0);
    labels->setSpacing(8);
    m_progressPrimary =
        new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 11), mainColor, m_progressBlock);
    m_progressPrimary->setMonospacedDigits(true);
    m_progressSecondary =
        new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 11), mutedColor, m_progressBlock);
    labels->addWidget(m_progressPrimary, 0, Qt::AlignVCenter);
    labels->addStretch(1);
    labels->addSpacing(4);
    labels->addWidget(m_progressSecondary, 0, Qt::AlignVCenter);
    block->addWidget(m_resultBar);
    block->addLayout(labels);
    // Read as one element: the block carries the label, its parts say nothing of their own.
    m_progressBlock->setAccessibleName(QString());
    m_resultActions = new ActionRow(*this, true, m_result);
    result->addWidget(m_resultHeadline);
    result->addWidget(m_resultDetail);
    result->addWidget(m_progressBlock);
    result->addWidget(m_resultActions);

    // Every group starts hidden; the first showState reveals the one that fits.
    for (QWidget* group : {m_invitation, m_setup, m_callEnded, m_recording, m_result})
        group->hide();
}

// Passing no deadline cancels a running timer with the scheduler. The QPointer inside the timer's
// callback is a second guard.
MeetingCardRows::~MeetingCardRows()
{
    updateCountdown(std::nullopt);
}

// Groups have no margins and rowSpacing between their rows. The outer column has zero spacing, so
// hidden groups add no gap.
QWidget* MeetingCardRows::addGroup()
{
    auto* group = new QWidget(this);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(rowSpacing);
    m_column->addWidget(group);
    return group;
}

void MeetingCardRows::showState(const MeetingCardState& state, bool korean)
{
    m_korean = korean;
    const std::optional<MeetingPanelKind> kind = state.panelKind;
    // A recording panel with an auto-stop deadline is the call-ended card, and without one it is
    // the running recording, so the two flags are never both true.
    const bool callEnded = kind == MeetingPanelKind::recording && state.autoStopDeadline.has_value();
    const bool running = kind == MeetingPanelKind::recording && !callEnded;

    // Only the group for the current kind is filled. The others keep their last texts while
    // hidden.
    if (kind == MeetingPanelKind::invitation)
        showInvitation(state, korean);
    if (kind == MeetingPanelKind::setup)
        showSetup(state, korean);
    if (callEnded)
        showCallEnded(state, korean);
    if (running)
        showRecording(state, korean);
    if (kind == MeetingPanelKind::result)
        showResult(state, korean);
    // The timer is started or stopped first, and the call-ended card then ticks once at once, so
    // the countdown text is right before the first second passes.
    updateCountdown(callEnded ? state.autoStopDeadline : std::nullopt);
    if (callEnded)
        tick();

    // Visibility is set after filling, so a group appears with its new texts already in place.
    // With no panel kind, the whole widget hides.
    setShown(m_invitation, kind == MeetingPanelKind::invitation);
    setShown(m_setup, kind == MeetingPanelKind::setup);
    setShown(m_callEnded, callEnded);
    setShown(m_recording, running);
    setShown(m_result, kind == MeetingPanelKind::result);
    setShown(this, kind.has_value());
}

void MeetingCardRows::showInvitation(const MeetingCardState& state, bool korean)
{
    m_invitationHeadline->setText(MeetingCardContent::invitationHeadline(state, korean));
    const std::optional<CalendarMeeting>& meeting = state.scheduledMeeting;
    // Only the rows for the chosen case are filled. Rows from another case keep stale text but are
    // hidden just below.
    if (meeting) {
        m_meetingName->setText(meeting->title);
        m_meetingTime->setText(MeetingCardContent::meetingTime(meeting->startsAt));
        m_attendees->setText(meeting->attendees.join(QStringLiteral(", ")));
    } else if (state.suggestedApp) {
        m_invitationBody->setText(MeetingCardContent::invitationDetail(*state.suggestedApp, korean));
    } else {
        m_invitationBody->setText(MeetingCardContent::blankInvitationBody(korean));
    }
    setShown(m_meetingName, meeting.has_value());
    setShown(m_meetingTime, meeting.has_value());
    // Attendees show only for a meeting with a non-empty list. A meeting without attendees shows
    // just its name and time.
    setShown(m_attendees, meeting && !meeting->attendees.isEmpty());
    setShown(m_invitationBody, !meeting);
    m_consent->setText(MeetingCardContent::consentNotice(korean));
    const std::optional<QString> notice = MeetingCardContent::dictationNotice(state, korean);
    m_dictationNotice->setText(notice.value_or(QString()));
    setShown(m_dictationNotice, notice.has_value());
    m_invitationActions->showActions(MeetingCardContent::invitationActions(state, korean));
}

void MeetingCardRows::showSetup(const MeetingCardState& state, bool korean)
{
    m_setupHeadline->setText(MeetingCardContent::setupHeadline(state, korean));
    m_setupExplanation->setText(MeetingCardContent::setupExplanation(state, korean));
    m_setupStatus->setText(MeetingCardContent::setupStatusText(state));
    m_setupBar->setFraction(state.setupProgress);
    m_setupCaption->setText(MeetingCardContent::noRecordingCaption(korean));
    // The bar and its caption show only while the coordinator is busy. The fraction is still
    // updated while they are hidden.
    setShown(m_setupBar, state.busy);
    setShown(m_setupCaption, state.busy);
    m_setupActions->showActions(MeetingCardContent::setupActions(state, korean));
}

void MeetingCardRows::showCallEnded(const MeetingCardState& state, bool korean)
{
    m_callEndedTitle->setText(MeetingCardContent::callEndedTitle(korean));
    m_callEndedElapsed->setText(formatMeetingDuration(state.elapsedSeconds));
    m_callEndedActions->showActions(MeetingCardContent::callEndedActions(korean));
}

void MeetingCardRows::showRecording(const MeetingCardState& state, bool korean)
{
    const bool recording = state.phase == MeetingPhase::recording;
    // The dot takes the recording colour only in the recording phase, and the inactive colour
    // while starting, recovering or finalizing.
    m_recordingDot->setColor(recording ? MeetingPanelColors::recordingDot() : MeetingPanelColors::inactiveDot());
    m_recordingDot->setAccessibleName(MeetingCardContent::recordingDotLabel(state.phase, korean));
    m_recordingTitle->setText(MeetingCardContent::recordingTitle(state.phase, korean));
    m_recordingElapsed->setText(formatMeetingDuration(state.elapsedSeconds));
    m_recordingStatus->setText(MeetingCardContent::recordingStatusText(state.statusMessage, korean));
    m_recordingFooter->setText(MeetingCardContent::recordingFooter(state.phase, korean));
    // This row has no secondary button, so only the primary is set.
    m_recordingActions->showPrimary(MeetingCardContent::recordingStopButton(state.phase, korean));
}

void MeetingCardRows::showResult(const MeetingCardState& state, bool korean)
{
    m_resultHeadline->setText(localized(MeetingCardContent::resultTitleKey(state)));
    m_resultDetail->setText(MeetingCardContent::resultDetailText(state));
    // The progress texts and fraction change only while a summary exists. Without one, the block
    // is hidden and keeps its last values.
    if (const std::optional<MeetingTranscriptionProgress>& progress = state.transcriptionSummary) {
        const auto [primary, secondary] = transcriptionProgressText(*progress, korean);
        m_resultBar->setFraction(progress->fraction());
        m_progressPrimary->setText(primary);
        // Only the primary label is hidden when empty; the secondary stays in the layout even when
        // its text is empty.
        setShown(m_progressPrimary, !primary.isEmpty());
        m_progressSecondary->setText(secondary);
        m_progressBlock->setAccessibleName(MeetingCardContent::resultProgressLabel(primary, secondary));
    }
    setShown(m_progressBlock, state.transcriptionSummary.has_value());
    m_resultActions->showActions(MeetingCardContent::resultActions(state));
}

void MeetingCardRows::updateCountdown(const std::optional<QDateTime>& deadline)
{
    // The timeline begins when the row appears and follows the deadline it was built with.
    if (deadline == m_countdownDeadline && m_countdownTimer.has_value() == deadline.has_value())
        return;
    // A changed deadline, or a timer that does not match the deadline, cancels any old timer
    // before anything else, so at most one timer runs. nullopt stops the countdown.
    if (m_countdownTimer)
        m_scheduler.cancel(*m_countdownTimer);
    m_countdownTimer.reset();
    m_countdownDeadline = deadline;
    if (!deadline)
        return;
    // The callback holds a QPointer, so a tick that arrives after the rows are destroyed does
    // nothing.
    QPointer<MeetingCardRows> self(this);
    m_countdownTimer = m_scheduler.every(1.0, [self] {
        if (self)
            self->tick();
    });
}

// Uses the language stored by the last showState and the scheduler's clock, the same clock that
// drives the timer.
void MeetingCardRows::tick()
{
    if (!m_countdownDeadline)
        return;
    m_countdown->setText(
        MeetingCardContent::autoStopCountdownText(*m_countdownDeadline, m_scheduler.clock().now(), m_korean));
}

// Does nothing while no callback is set.
void MeetingCardRows::dispatch(MeetingCardAction action)
{
    if (m_onAction)
        m_onAction(action);
}

// Collects the text of every descendant that would be visible if this widget were shown, empty
// texts included, in findChildren order. Widgets in hidden groups are left out.
QStringList MeetingCardRows::visibleTexts() const
{
    QStringList texts;
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(this))
            continue;
        if (auto* line = qobject_cast<TextLine*>(widget))
            texts << line->text();
        else if (auto* paragraph = qobject_cast<WrappingText*>(widget))
            texts << paragraph->text();
        else if (auto* button = qobject_cast<BrandButton*>(widget))
            texts << button->text();
    }
    return texts;
}

// At most one group is shown at a time, so the first visible action row is the card's. Returns
// null when no group is shown.
BrandButton* MeetingCardRows::primaryButton() const
{
    for (ActionRow* row : {m_invitationActions, m_setupActions, m_callEndedActions, m_recordingActions, m_resultActions})
        if (row->isVisibleTo(this))
            return row->primary();
    return nullptr;
}

BrandButton* MeetingCardRows::secondaryButton() const
{
    // Returns null for the running recording row, which has no secondary button, as well as when
    // no group is shown.
    for (ActionRow* row : {m_invitationActions, m_setupActions, m_callEndedActions, m_recordingActions, m_resultActions})
        if (row->isVisibleTo(this))
            return row->secondary();
    return nullptr;
}

QWidget* MeetingCardRows::recordingDot() const
{
    return m_recordingDot;
}
