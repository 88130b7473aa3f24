/*
 * Builds the capture prompt as a column: a row with the green dot, the localized prompt and a
 * cancel link pushed to the right, then a wrapping hint beneath. Clicks on the cancel link are
 * passed on as cancelRequested. The widget itself paints only the rounded frame behind its
 * children, reading the colour scheme at each paint.
 */
#include "Pelmor_Voice/CapturePrompt.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/KeyViewPainting.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The green "listening" dot.
class Dot final : public QWidget {
public:
    Dot()
    {
        // Square, so the ellipse drawn across its whole rectangle comes out as a circle.
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(BrandPalette::brandGreen());
        // The dot keeps the brand green in both colour schemes; nothing here depends on the
        // scheme.
        painter.drawEllipse(QRectF(rect()));
    }
};

} // namespace

CapturePrompt::CapturePrompt(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new Dot, 0, Qt::AlignVCenter);
    row->addWidget(new TextLine(localized(QStringLiteral("keys.capture.prompt")),
                                BrandFont::font(BrandFontFace::figtreeMedium, 13.5),
                                [](ColorScheme scheme) { return BrandPalette::ink(scheme); }),
                   0, Qt::AlignVCenter);
    // The stretch pushes the cancel link to the right edge; the fixed spacing after it keeps the
    // link apart from the prompt when the row is tight.
    row->addStretch(1);
    row->addSpacing(8);
    m_cancel = new LinkButton(localized(QStringLiteral("keys.capture.cancel")),
                              BrandFont::font(BrandFontFace::figtreeMedium, 12.5),
                              [](ColorScheme scheme) { return BrandPalette::ink(scheme); });
    // Signal-to-signal connection: the prompt does not cancel anything itself; whoever holds it
    // reacts to cancelRequested.
    connect(m_cancel, &LinkButton::clicked, this, &CapturePrompt::cancelRequested);
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    column->addLayout(row);
    column->addWidget(new WrappingText(localized(QStringLiteral("keys.capture.subhint")),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 11.5),
                                       [](ColorScheme scheme) { return BrandPalette::muted(scheme); }, 2));
    // Expanding width lets the framed box span all the width it is given, while the height stays
    // at what the contents need.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Registers with the view environment; paintEvent reads the current scheme, so the frame
    // follows scheme changes.
    ViewEnvironment::observe(this);
}

void CapturePrompt::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    // Fill and outline are both taken from the scheme read above, so the box has to be repainted
    // after a scheme change to change colour.
    KeyViewPainting::drawBox(painter, QRectF(rect()), 10, KeyViewPainting::insetFill(scheme),
                             BrandPalette::ink(scheme), 1.5, 5, 3);
}
