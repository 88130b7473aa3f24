/*
 * Builds a card that offers hands-free dictation: a green microphone symbol on a rounded tile, a
 * bold title with the advanced-optional badge, a wrapping line of explanation and a ghost button.
 * The texts come from localization keys and take their colours from the current scheme. The button
 * runs the callback given at construction, and the whole row is wrapped in a Card.
 */
#include "Pelmor_Voice/HandsFreeOnboardingCard.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/ModeBadge.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The 34-unit tile behind the card's symbol.
class IconTile final : public QWidget {
public:
    IconTile()
    {
        // A fixed 34-unit square; the symbol is centred in it by the layout.
        setFixedSize(34, 34);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The symbol is always the success green whatever the scheme, while the tile's fill below
        // follows the scheme.
        layout->addWidget(new SymbolView(QStringLiteral("waveform.and.mic"), 18, SymbolWeight::semibold,
                                         [](ColorScheme) { return OnboardingColors::success(); }),
                          0, Qt::AlignCenter);
        ViewEnvironment::observe(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(OnboardingColors::insetFill(ViewEnvironment::colorScheme(this)));
        // A corner radius of 9 on a 34-unit square.
        painter.drawRoundedRect(QRectF(rect()), 9, 9);
    }
};

} // namespace

HandsFreeOnboardingCard::HandsFreeOnboardingCard(std::function<void()> onOpenSetup, QWidget* parent)
    : QWidget(parent)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    // The tile, the text column and the button sit 12 apart, with 8 more added before the button.
    row->setSpacing(12);
    row->addWidget(new IconTile, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(6);
    titleRow->addWidget(new TextLine(localized(QStringLiteral("handsfree.onboarding.title")),
                                     BrandFont::font(BrandFontFace::gabaritoBold, 15),
                                     [](ColorScheme scheme) { return OnboardingColors::ink(scheme); }),
                        0, Qt::AlignVCenter);
    titleRow->addWidget(new ModeBadge(ModeBadge::Kind::advancedOptional), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    texts->addWidget(new WrappingText(localized(QStringLiteral("handsfree.onboarding.body")),
                                      BrandFont::font(BrandFontFace::figtreeRegular, 12),
                                      [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); }, 1));
    // The text column takes all the stretch, which pushes the button to the trailing edge.
    row->addLayout(texts, 1);
    row->addSpacing(8);

    m_button = new GhostButton(localized(QStringLiteral("handsfree.onboarding.button")));
    // The callback is moved into the lambda. An empty one makes the click do nothing.
    connect(m_button, &QAbstractButton::clicked, this, [onOpenSetup = std::move(onOpenSetup)] {
        if (onOpenSetup)
            onOpenSetup();
    });
    row->addWidget(m_button, 0, Qt::AlignVCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The Card receives the finished row as its content and fills this widget with no margins.
    layout->addWidget(new Card(content, false));
}
