/*
 * Builds the coach card's widgets from the model and paints its rounded background. rebuild
 * empties the vertical layout and refills it with a header of icon, title and hide button, one row
 * per step with a badge and wrapping text, and a footer: the green done text, the link that
 * reveals the program, or nothing in the Fn-key form while waiting. The model's changed signal and
 * the view environment's observer both call rebuild, so the content always follows the current
 * form and stage. Two local widgets, a frameless text button and the step badge, paint themselves
 * from the current colour scheme.
 */
#include "Pelmor_Voice/PermissionCoachCard.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/PermissionCoachModel.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The side of a step badge's circle, in device-independent pixels.
constexpr int badgeSide = 18;

QColor inkOf(ColorScheme scheme)
{
    return BrandPalette::ink(scheme);
}

// A plain text button: no frame, the text in its font and colour, underlined when asked.
class PlainTextButton final : public QAbstractButton {
public:
    PlainTextButton(const QString& text, QFont font, bool underlined, QWidget* parent)
        : QAbstractButton(parent)
        , m_underlined(underlined)
    {
        setFont(font);
        setText(text);
        setCursor(Qt::PointingHandCursor);
        // NoFocus keeps a click from pulling keyboard focus into the panel, which itself refuses
        // focus.
        setFocusPolicy(Qt::NoFocus);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Two extra pixels of width give the last glyph room; two of height leave space for the
        // drawn underline. Example: text 60 wide in a font 14 high hints 62×16 underlined, 62×14
        // plain.
        return QSize(metrics.horizontalAdvance(text()) + 2, metrics.height() + (m_underlined ? 2 : 0));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(font());
        // The colour comes from the widget's current scheme, not from the button's palette.
        const QColor color = BrandPalette::muted(ViewEnvironment::colorScheme(this));
        painter.setPen(color);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (m_underlined) {
            // Drawn by hand: the font's own underline is lost on the Hangul fallback.
            const QFontMetricsF metrics(font());
            // The baseline where drawText puts vertically centred text: half the spare height,
            // plus the ascent. The line sits at least one pixel below it and never past the last
            // half-pixel, so it stays inside a tight widget.
            const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
            const qreal y = std::min<qreal>(baseline + std::max<qreal>(metrics.underlinePos(), 1.0), height() - 0.5);
            painter.setPen(QPen(color, std::max<qreal>(metrics.lineWidth(), 1.0)));
            // The line spans the text's advance from x 0, matching the left-aligned text.
            painter.drawLine(QPointF(0, y), QPointF(metrics.horizontalAdvance(text()), y));
        }
    }

private:
    bool m_underlined;
};

// A step's number in a circle, or a checkmark on green once done.
class StepBadge final : public QWidget {
public:
    StepBadge(int number, bool done, QWidget* parent)
        : QWidget(parent)
        , m_number(number)
        , m_done(done)
    {
        setFixedSize(badgeSide, badgeSide);
    }

    bool isDone() const { return m_done; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Done: brand green behind the mark; waiting: the scheme picks a faint paper tint or the
        // line colour.
        const QColor circle = m_done ? BrandPalette::brandGreen()
                                     : BrandPalette::pick(scheme,
                                                          BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.18),
                                                          BrandPalette::brandLine());
        painter.setBrush(circle);
        painter.drawEllipse(QRectF(0, 0, badgeSide, badgeSide));
        if (m_done) {
            const QColor mark = BrandPalette::pick(scheme, BrandPalette::brandNight(), BrandPalette::brandPaper());
            // The checkmark is rendered at the painter's pixel ratio so it stays sharp, then
            // centred by its box side.
            const qreal ratio = ViewEnvironment::pixelRatio(painter);
            const QImage image = SymbolImage::render(QStringLiteral("checkmark"), 9, SymbolWeight::bold, mark, ratio);
            const qreal side = SymbolImage::boxSide(9);
            painter.drawImage(QRectF((badgeSide - side) / 2, (badgeSide - side) / 2, side, side), image);
        } else {
            painter.setPen(inkOf(scheme));
            painter.setFont(BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10));
            painter.drawText(QRectF(0, 0, badgeSide, badgeSide), Qt::AlignCenter, QString::number(m_number));
        }
    }

private:
    int m_number;
    bool m_done;
};

} // namespace

PermissionCoachCard::PermissionCoachCard(PermissionCoachModel* model, std::function<void()> onHide,
                                         std::function<void()> onReveal, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_onHide(std::move(onHide))
    , m_onReveal(std::move(onReveal))
    , m_layout(new QVBoxLayout(this))
{
    // Translucent so the 4-unit outer margin stays clear and only the card painted in paintEvent
    // shows.
    setAttribute(Qt::WA_TranslucentBackground);
    // Content starts 20 units in from each edge: 4 of transparent margin plus 16 of padding inside
    // the card.
    const int edge = outerMargin + innerPadding;
    m_layout->setContentsMargins(edge, edge, edge, edge);
    m_layout->setSpacing(12);
    setFixedWidth(cardWidth + 2 * outerMargin);
    // Model changes and view environment changes both rebuild the whole content; the first build
    // is done right here.
    connect(m_model, &PermissionCoachModel::changed, this, &PermissionCoachCard::rebuild);
    ViewEnvironment::observe(this, [this] { rebuild(); });
    rebuild();
}

void PermissionCoachCard::rebuild()
{
    // Every item comes out, the trailing stretch included, so the layout is empty before it is
    // refilled.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        // Later: a button of the old content may be the one whose click got us here.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Unparenting takes the widget out of the card at once, so it neither draws nor is
            // found among the card's children until the deferred delete runs.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item->layout();
        delete item;
    }

    // No permission in the model means the Fn-key form.
    const bool fnKey = m_model->fnKey();
    const bool done = m_model->stage() == PermissionCoachModel::Stage::done;
    const auto ink = [](ColorScheme scheme) { return inkOf(scheme); };

    // Header: icon, title, space, hide.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    auto* icon = new QLabel(header);
    icon->setFixedSize(22, 22);
    icon->setScaledContents(true);
    icon->setPixmap(appIconImage().pixmap(QSize(22, 22), devicePixelRatioF()));
    // The accessibility title is the default; the Fn-key form and input monitoring each replace
    // it.
    QString titleKey = QStringLiteral("ob.perm.ax.title");
    if (fnKey)
        titleKey = QStringLiteral("keys.fn.fix");
    else if (m_model->permission() == Permission::inputMonitoring)
        titleKey = QStringLiteral("ob.perm.im.title");
    auto* title = new TextLine(localized(titleKey), BrandFont::font(BrandFontFace::gabaritoSemiBold, 15), ink, header);
    title->setObjectName(QStringLiteral("title"));
    auto* hideButton = new PlainTextButton(localized(QStringLiteral("ob.coach.hide")),
                                           BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10), false, header);
    hideButton->setObjectName(QStringLiteral("hide"));
    connect(hideButton, &QAbstractButton::clicked, this, [this] {
        if (m_onHide)
            m_onHide();
    });
    headerRow->addWidget(icon, 0, Qt::AlignVCenter);
    headerRow->addWidget(title, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    headerRow->addWidget(hideButton, 0, Qt::AlignVCenter);
    // The title gets what the row leaves: 320 minus both 16-unit paddings, the 22-unit icon, two
    // 8-unit gaps and the hide button. Example: a 40-wide button leaves 320 − 32 − 22 − 16 − 40 =
    // 210.
    title->setMaximumTextWidth(cardWidth - 2 * innerPadding - 22 - 16 - hideButton->sizeHint().width());
    m_layout->addWidget(header);

    // Steps.
    struct Step {
        QString text;
        bool done;
    };
    QList<Step> steps;
    // In the Fn-key form the first step always shows as done and the other two follow the stage;
    // in the permission forms every step follows the stage.
    if (fnKey) {
        steps = { { localized(QStringLiteral("keys.fn.step1")), true },
                  { localized(QStringLiteral("keys.fn.step2")), done },
                  { localized(QStringLiteral("keys.fn.step3")), done } };
    } else if (m_model->permission() == Permission::inputMonitoring) {
        // No setting grants it here: the session itself must be an X11 one.
        steps = { { localized(QStringLiteral("ob.coach.im.step1")), done },
                  { localized(QStringLiteral("ob.coach.im.step2"), appDisplayName()), done } };
    } else {
        steps = { { localized(QStringLiteral("ob.coach.find"), appDisplayName()), done },
                  { localized(QStringLiteral("ob.coach.switch")), done } };
    }
    for (int index = 0; index < steps.size(); ++index) {
        auto* row = new QWidget(this);
        // Rows and badges carry names such as step1 or badge.done, so each part can be found by
        // its object name.
        row->setObjectName(QStringLiteral("step%1").arg(index + 1));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(9);
        auto* badge = new StepBadge(index + 1, steps[index].done, row);
        badge->setObjectName(steps[index].done ? QStringLiteral("badge.done") : QStringLiteral("badge.waiting"));
        auto* text = new WrappingText(steps[index].text, BrandFont::font(BrandFontFace::figtreeRegular, 12.5), ink, 2,
                                      row);
        rowLayout->addWidget(badge, 0, Qt::AlignTop);
        // The text takes the rest of the row; the badge stays at the top when the text wraps.
        rowLayout->addWidget(text, 1);
        m_layout->addWidget(row);
    }

    // Footer.
    if (done) {
        auto* footer = new WrappingText(localized(fnKey ? QStringLiteral("keys.fn.fixed") : QStringLiteral("ob.coach.done")),
                                        BrandFont::font(BrandFontFace::figtreeMedium, 12),
                                        [](ColorScheme) { return BrandPalette::brandGreen(); }, 2, this);
        footer->setObjectName(QStringLiteral("footer.done"));
        m_layout->addWidget(footer);
    } else if (!fnKey) {
        auto* link = new PlainTextButton(localized(QStringLiteral("ob.coach.missing")),
                                         BrandFont::font(BrandFontFace::figtreeRegular, 11), true, this);
        link->setObjectName(QStringLiteral("footer.missing"));
        connect(link, &QAbstractButton::clicked, this, [this] {
            if (m_onReveal)
                m_onReveal();
        });
        m_layout->addWidget(link, 0, Qt::AlignLeft);
    }
    // The trailing stretch keeps the content at the top when the card is taller than it needs.
    m_layout->addStretch(1);
    // updateGeometry lets a layout holding the card pick up the new fitting height from sizeHint.
    updateGeometry();
    update();
}

int PermissionCoachCard::fittingHeight() const
{
    // Before the card has a width, the fixed 328 is used, so the height is right before the first
    // layout pass.
    return m_layout->totalHeightForWidth(width() > 0 ? width() : cardWidth + 2 * outerMargin);
}

QSize PermissionCoachCard::sizeHint() const
{
    return QSize(cardWidth + 2 * outerMargin, fittingHeight());
}

void PermissionCoachCard::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card fills the widget less the 4-unit margin on every side.
    const QRectF card = QRectF(rect()).adjusted(outerMargin, outerMargin, -outerMargin, -outerMargin);
    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.fillPath(shape, BrandPalette::pick(scheme, BrandPalette::brandInk(), BrandPalette::brandCard()));
    QPen border(BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.18),
                                   BrandPalette::brandLine()),
                1.0);
    border.setMiterLimit(10);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // Inset by half a pixel with the radius reduced to match, so the 1-unit stroke lies inside the
    // fill's edge on pixel centres.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
}
