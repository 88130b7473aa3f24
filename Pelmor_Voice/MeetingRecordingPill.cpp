/*
 * Builds the collapsed recording bar. A chrome-less button holds the waveform symbol, a drawn
 * recording dot and the elapsed time, and a Stop button follows it, all on a painted rounded face.
 * Each button forwards its click to a callback that the owner installs later; a press with no
 * callback set does nothing. The owner drives every text through showElapsed, which also rewrites
 * the accessible names and the Stop title in the chosen language, so the bar shows empty texts
 * until that is first called.
 */
#include "Pelmor_Voice/MeetingRecordingPill.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/MeetingPanelColors.h"
#include "Pelmor_Voice/MeetingPillButton.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

// The expand button: its children only draw, the whole rectangle takes the click, and
// there is no button chrome.
class PillIndicator final : public QAbstractButton {
public:
    explicit PillIndicator(QWidget* parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }
    // The hint comes from the row layout installed on the button, so the button is as wide as its
    // symbol, dot and time together; with no layout it has no preferred size.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    // Painting nothing leaves only the children visible, so no button frame or pressed fill ever
    // appears.
    void paintEvent(QPaintEvent*) override {}
};

class RecordingDot final : public QWidget {
public:
    static constexpr int side = 8;
    explicit RecordingDot(QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(MeetingPanelColors::recordingDot());
        // The ellipse fills the whole fixed square, which gives a circle side units across.
        painter.drawEllipse(QRectF(0, 0, side, side));
    }
};

} // namespace

MeetingRecordingPill::MeetingRecordingPill(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(pillHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* indicator = new PillIndicator(this);
    auto* indicatorRow = new QHBoxLayout(indicator);
    indicatorRow->setContentsMargins(0, 0, 0, 0);
    indicatorRow->setSpacing(8);
    auto* symbol = new SymbolView(QStringLiteral("waveform"), 11, SymbolWeight::semibold,
                                  [](ColorScheme scheme) { return MeetingPanelColors::mutedForeground(scheme); },
                                  indicator);
    m_elapsed = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 13),
                             [](ColorScheme scheme) { return MeetingPanelColors::foreground(scheme); }, indicator);
    // Monospaced digits keep the time's width steady as it ticks, so the row does not shift every
    // second.
    m_elapsed->setMonospacedDigits(true);
    auto* dot = new RecordingDot(indicator);
    for (QWidget* part : {static_cast<QWidget*>(symbol), static_cast<QWidget*>(dot), static_cast<QWidget*>(m_elapsed)}) {
        // Children that ignore the mouse let every press inside the row land on the indicator
        // button itself.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        indicatorRow->addWidget(part, 0, Qt::AlignVCenter);
    }
    m_expand = indicator;
    connect(m_expand, &QAbstractButton::clicked, this, [this] {
        if (m_onExpand)
            m_onExpand();
    });

    m_stop = new MeetingPillButton(QString(), this);
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (m_onStop)
            m_onStop();
    });

    auto* row = new QHBoxLayout(this);
    // The margins are uneven: 12 units before the waveform and 5 after Stop.
    row->setContentsMargins(12, 0, 5, 0);
    row->setSpacing(10);
    row->addWidget(m_expand);
    row->addWidget(m_stop, 0, Qt::AlignVCenter);
    ViewEnvironment::observe(this);
}

void MeetingRecordingPill::showElapsed(const QString& elapsed, bool korean)
{
    m_elapsed->setText(elapsed);
    // The spoken name carries the current time, e.g. "Meeting recording, 04:12".
    m_expand->setAccessibleName((korean ? QStringLiteral("미팅 녹음 중, ") : QStringLiteral("Meeting recording, ")) + elapsed);
    m_expand->setAccessibleDescription(korean ? QStringLiteral("미팅 상세 카드를 열어요")
                                              : QStringLiteral("Shows meeting details"));
    m_stop->setText(korean ? QStringLiteral("중지") : QStringLiteral("Stop"));
    m_stop->setAccessibleName(korean ? QStringLiteral("미팅 녹음 중지") : QStringLiteral("Stop meeting recording"));
    // The titles can change width with the language or the time, so both buttons ask their layouts
    // to measure them again.
    m_stop->updateGeometry();
    m_expand->updateGeometry();
    update();
}

QString MeetingRecordingPill::elapsedText() const
{
    return m_elapsed->text();
}

void MeetingRecordingPill::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The face covers the whole widget with rounded corners, in the colours of the current scheme.
    MeetingPanelColors::paintFace(painter, QRectF(rect()), cornerRadius, scheme);
}
