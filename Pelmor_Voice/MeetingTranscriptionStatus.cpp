/*
 * Shows the state of saved recordings' transcription in one of three looks, chosen from the
 * coordinator's transcription value. Waiting and failed states show a wrapping sentence. A running
 * transcription shows a title, a green progress bar, a monospaced figure and a muted phrase.
 * refresh rebuilds every text and visibility on each coordinator change, each interface change and
 * each reparenting, and it stores the chosen form so titleText can read back the matching label.
 * Nothing outside the coordinator's state carries over from one refresh to the next.
 */
#include "Pelmor_Voice/MeetingTranscriptionStatus.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingDurationText.h"
#include "Pelmor_Voice/MeetingProgressBar.h"
#include "Pelmor_Voice/MeetingSettingsTexts.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Colours are passed as functions of the scheme rather than as fixed colours, so each label asks
// for its colour per scheme.
QColor strong(ColorScheme scheme)
{
    return BrandPalette::ink(scheme);
}

QColor muted(ColorScheme scheme)
{
    return BrandPalette::muted(scheme);
}

} // namespace

MeetingTranscriptionStatus::MeetingTranscriptionStatus(MeetingCoordinator& coordinator, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(&coordinator)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_sentence = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 12), strong, 1);
    column->addWidget(m_sentence);

    m_running = new QWidget;
    auto* running = new QVBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(6);
    m_runningTitle = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 12), strong);
    running->addWidget(m_runningTitle);
    // The bar stays brand green whatever the scheme.
    m_bar = new MeetingProgressBar([](ColorScheme) { return BrandPalette::brandGreen(); });
    running->addWidget(m_bar);
    auto* figures = new QHBoxLayout;
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(8);
    m_figure = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10), strong);
    // Monospaced digits keep the figure's width steady while its numbers change.
    m_figure->setMonospacedDigits(true);
    figures->addWidget(m_figure, 0, Qt::AlignVCenter);
    // A flexible space of at least 4 between the two.
    figures->addItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_phrase = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10), muted);
    figures->addWidget(m_phrase, 0, Qt::AlignVCenter);
    running->addLayout(figures);
    column->addWidget(m_running);

    // Both sources go through the same refresh. The first call here fills the widgets before the
    // block is ever shown.
    connect(&coordinator, &MeetingCoordinator::changed, this, [this] { refresh(); });
    ViewEnvironment::observe(this, [this] { refresh(); });
    refresh();
}

QString MeetingTranscriptionStatus::titleText() const
{
    // Only the label of the current form is read, so a stale sentence left from an earlier waiting
    // or failed state is never returned while running.
    switch (m_form) {
    case Form::none:
        return {};
    case Form::waiting:
    case Form::failed:
        return m_sentence->text();
    case Form::running:
        return m_runningTitle->text();
    }
    return {};
}

MeetingTranscriptionProgress MeetingTranscriptionStatus::shownProgress(const MeetingTranscriptionState::Running& running)
{
    // Without a detailed report, the bare fraction is clamped and counts are zero. A progress of
    // 1.7 becomes 1, and NaN or infinity becomes 0.
    if (running.detail)
        return *running.detail;
    const double fraction = std::isfinite(running.progress) ? std::clamp(running.progress, 0.0, 1.0) : 0.0;
    return MeetingTranscriptionProgress(fraction, 0, 0, std::nullopt);
}

void MeetingTranscriptionStatus::refresh()
{
    if (!m_coordinator)
        return;
    // The language is read on every refresh, so the observer registered in the constructor is
    // enough to switch texts.
    const bool korean = currentUILanguageCode() == QStringLiteral("ko");
    const MeetingTranscriptionState state = m_coordinator->transcription();
    Form form = Form::none;
    if (const auto* waiting = std::get_if<MeetingTranscriptionState::WaitingForModel>(&state.value)) {
        form = Form::waiting;
        m_sentence->setText(MeetingSettingsTexts::waitingForModel(waiting->pending, korean));
    } else if (const auto* failed = std::get_if<MeetingTranscriptionState::Failed>(&state.value)) {
        form = Form::failed;
        m_sentence->setText(MeetingSettingsTexts::transcriptionFailed(failed->pending, appDisplayName(), korean));
    } else if (const auto* running = std::get_if<MeetingTranscriptionState::Running>(&state.value)) {
        form = Form::running;
        // A pending count of 0 or 1 uses the fixed transcribing text; 2 or more uses the wording
        // that includes the count.
        m_runningTitle->setText(running->pending < 2 ? localized("meeting.result.transcribing")
                                                     : MeetingSettingsTexts::transcribingSeveral(running->pending, korean));
        const MeetingTranscriptionProgress progress = shownProgress(*running);
        m_bar->setFraction(progress.fraction());
        const auto [figure, phrase] = transcriptionProgressText(progress, korean);
        m_figure->setText(figure);
        // Only the figure is hidden when empty; the phrase stays visible even when it is empty.
        m_figure->setVisible(!figure.isEmpty());
        m_phrase->setText(phrase);
    }
    // With no transcription due, the labels keep their last texts but are hidden.
    m_form = form;
    m_sentence->setVisible(form == Form::waiting || form == Form::failed);
    m_running->setVisible(form == Form::running);
    // Hidden, the block takes no room in the pane; a widget without a parent would show
    // as a window of its own.
    if (parentWidget())
        setVisible(form != Form::none);
}

bool MeetingTranscriptionStatus::event(QEvent* event)
{
    // The block's own visibility is set only once it has a parent, so a block created without one
    // gets its correct visibility on this refresh after it is placed.
    if (event->type() == QEvent::ParentChange)
        refresh();
    return QWidget::event(event);
}
