#include "Pelmor_Voice/LanguageSwitch.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr qreal symbolSize = 12.5;
constexpr qreal horizontalPadding = 10;
constexpr qreal gap = 6;
constexpr int switchHeight = 28;

QFont labelFont()
{
    return BrandFont::font(BrandFontFace::figtreeMedium, 12.5);
}

} // namespace

LanguageSwitch::LanguageSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setText(localized(QStringLiteral("lang.label")));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ViewEnvironment::observe(this);
    connect(this, &QAbstractButton::clicked, this, [this] { showChoices(); });
}

void LanguageSwitch::choose(const QString& code)
{
    if (code == currentUILanguageCode())
        return;
    setUILanguage(code);
}

void LanguageSwitch::showChoices()
{
    QMenu menu(this);
    const QString current = currentUILanguageCode();
    // Each language is named in itself, so it can be found whatever the current one is.
    const QList<QPair<QString, QString>> choices { { QStringLiteral("en"), QStringLiteral("English") },
                                                   { QStringLiteral("ko"), QStringLiteral("한국어") } };
    for (const auto& [code, name] : choices) {
        QAction* action = menu.addAction(name);
        action->setCheckable(true);
        action->setChecked(code == current);
        const QString chosen = code;
        connect(action, &QAction::triggered, this, [chosen] { choose(chosen); });
    }
    menu.exec(mapToGlobal(QPoint(0, this->height())));
}

QSize LanguageSwitch::sizeHint() const
{
    const qreal textWidth = QFontMetricsF(labelFont()).horizontalAdvance(text());
    return QSize(int(std::ceil(horizontalPadding * 2 + SymbolImage::boxSide(symbolSize) + gap + textWidth)) + 1, switchHeight);
}

void LanguageSwitch::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    QPainterPath capsule;
    const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(face, face.height() / 2, face.height() / 2);
    if (isDown())
        painter.fillPath(capsule, OnboardingColors::hairline(scheme));
    painter.setPen(QPen(OnboardingColors::hairline(scheme), 1));
    painter.drawPath(capsule);

    const qreal side = SymbolImage::boxSide(symbolSize);
    const QImage globe = SymbolImage::render(QStringLiteral("globe"), symbolSize, SymbolWeight::medium,
                                             OnboardingColors::ink(scheme), ViewEnvironment::pixelRatio(painter));
    painter.drawImage(QRectF(horizontalPadding, (switchHeight - side) / 2, side, side), globe);
    painter.setFont(labelFont());
    painter.setPen(OnboardingColors::ink(scheme));
    const qreal textLeft = horizontalPadding + side + gap;
    painter.drawText(QRectF(textLeft, 0, width() - textLeft, switchHeight), Qt::AlignLeft | Qt::AlignVCenter, text());
}
