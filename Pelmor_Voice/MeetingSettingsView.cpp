/*
 * Builds the meetings settings pane as one column of sections and keeps it in step with the
 * meeting coordinator. The constructor lays out the header, the recording card, an optional
 * calendar card taken from the dependencies, the folding detection group and the notes, with every
 * text left empty. refresh then rewrites all the texts, switches and visibilities from the
 * coordinator, and it runs on every coordinator change and every environment change. While the
 * pane is shown, a scheduler timer rereads the permissions. The download, permission and calendar
 * actions run as tasks that are not kept and hold only a guarded pointer to the coordinator.
 */
#include "Pelmor_Voice/MeetingSettingsView.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Hairline.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingCalendarProviding.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingPanelColors.h"
#include "Pelmor_Voice/MeetingPrimaryButton.h"
#include "Pelmor_Voice/MeetingProgressBar.h"
#include "Pelmor_Voice/MeetingSecondaryButton.h"
#include "Pelmor_Voice/MeetingSettingsCard.h"
#include "Pelmor_Voice/MeetingSettingsTexts.h"
#include "Pelmor_Voice/MeetingTranscriptionStatus.h"
#include "Pelmor_Voice/SettingsToggleRow.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/TaskHandle.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

QColor strong(ColorScheme scheme)
{
    return BrandPalette::ink(scheme);
}

QColor muted(ColorScheme scheme)
{
    return BrandPalette::muted(scheme);
}

QColor accent(ColorScheme)
{
    return BrandPalette::brandGreen();
}

bool korean()
{
    // Only the exact code "ko" selects Korean; every other language falls back to English.
    return currentUILanguageCode() == QStringLiteral("ko");
}

QVBoxLayout* stack(QWidget* owner, int spacing)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A button at its own width at the leading edge of a column.
QWidget* leading(QWidget* button)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(button);
    // The stretch after the button takes the spare width, so the button keeps its own size at the
    // leading edge.
    layout->addStretch(1);
    return row;
}


} // namespace

// The pane's column, drawn on the pane's background (dark: night, light: paper).
class MeetingSettingsView::Column final : public QWidget {
public:
    Column()
    {
        // The column never grows past this cap, however wide the pane is.
        setMaximumWidth(maximumColumnWidth);
        ViewEnvironment::observe(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The column fills its whole rectangle, so the section cards sit on the pane's background
        // colour.
        painter.fillRect(rect(), BrandPalette::pick(ViewEnvironment::colorScheme(this), BrandPalette::brandNight(),
                                                    BrandPalette::brandPaper()));
    }
};

// The label of a folding group: a chevron that points down while the group is open, and
// the title. Checked means open.
class MeetingSettingsView::DisclosureButton final : public QAbstractButton {
public:
    static constexpr qreal chevronSize = 11;
    static constexpr qreal gap = 8;

    DisclosureButton()
    {
        // Checkable so that each click flips the checked state, which the group's content then
        // follows.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        ViewEnvironment::observe(this);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        const qreal side = SymbolImage::boxSide(chevronSize);
        // The width is the chevron box plus the gap plus the title's advance, rounded up, plus 2.
        // The height is the taller of the line and the box, rounded up, plus 4. With a 14-unit box
        // and an 80.3-unit title, the width is ceil(14 + 8 + 80.3) + 2 = 105.
        return QSize(int(std::ceil(side + gap + metrics.horizontalAdvance(text()))) + 2,
                     int(std::ceil(std::max(metrics.height(), side))) + 4);
    }
    // The minimum equals the hint, so a layout never squeezes the title.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QColor color = strong(ViewEnvironment::colorScheme(this));
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        const qreal side = SymbolImage::boxSide(chevronSize);
        const QImage chevron = SymbolImage::render(QStringLiteral("chevron.right"), chevronSize, SymbolWeight::semibold,
                                                   color, ViewEnvironment::pixelRatio(painter));
        painter.save();
        // Moving the origin to the chevron's centre makes the rotation turn the chevron in place.
        painter.translate(side / 2, height() / 2.0);
        if (isChecked())
            painter.rotate(90);
        painter.drawImage(QRectF(-side / 2, -side / 2, side, side), chevron);
        painter.restore();
        painter.setFont(font());
        painter.setPen(color);
        painter.drawText(QRectF(side + gap, 0, width() - side - gap, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        // With no button chrome, the dotted rounded frame is the only sign of keyboard focus.
        if (hasFocus()) {
            painter.setPen(QPen(muted(ViewEnvironment::colorScheme(this)), 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
    }
};

MeetingSettingsView::MeetingSettingsView(MeetingSettingsDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_deps(std::move(dependencies))
    , m_coordinator(m_deps.coordinator)
    , m_scheduler(*m_deps.scheduler)
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_column = new Column;
    // With stretch 1 the column takes the width up to its cap, and the trailing stretch takes
    // whatever lies beyond, so the column stays at the leading edge.
    outer->addWidget(m_column, 1);
    outer->addStretch(0);

    QVBoxLayout* sections = stack(m_column, sectionSpacing);
    sections->addWidget(buildHeader());
    sections->addWidget(buildRecordingCard());
    // The calendar card is added only when a factory exists and returns a widget; a null widget
    // leaves no empty card.
    if (m_deps.googleCalendarSection) {
        if (QWidget* google = m_deps.googleCalendarSection()) {
            m_googleCard = new MeetingSettingsCard;
            m_googleCard->contentLayout()->addWidget(google);
            sections->addWidget(m_googleCard);
        }
    }
    sections->addWidget(buildOtherDetection());
    sections->addWidget(buildNotes());
    sections->addStretch(1);

    // refresh rereads everything, so one slot serves every kind of coordinator change.
    connect(m_coordinator.data(), &MeetingCoordinator::changed, this, [this] { refresh(); });
    ViewEnvironment::observe(this, [this] { refresh(); });
    // Runs once here so the texts are filled before the pane is first shown.
    refresh();
}

MeetingSettingsView::~MeetingSettingsView()
{
    // Cancels the polling timer so the scheduler stops firing for a pane that no longer exists.
    stopPermissionRefresh();
}

QWidget* MeetingSettingsView::buildHeader()
{
    auto* header = new QWidget;
    QVBoxLayout* layout = stack(header, 8);
    // The header's texts start empty and are filled by refresh.
    m_title = new TextLine(QString(), BrandFont::font(BrandFontFace::gabaritoBold, 25), strong);
    layout->addWidget(m_title);
    m_subtitle = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 13), muted, 1);
    layout->addWidget(m_subtitle);
    layout->addSpacing(6);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    m_meetingButton = new MeetingPrimaryButton(QString());
    connect(m_meetingButton, &QAbstractButton::clicked, this, [this] {
        // If the coordinator is gone by the time of a click, the press does nothing.
        if (m_coordinator)
            m_coordinator->showPanel();
    });
    buttons->addWidget(m_meetingButton, 0, Qt::AlignVCenter);
    m_transcriptsButton = new MeetingSecondaryButton(QString());
    connect(m_transcriptsButton, &QAbstractButton::clicked, this, [this] {
        if (m_coordinator)
            m_coordinator->openTranscriptsFolder();
    });
    buttons->addWidget(m_transcriptsButton, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return header;
}

MeetingSettingsCard* MeetingSettingsView::buildRecordingCard()
{
    m_recordingCard = new MeetingSettingsCard;
    QVBoxLayout* card = m_recordingCard->contentLayout();
    card->setSpacing(12);

    auto* modelRow = new QHBoxLayout;
    modelRow->setContentsMargins(0, 0, 0, 0);
    modelRow->setSpacing(8);
    // Both symbols sit in the row, and refresh shows exactly one of them.
    m_readySymbol = new SymbolView(QStringLiteral("checkmark.circle.fill"), 16, SymbolWeight::semibold, accent);
    m_downloadSymbol = new SymbolView(QStringLiteral("arrow.down.circle"), 16, SymbolWeight::semibold, muted);
    modelRow->addWidget(m_readySymbol, 0, Qt::AlignVCenter);
    modelRow->addWidget(m_downloadSymbol, 0, Qt::AlignVCenter);
    m_modelLabel = new TextLine(QString(), BrandFont::font(BrandFontFace::gabaritoSemiBold, 16), strong);
    modelRow->addWidget(m_modelLabel, 0, Qt::AlignVCenter);
    modelRow->addStretch(1);
    card->addLayout(modelRow);

    // The coordinator is dereferenced while the card is built, so it must exist when the pane is
    // made.
    m_transcription = new MeetingTranscriptionStatus(*m_coordinator, m_recordingCard);
    card->addWidget(m_transcription);

    m_permissionLine = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), muted, 1);
    card->addWidget(m_permissionLine);
    card->addWidget(new Hairline(Qt::Horizontal, &MeetingPanelColors::hairline));

    MeetingCoordinator* meetings = m_coordinator;
    // Binds a switch row to one getter and one setter of the coordinator through member pointers.
    // The captured guard makes a destroyed coordinator read as off and ignore writes.
    const auto binding = [meetings](bool (MeetingCoordinator::*get)() const, void (MeetingCoordinator::*set)(bool)) {
        QPointer<MeetingCoordinator> guarded(meetings);
        return SettingsToggleRow::Binding { [guarded, get] { return guarded && (guarded.data()->*get)(); },
                                            [guarded, set](bool on) {
                                                if (guarded)
                                                    (guarded.data()->*set)(on);
                                            } };
    };
    m_autoStart = new SettingsToggleRow(QString(), std::nullopt, std::nullopt,
                                        binding(&MeetingCoordinator::autoStartEnabled, &MeetingCoordinator::setAutoStartEnabled));
    m_autoStop = new SettingsToggleRow(QString(), std::nullopt, std::nullopt,
                                       binding(&MeetingCoordinator::autoStopEnabled, &MeetingCoordinator::setAutoStopEnabled));
    m_keepAudio = new SettingsToggleRow(QString(), std::nullopt, std::nullopt,
                                        binding(&MeetingCoordinator::keepAudioEnabled, &MeetingCoordinator::setKeepAudioEnabled));
    for (SettingsToggleRow* row : { m_autoStart, m_autoStop, m_keepAudio })
        card->addWidget(row);

    m_sizeNote = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 11), muted, 1);
    card->addWidget(m_sizeNote);
    // refresh shows the bar only during a preparation.
    m_setupBar = new MeetingProgressBar(accent);
    card->addWidget(m_setupBar);
    m_downloadButton = new MeetingPrimaryButton(QString());
    // A click only starts the preparation; the bar, texts and button state follow through refresh
    // as the coordinator reports changes.
    connect(m_downloadButton, &QAbstractButton::clicked, this, [this] { prepareModels(); });
    m_downloadRow = leading(m_downloadButton);
    card->addWidget(m_downloadRow);
    m_permissionHint = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 11), muted, 1);
    card->addWidget(m_permissionHint);
    return m_recordingCard;
}

QWidget* MeetingSettingsView::buildOtherDetection()
{
    auto* group = new QWidget;
    QVBoxLayout* layout = stack(group, 0);
    m_disclosure = new DisclosureButton;
    m_disclosure->setFont(BrandFont::font(BrandFontFace::figtreeMedium, 13));
    layout->addWidget(m_disclosure, 0, Qt::AlignLeft);

    m_otherContent = new QWidget;
    QVBoxLayout* content = stack(m_otherContent, 12);
    content->setContentsMargins(0, 12, 0, 0);
    MeetingCoordinator* meetings = m_coordinator;
    // The same guard as in the recording card, written out for the two detection switches.
    QPointer<MeetingCoordinator> guarded(meetings);
    m_detection = new SettingsToggleRow(QString(), std::nullopt, std::nullopt,
                                        { [guarded] { return guarded && guarded->detectionEnabled(); },
                                          [guarded](bool on) {
                                              if (guarded)
                                                  guarded->setDetectionEnabled(on);
                                          } });
    m_calendar = new SettingsToggleRow(QString(), std::nullopt, std::nullopt,
                                       { [guarded] { return guarded && guarded->calendarEnabled(); },
                                         [guarded](bool on) {
                                             if (guarded)
                                                 guarded->setCalendarEnabled(on);
                                         } });
    content->addWidget(m_detection);
    content->addWidget(m_calendar);
    m_calendarStatus = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), muted, 1);
    content->addWidget(m_calendarStatus);
    m_calendarNote = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 11), muted, 1);
    content->addWidget(m_calendarNote);
    m_calendarAccess = new MeetingSecondaryButton(QString());
    connect(m_calendarAccess, &QAbstractButton::clicked, this, [this] { allowCalendarAccess(); });
    content->addWidget(leading(m_calendarAccess));
    layout->addWidget(m_otherContent);
    // Folded when the pane is made.
    m_otherContent->setVisible(false);
    // From then on, opening and closing follow the disclosure's checked state directly.
    connect(m_disclosure, &QAbstractButton::toggled, m_otherContent, &QWidget::setVisible);
    return group;
}

QWidget* MeetingSettingsView::buildNotes()
{
    auto* notes = new QWidget;
    QVBoxLayout* layout = stack(notes, 7);
    m_privacyNote = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), muted, 1);
    layout->addWidget(m_privacyNote);
    m_voicesNote = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 11), muted, 1);
    layout->addWidget(m_voicesNote);
    return notes;
}

MeetingSettingsView::ModelStatus MeetingSettingsView::modelStatus() const
{
    // The status is missing whenever the speech model is not ready, whatever the speaker model's
    // state, and with no coordinator everything counts as missing.
    if (!m_coordinator || !m_coordinator->modelReady())
        return ModelStatus::missing;
    // For example, speech ready but no speaker model gives speakerModelMissing, which offers only
    // the smaller download.
    return m_coordinator->speakerModelReady() ? ModelStatus::ready : ModelStatus::speakerModelMissing;
}

SymbolView* MeetingSettingsView::modelSymbol() const
{
    // Returns the same symbol that refresh makes visible.
    return modelStatus() == ModelStatus::ready ? m_readySymbol : m_downloadSymbol;
}

void MeetingSettingsView::refresh()
{
    // Without a coordinator, the widgets keep the texts they last had.
    if (!m_coordinator)
        return;
    const MeetingCoordinator& meetings = *m_coordinator;
    const bool ko = korean();
    // Sets the pane's locale to match the language of its texts.
    setLocale(QLocale(ko ? QLocale::Korean : QLocale::English));

    m_title->setText(MeetingSettingsTexts::title(ko));
    m_subtitle->setText(MeetingSettingsTexts::subtitle(ko));
    const bool busy = meetings.isBusy();
    // While the coordinator reports busy, the button leads to the running meeting instead of
    // starting a new one.
    m_meetingButton->setText(busy ? MeetingSettingsTexts::showMeeting(ko) : MeetingSettingsTexts::startMeeting(ko));
    m_transcriptsButton->setText(localized("meeting.result.openTranscripts"));

    const ModelStatus status = modelStatus();
    const bool allReady = status == ModelStatus::ready;
    m_readySymbol->setVisible(allReady);
    m_downloadSymbol->setVisible(!allReady);
    switch (status) {
    case ModelStatus::ready:
        m_modelLabel->setText(MeetingSettingsTexts::modelsReady(ko));
        break;
    case ModelStatus::speakerModelMissing:
        m_modelLabel->setText(MeetingSettingsTexts::speakerModelMissing(ko));
        break;
    case ModelStatus::missing:
        m_modelLabel->setText(MeetingSettingsTexts::modelsMissing(ko));
        break;
    }

    // Both kinds of access are needed; if either is missing, the pane counts as not permitted and
    // shows the hint.
    const bool permitted = meetings.microphoneAccessGranted() && meetings.systemAudioAccessGranted();
    m_permissionLine->setText(permitted ? MeetingSettingsTexts::permissionsAllowed(ko)
                                        : MeetingSettingsTexts::permissionsNeeded(ko));

    m_autoStart->setTitle(MeetingSettingsTexts::autoStart(ko));
    m_autoStop->setTitle(MeetingSettingsTexts::autoStop(ko));
    m_keepAudio->setTitle(MeetingSettingsTexts::keepAudio(ko));
    // Each row rereads its binding, so a setting changed elsewhere shows up here.
    for (SettingsToggleRow* row : { m_autoStart, m_autoStop, m_keepAudio, m_detection, m_calendar })
        row->refresh();

    // Once the speech models are ready, only the voice-separation model can be left, so the note
    // and the button speak of that smaller download.
    const bool speechReady = status != ModelStatus::missing;
    m_sizeNote->setText(speechReady ? MeetingSettingsTexts::speakerModelSizeNote(ko) : MeetingSettingsTexts::modelsSizeNote(ko));
    m_sizeNote->setVisible(!allReady);
    m_setupBar->setFraction(meetings.setupProgress());
    // The bar shows only while a preparation runs and some model is still missing.
    m_setupBar->setVisible(meetings.phase() == MeetingPhase::preparing && !allReady);
    m_downloadButton->setText(speechReady ? MeetingSettingsTexts::downloadSpeakerModel(ko)
                                          : MeetingSettingsTexts::downloadModels(ko));
    // Disabled whenever the coordinator reports busy, the same flag that switches the header
    // button to showing the meeting.
    m_downloadButton->setEnabled(!busy);
    m_downloadRow->setVisible(!allReady);
    m_permissionHint->setText(MeetingSettingsTexts::permissionHint(ko));
    m_permissionHint->setVisible(!permitted);

    m_disclosure->setText(MeetingSettingsTexts::otherDetection(ko));
    m_disclosure->setAccessibleName(m_disclosure->text());
    // The title's width can change with the language, so its hint is computed again.
    m_disclosure->updateGeometry();
    m_detection->setTitle(MeetingSettingsTexts::detectionSwitch(ko));
    m_calendar->setTitle(MeetingSettingsTexts::calendarSwitch(ko));
    // The calendar's own sentence, shown as it comes.
    m_calendarStatus->setText(meetings.calendarStatus());
    m_calendarNote->setText(MeetingSettingsTexts::calendarNote(ko));
    m_calendarAccess->setText(MeetingSettingsTexts::allowCalendarAccess(ko));

    m_privacyNote->setText(MeetingSettingsTexts::privacyNote(ko));
    m_voicesNote->setText(MeetingSettingsTexts::voicesNote(ko));
}

void MeetingSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A pane shown again while its timer runs keeps that one timer instead of starting a second
    // one.
    if (m_permissionTimer)
        return;
    // One read right away, so the pane does not wait a whole interval for fresh permissions.
    refreshPermissions();
    QPointer<MeetingSettingsView> self(this);
    // The callback holds only a guarded pointer, so a firing after the pane is destroyed does
    // nothing.
    m_permissionTimer = m_scheduler.every(permissionRefreshSeconds, [self] {
        if (self)
            self->refreshPermissions();
    });
}

void MeetingSettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Permission polling runs only while the pane is visible.
    stopPermissionRefresh();
}

void MeetingSettingsView::stopPermissionRefresh()
{
    // With no timer running this does nothing, so both the hide event and the destructor can call
    // it.
    if (!m_permissionTimer)
        return;
    m_scheduler.cancel(*m_permissionTimer);
    m_permissionTimer.reset();
}

void MeetingSettingsView::refreshPermissions()
{
    if (!m_coordinator)
        return;
    // Counts every permission read that this pane starts.
    ++m_permissionRefreshes;
    QPointer<MeetingCoordinator> coordinator = m_coordinator;
    // Not kept: the answers show through the coordinator's published values.
    TaskHandle<void>::spawn(m_scheduler, [coordinator](CancellationToken) -> QCoro::Task<void> {
        // The coordinator may be destroyed before the task runs; the task then ends without doing
        // anything.
        if (!coordinator)
            co_return;
        QCoro::Task<void> reading = coordinator->refreshPermissions();
        co_await std::move(reading);
    });
}

void MeetingSettingsView::prepareModels()
{
    QPointer<MeetingCoordinator> coordinator = m_coordinator;
    // Not kept: the download's progress and outcome show in the coordinator's state, and
    // the setup card comes up beside it.
    TaskHandle<void>::spawn(m_scheduler, [coordinator](CancellationToken) -> QCoro::Task<void> {
        if (!coordinator)
            co_return;
        QCoro::Task<void> preparing = coordinator->prepareModels(true);
        co_await std::move(preparing);
    });
}

void MeetingSettingsView::allowCalendarAccess()
{
    QPointer<MeetingCoordinator> coordinator = m_coordinator;
    TaskHandle<void>::spawn(m_scheduler, [coordinator](CancellationToken) -> QCoro::Task<void> {
        if (!coordinator)
            co_return;
        // On before the answer, whatever it is: the answer only shows in the calendar status.
        coordinator->setCalendarEnabled(true);
        MeetingCalendarProviding* calendar = coordinator->calendar();
        // With no calendar provider, the switch stays on but no access is requested.
        if (!calendar)
            co_return;
        QCoro::Task<void> asking = calendar->requestAccess();
        co_await std::move(asking);
    });
}
