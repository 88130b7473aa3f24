/*
 * Builds the first row of the expanded meeting card: a waveform symbol, the application name, a
 * stretch, the processing-place label and a minimise button without chrome, all in the muted
 * colour. The constructor lays the row out once and ends with showState(false, false), so the
 * button starts hidden and the texts start in English. Later showState calls change only the texts
 * and the button's visibility. A press goes to the callback set through setOnMinimize, and nothing
 * happens while none is set.
 */
#include "Pelmor_Voice/MeetingCardHeader.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/MeetingPanelColors.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"

#include <QAbstractButton>
#include <QHBoxLayout>

namespace {

QColor muted(ColorScheme scheme)
{
    return MeetingPanelColors::mutedForeground(scheme);
}

// A symbol in a 20 by 20 frame, clickable over the whole frame, without button chrome.
class SymbolButton final : public QAbstractButton {
public:
    // The 20 by 20 frame is the whole hit area. The symbol view lets mouse events through, so a
    // click anywhere in the frame reaches the button, and the button never takes keyboard focus.
    SymbolButton(const QString& symbol, QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new SymbolView(symbol, 10, SymbolWeight::semibold, muted, this);
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(view, 0, Qt::AlignCenter);
    }

protected:
    // Draws nothing itself, so only the child symbol is visible.
    void paintEvent(QPaintEvent*) override {}
};

} // namespace

MeetingCardHeader::MeetingCardHeader(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    row->addWidget(new SymbolView(QStringLiteral("waveform"), 12, SymbolWeight::semibold, muted, this), 0,
                   Qt::AlignVCenter);
    row->addWidget(new TextLine(appDisplayName(), BrandFont::font(BrandFontFace::figtreeMedium, 12), muted, this), 0,
                   Qt::AlignVCenter);
    row->addStretch(1);
    m_place = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 9), muted, this);
    row->addWidget(m_place, 0, Qt::AlignVCenter);
    m_minimize = new SymbolButton(QStringLiteral("arrow.down.right.and.arrow.up.left"), this);
    row->addSpacing(2);
    row->addWidget(m_minimize, 0, Qt::AlignVCenter);
    // The callback is looked up at click time, so setOnMinimize may be called after construction
    // or replace an earlier callback.
    connect(m_minimize, &QAbstractButton::clicked, this, [this] {
        if (m_onMinimize)
            m_onMinimize();
    });
    showState(false, false);
}

void MeetingCardHeader::showState(bool minimizable, bool korean)
{
    // Processed on the device: "this computer" where the original product said its own machine.
    m_place->setText(korean ? QStringLiteral("이 컴퓨터에서 처리") : QStringLiteral("ON THIS COMPUTER"));
    m_minimize->setVisible(minimizable);
    m_minimize->setAccessibleName(korean ? QStringLiteral("미팅 카드 접기") : QStringLiteral("Minimize meeting card"));
    m_minimize->setToolTip(korean ? QStringLiteral("접기") : QStringLiteral("Minimize"));
}
