/*
 * Builds the live-test block of the hands-free page from the state held by a
 * HandsFreeCursorBridge. That state is the phase chip, one status row per phase, a level meter, an
 * outlined transcript editor and the Test, Stop and Clear actions. Four static helpers turn bridge
 * state into a chip key, an outline, a fill width and Clear's visibility, and refresh() applies
 * them to the widgets. The bridge's change signals drive refresh() and showTranscript(). Edits
 * typed into the editor go back to the bridge, and m_writingEditor keeps the editor's own writes
 * from echoing there. An event filter on the transcript frame keeps the floating placeholder sized
 * to the frame.
 */
#include "Pelmor_Voice/HandsFreeLiveTest.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Chip.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/HUDSpinner.h"
#include "Pelmor_Voice/HandsFreeInsetBox.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/Log.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cmath>

namespace {

using Kind = HandsFreeCursorBridge::LivePhase::Kind;

// The trigger source that the Test button hands to both recordTrigger and onTrigger.
const QString kSettingsTest = QStringLiteral("settings_test");

// Function-local static, so the logger is built on the first call and shared by every later one.
const Logger& wakeLog()
{
    static const Logger logger(QStringLiteral("wake"));
    return logger;
}

// Name of each phase as written to the log. A value outside the enum falls out of the switch and
// gets an empty string.
QString phaseName(Kind kind)
{
    switch (kind) {
    case Kind::idle:
        return QStringLiteral("idle");
    case Kind::listening:
        return QStringLiteral("listening");
    case Kind::processing:
        return QStringLiteral("processing");
    case Kind::succeeded:
        return QStringLiteral("succeeded");
    case Kind::failed:
        return QStringLiteral("failed");
    }
    return {};
}

// The level meter: a hairline capsule with the green level over its leading end.
class LevelBar final : public QWidget {
public:
    // The level comes from a callable rather than a stored number, so each paint reads the current
    // value. The size is fixed to the class constants, 68 by 6.
    explicit LevelBar(std::function<float()> level)
        : m_level(std::move(level))
    {
        setFixedSize(int(HandsFreeLiveTest::levelBarWidth), int(HandsFreeLiveTest::levelBarHeight));
        ViewEnvironment::observe(this);
    }

    // Uses the widget's real width. For example, a level of 0.1 gives 5 × 0.1 = 0.5 of 68, which
    // is 34 units of green.
    qreal fill() const { return HandsFreeLiveTest::levelFillWidth(m_level(), width()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // A radius of half the height rounds both ends into a capsule. The fill uses the same
        // radius, so its leading end matches the track's.
        const qreal radius = height() / 2.0;
        painter.setBrush(OnboardingColors::hairline(ViewEnvironment::colorScheme(this)));
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        painter.setBrush(OnboardingColors::success());
        // Drawn after the track, so the green covers the grey from x = 0 up to the fill width.
        painter.drawRoundedRect(QRectF(0, 0, fill(), height()), radius, radius);
    }

private:
    std::function<float()> m_level;
};

// The recording dot.
class Dot final : public QWidget {
public:
    Dot() { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(OnboardingColors::error(ViewEnvironment::colorScheme(this)));
        painter.drawEllipse(QRectF(rect()));
    }
};

// Creates a horizontal layout with no margins and installs it directly on owner.
QHBoxLayout* row(QWidget* owner, int spacing)
{
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// An icon and a wrapping title in one colour.
QWidget* label(const QString& symbol, WrappingText* title, const WrappingText::ColorProvider& color)
{
    // The icon is top-aligned so it stays beside the first line when the title wraps. The title
    // takes the stretch and uses the rest of the width.
    auto* widget = new QWidget;
    QHBoxLayout* layout = row(widget, 6);
    layout->addWidget(new SymbolView(symbol, 12.5, SymbolWeight::semibold, color), 0, Qt::AlignTop);
    layout->addWidget(title, 1);
    return widget;
}

} // namespace

// A NaN level returns the minimum sliver at once instead of being passed through the clamping
// comparisons.
qreal HandsFreeLiveTest::levelFillWidth(float level, qreal barWidth)
{
    if (std::isnan(level))
        return 6;
    // The level is scaled by 5, so a level of 0.2 or more fills the bar. A negative level clamps
    // to 0 and then falls to the 6-unit minimum.
    const qreal fraction = std::min(std::max(5.0 * double(level), 0.0), 1.0);
    // The 6-unit floor equals levelBarHeight. With the radius of 3 the sliver paints as a round
    // dot, never a shape narrower than the bar is tall.
    return std::max<qreal>(6, barWidth * fraction);
}

// Only the idle phase depends on whether a trigger has been recorded: "received" with ok true,
// otherwise "waiting" with ok false. Every other phase maps to a fixed key and flag.
HandsFreeLiveTest::ChipLook HandsFreeLiveTest::chipFor(const LivePhase& phase, bool triggerRecorded)
{
    switch (phase.kind) {
    case Kind::idle:
        return triggerRecorded ? ChipLook { QStringLiteral("handsfree.test.received"), true }
                               : ChipLook { QStringLiteral("handsfree.test.waiting"), false };
    case Kind::listening:
        return { QStringLiteral("handsfree.test.listeningBadge"), true };
    case Kind::processing:
        return { QStringLiteral("handsfree.test.processingBadge"), false };
    case Kind::succeeded:
        return { QStringLiteral("handsfree.test.passedBadge"), true };
    case Kind::failed:
        return { QStringLiteral("handsfree.test.failedBadge"), false };
    }
    // A kind outside the enum gets an empty key with ok false.
    return {};
}

// Listening and succeeded draw a green 1.5-wide outline, and failed draws the error colour at
// width 1. Idle and processing break out of the switch to the default hairline.
HandsFreeLiveTest::Outline HandsFreeLiveTest::outlineFor(LivePhase::Kind phase, ColorScheme scheme)
{
    switch (phase) {
    case Kind::listening:
    case Kind::succeeded:
        return { OnboardingColors::success(), 1.5 };
    case Kind::failed:
        return { OnboardingColors::error(scheme), 1 };
    case Kind::idle:
    case Kind::processing:
        break;
    }
    return { OnboardingColors::hairline(scheme), 1 };
}

// Clear is shown as soon as any one of the three holds. It is hidden only for empty text, no
// recorded trigger and the idle phase.
bool HandsFreeLiveTest::showsClearButton(const QString& transcript, bool triggerRecorded, const LivePhase& phase)
{
    return !transcript.isEmpty() || triggerRecorded || phase.kind != Kind::idle;
}

// Builds the rows from top to bottom, then wires the bridge's signals and syncs the widgets once
// at the end. Until that sync the chip is blank and every status row is visible.
HandsFreeLiveTest::HandsFreeLiveTest(HandsFreeCursorBridge& bridge, std::function<void()> onOpenKeys, QWidget* parent)
    : QWidget(parent)
    , m_bridge(bridge)
{
    const auto ink = [](ColorScheme scheme) { return OnboardingColors::ink(scheme); };
    const auto secondary = [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); };
    const auto green = [](ColorScheme) { return OnboardingColors::success(); };
    const auto red = [](ColorScheme scheme) { return OnboardingColors::error(scheme); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // 1. Title and chip.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new TextLine(localized(QStringLiteral("handsfree.test.title")),
                                     BrandFont::font(BrandFontFace::gabaritoBold, 16), ink),
                        0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    // Starts with no text; refresh() sets the key and flag for the current phase.
    m_chip = new Chip(QString(), false);
    titleRow->addWidget(m_chip, 0, Qt::AlignVCenter);
    layout->addLayout(titleRow);

    // 2. What the test does.
    layout->addWidget(new WrappingText(localized(QStringLiteral("handsfree.test.body")),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 12.5), secondary, 1));

    // 3. The status line of each phase; none while idle.
    m_listening = new HandsFreeInsetBox(9, {});
    {
        QHBoxLayout* listening = row(m_listening, 10);
        listening->setContentsMargins(12, 8, 12, 8);
        listening->addWidget(new Dot, 0, Qt::AlignVCenter);
        // Guarded pointer, so if the bridge is destroyed the meter reads 0 and draws the 6-unit
        // sliver.
        QPointer<HandsFreeCursorBridge> weak(&bridge);
        // The LevelBar is stored as a plain QWidget; levelFill() casts it back.
        m_levelBar = new LevelBar([weak] { return weak ? weak->liveLevel() : 0.0f; });
        listening->addWidget(m_levelBar, 0, Qt::AlignVCenter);
        listening->addWidget(new WrappingText(localized(QStringLiteral("handsfree.test.listeningHint")),
                                              BrandFont::font(BrandFontFace::figtreeMedium, 12.5), ink, 1),
                             1, Qt::AlignVCenter);
    }
    layout->addWidget(m_listening);

    m_processing = new QWidget;
    {
        QHBoxLayout* processing = row(m_processing, 8);
        processing->addWidget(new HUDView::Spinner(ink), 0, Qt::AlignVCenter);
        processing->addWidget(new TextLine(localized(QStringLiteral("handsfree.test.processing")),
                                           BrandFont::font(BrandFontFace::figtreeMedium, 12.5), ink),
                              0, Qt::AlignVCenter);
        processing->addStretch(1);
    }
    layout->addWidget(m_processing);

    m_success = label(QStringLiteral("checkmark.circle.fill"),
                      new WrappingText(localized(QStringLiteral("handsfree.test.successNote")),
                                       BrandFont::font(BrandFontFace::figtreeMedium, 12.5), green, 1),
                      green);
    layout->addWidget(m_success);
    // Created empty; refresh() fills it with the phase message only while the phase is failed.
    m_failureText = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 12), red, 1);
    m_failure = label(QStringLiteral("exclamationmark.triangle.fill"), m_failureText, red);
    layout->addWidget(m_failure);

    // 4. The transcript, outlined by phase, with its placeholder over the top corner.
    QPointer<HandsFreeCursorBridge> weakBridge(&bridge);
    // The frame asks for its outline through this callback, so the outline follows the bridge's
    // current phase whenever the frame repaints. Without a bridge it uses the idle hairline.
    m_transcriptFrame = new HandsFreeInsetBox(10, [weakBridge](ColorScheme scheme) {
        return std::optional<Outline>(outlineFor(weakBridge ? weakBridge->livePhase().kind : Kind::idle, scheme));
    });
    // 82 units of text plus the 10-unit layout margins above and below gives a height of 102.
    m_transcriptFrame->setFixedHeight(transcriptHeight + 20);
    {
        auto* frame = new QVBoxLayout(m_transcriptFrame);
        frame->setContentsMargins(10, 10, 10, 10);
        m_editor = new QPlainTextEdit;
        m_editor->setFrameShape(QFrame::NoFrame);
        m_editor->setFont(BrandFont::font(BrandFontFace::figtreeRegular, 13));
        // The editor, its viewport and the style sheet are all made transparent, so the inset
        // box's own fill and outline show behind the text.
        m_editor->viewport()->setAutoFillBackground(false);
        m_editor->setAutoFillBackground(false);
        m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        // With the document margin at 0, the text starts right at the frame layout's 10-unit
        // margin.
        m_editor->document()->setDocumentMargin(0);
        frame->addWidget(m_editor);
        // The placeholder is a child of the frame but not in its layout. placePlaceholder()
        // positions it by hand over the editor's top corner.
        auto* placeholder = new WrappingText(localized(QStringLiteral("handsfree.test.placeholder")),
                                             BrandFont::font(BrandFontFace::figtreeRegular, 12.5), secondary, 1,
                                             m_transcriptFrame);
        // Clicks pass through the placeholder to the editor underneath.
        placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_placeholder = placeholder;
    }
    layout->addWidget(m_transcriptFrame);
    // Watched for resizes, so the placeholder's width and wrapped height follow the frame.
    m_transcriptFrame->installEventFilter(this);
    // Sets the editor's text colour to ink again whenever the view environment reports a change.
    // The block below sets it for the scheme in force at construction.
    ViewEnvironment::observe(m_editor, [this] {
        QPalette palette = m_editor->palette();
        palette.setColor(QPalette::Text, OnboardingColors::ink(ViewEnvironment::colorScheme(m_editor)));
        m_editor->setPalette(palette);
    });
    {
        QPalette palette = m_editor->palette();
        palette.setColor(QPalette::Text, OnboardingColors::ink(ViewEnvironment::colorScheme(m_editor)));
        m_editor->setPalette(palette);
    }
    // Skips changes made by showTranscript(), so writing the bridge's text into the editor does
    // not send that same text back through setTestTranscript.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_writingEditor)
            return;
        m_bridge.setTestTranscript(m_editor->toPlainText());
    });

    // 5. The actions.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    m_test = new PrimaryButton(localized(QStringLiteral("handsfree.test.button")));
    connect(m_test, &QAbstractButton::clicked, this, [this] { startLiveTest(); });
    actions->addWidget(m_test, 0, Qt::AlignVCenter);
    m_stop = new GhostButton(localized(QStringLiteral("handsfree.test.stopButton")));
    // Stop does nothing when the bridge's onStop is empty.
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (m_bridge.onStop)
            m_bridge.onStop();
    });
    actions->addWidget(m_stop, 0, Qt::AlignVCenter);
    m_clear = new GhostButton(localized(QStringLiteral("handsfree.test.clear")));
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_bridge.resetLiveTest(); });
    actions->addWidget(m_clear, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    // The link is built only when a callback is given. Otherwise m_sendByVoice stays null and the
    // accessor returns null.
    if (onOpenKeys) {
        m_sendByVoice = new LinkButton(localized(QStringLiteral("handsfree.openSendByVoice")),
                                       BrandFont::font(BrandFontFace::figtreeMedium, 12), ink);
        connect(m_sendByVoice, &QAbstractButton::clicked, this, std::move(onOpenKeys));
        actions->addWidget(m_sendByVoice, 0, Qt::AlignVCenter);
    }
    layout->addLayout(actions);

    // Recording a trigger can change the idle chip and Clear's visibility, so this runs a full
    // refresh().
    connect(&bridge, &HandsFreeCursorBridge::lastTriggeredAtChanged, this, [this] { refresh(); });
    connect(&bridge, &HandsFreeCursorBridge::livePhaseChanged, this, [this] {
        // What the page showed, for a support log; the transcript only by its length.
        if (isVisible())
            wakeLog().info("live_test_phase", { { "phase", phaseName(m_bridge.livePhase().kind) },
                                                { "chars", int(m_bridge.testTranscript().size()) } });
        refresh();
    });
    connect(&bridge, &HandsFreeCursorBridge::testTranscriptChanged, this, [this] {
        showTranscript();
        refresh();
    });
    // Level changes repaint only the meter and do not run a full refresh().
    connect(&bridge, &HandsFreeCursorBridge::liveLevelChanged, m_levelBar, qOverload<>(&QWidget::update));
    // Initial sync: the editor gets the bridge's transcript before refresh() decides the
    // placeholder and Clear.
    showTranscript();
    refresh();
}

void HandsFreeLiveTest::startLiveTest()
{
    // Arms the test before recording the trigger and forwarding it. The forward is skipped when
    // onTrigger is empty.
    m_bridge.setTestArmed(true);
    m_bridge.recordTrigger(kSettingsTest);
    if (m_bridge.onTrigger)
        m_bridge.onTrigger(kSettingsTest);
}

QString HandsFreeLiveTest::failureText() const
{
    return m_failureText->text();
}

HandsFreeLiveTest::Outline HandsFreeLiveTest::transcriptOutline() const
{
    // Uses the same outlineFor() as the frame's callback, with this widget's colour scheme.
    return outlineFor(m_bridge.livePhase().kind, ViewEnvironment::colorScheme(this));
}

qreal HandsFreeLiveTest::levelFill() const
{
    // The cast holds because the constructor always builds m_levelBar as a LevelBar.
    return static_cast<LevelBar*>(m_levelBar)->fill();
}

void HandsFreeLiveTest::placePlaceholder()
{
    // The placeholder sits 14 units from the frame's left edge with 14 spare on the right, so 28
    // comes off the width. A frame narrower than 28 gives width 0 rather than a negative one.
    const int width = std::max(0, m_transcriptFrame->width() - 28);
    // The height comes from heightForWidth, so a placeholder that wraps to two lines gets the room
    // for both.
    m_placeholder->setGeometry(14, 12, width, m_placeholder->heightForWidth(width));
    // Raised so it paints above the editor, which was added to the frame after it.
    m_placeholder->raise();
}

bool HandsFreeLiveTest::eventFilter(QObject* watched, QEvent* event)
{
    // Only resizes of the transcript frame move the placeholder. Every event still goes on to the
    // base filter.
    if (watched == m_transcriptFrame && event->type() == QEvent::Resize)
        placePlaceholder();
    return QWidget::eventFilter(watched, event);
}

void HandsFreeLiveTest::showTranscript()
{
    // Text that already matches is left alone, so the cursor and selection are kept.
    if (m_editor->toPlainText() == m_bridge.testTranscript())
        return;
    // The flag spans setPlainText so the textChanged handler ignores this write.
    m_writingEditor = true;
    m_editor->setPlainText(m_bridge.testTranscript());
    // After a replacement the cursor goes to the end, so newly delivered text is what stays in
    // view.
    m_editor->moveCursor(QTextCursor::End);
    m_writingEditor = false;
}

// Every decision here reads bridge state only. Calling it repeatedly gives the same result for the
// same state.
void HandsFreeLiveTest::refresh()
{
    const LivePhase& phase = m_bridge.livePhase();
    const bool triggered = m_bridge.lastTriggeredAt().has_value();
    const ChipLook look = chipFor(phase, triggered);
    m_chip->setText(localized(look.key));
    m_chip->setOk(look.ok);

    // Each non-idle phase shows exactly one status row, and idle shows none.
    m_listening->setVisible(phase.kind == Kind::listening);
    m_processing->setVisible(phase.kind == Kind::processing);
    m_success->setVisible(phase.kind == Kind::succeeded);
    m_failure->setVisible(phase.kind == Kind::failed);
    m_failureText->setText(phase.kind == Kind::failed ? phase.message : QString());

    // The placeholder shows only while the bridge's transcript is empty. It is re-placed because
    // it may have been hidden during the last resize.
    m_placeholder->setVisible(m_bridge.testTranscript().isEmpty());
    placePlaceholder();
    // Stop takes Test's place while listening, and Test is back in every other phase.
    m_test->setVisible(phase.kind != Kind::listening);
    m_stop->setVisible(phase.kind == Kind::listening);
    m_clear->setVisible(showsClearButton(m_bridge.testTranscript(), triggered, phase));
    // Repaints the frame so its outline callback picks up the new phase.
    m_transcriptFrame->update();
}
