/*
 * Builds the onboarding rail: a fixed-width column with the application's name, an uppercase setup
 * caption, a sub-layout of step rows and a byline held at the foot by a stretch. `rows` derives
 * each row from `m_steps` and `m_step`: its number is its position in the list, its title is
 * localised, and its state comes from `rowState`. `setSteps` rebuilds only on a real change, and
 * `rebuildRows` replaces every row view. Each `RowView` paints its status circle into room it
 * reserves and lets mouse events pass through.
 */
#include "Pelmor_Voice/Rail.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ByLine.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The circle's side sets the painted circle, the room reserved for it and the title's width limit.
constexpr qreal circleSide = 20;
constexpr qreal circleBorder = 1.5;

} // namespace

// One step: its status circle and its title.
class Rail::RowView final : public QWidget {
public:
    RowView(Row row, QWidget* parent = nullptr) : QWidget(parent), m_row(std::move(row))
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->setSpacing(10);
        // The circle is painted in this room; a spacer takes no spacing after it.
        layout->addSpacing(int(circleSide) + 10);
        const bool current = m_row.state == RowState::current;
        auto* title = new TextLine(m_row.title,
                                   BrandFont::font(current ? BrandFontFace::figtreeMedium : BrandFontFace::figtreeRegular, 13.5),
                                   [current](ColorScheme scheme) {
                                       return current ? OnboardingColors::ink(scheme) : OnboardingColors::secondary(scheme);
                                   });
        // The limit is 196 − 24 (rail margins) − 16 (row margins) − 10 (gap) − 20 (circle) = 126.
        title->setMaximumTextWidth(railWidth - 24 - 16 - 10 - int(circleSide));
        layout->addWidget(title, 0, Qt::AlignVCenter);
        layout->addStretch(1);
        // Mouse events pass through the rows to the rail.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        ViewEnvironment::observe(this);
    }
    const Row& row() const { return m_row; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        // The circle is centred vertically; in a row 32 high its top is at 6.
        const QRectF circle(8, (height() - circleSide) / 2, circleSide, circleSide);
        switch (m_row.state) {
        case RowState::done: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(OnboardingColors::success());
            painter.drawEllipse(circle);
            // The check is rendered at the painter's pixel ratio and centred in the filled circle.
            // The early return means a done row shows no number.
            const qreal side = SymbolImage::boxSide(9);
            // The check is paper-coloured in both appearances.
            const QImage check = SymbolImage::render(QStringLiteral("checkmark"), 9, SymbolWeight::bold,
                                                     BrandPalette::brandPaper(), ViewEnvironment::pixelRatio(painter));
            painter.drawImage(QRectF(circle.center().x() - side / 2, circle.center().y() - side / 2, side, side), check);
            return;
        }
        case RowState::current:
            painter.setPen(Qt::NoPen);
            painter.setBrush(OnboardingColors::ink(scheme));
            painter.drawEllipse(circle);
            // The pens set in these cases colour the number drawn after the switch: inverse ink on
            // the current row's ink disc, secondary on the outlined ahead circle.
            painter.setPen(OnboardingColors::inkInverse(scheme));
            break;
        case RowState::ahead:
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(OnboardingColors::hairline(scheme), circleBorder));
            // Insetting by half the stroke keeps the outline within the same 20-unit box as the
            // filled circles.
            painter.drawEllipse(circle.adjusted(circleBorder / 2, circleBorder / 2, -circleBorder / 2, -circleBorder / 2));
            painter.setPen(OnboardingColors::secondary(scheme));
            break;
        }
        painter.setFont(BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10));
        painter.drawText(circle, Qt::AlignCenter, QString::number(m_row.number));
    }

private:
    Row m_row;
};

Rail::Rail(OnboardingStep step, QList<OnboardingStep> steps, QWidget* parent)
    : QWidget(parent)
    , m_step(step)
    , m_steps(std::move(steps))
{
    // The fixed width matches `railWidth`, which the title limits are computed from.
    setFixedWidth(railWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 30, 12, 0);
    layout->setSpacing(2);

    auto* name = new TextLine(appDisplayName(), BrandFont::font(BrandFontFace::gabaritoBold, 19),
                              [](ColorScheme scheme) { return OnboardingColors::ink(scheme); });
    // The name's limit is 196 − 24 (rail margins) − 8 (the row's left margin) = 164.
    name->setMaximumTextWidth(railWidth - 24 - 8);
    auto* nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(8, 0, 0, 4);
    nameRow->addWidget(name);
    nameRow->addStretch(1);
    layout->addLayout(nameRow);

    auto* caption = new TextLine(localized(QStringLiteral("ob.rail.setup")).toUpper(),
                                 BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10.5),
                                 [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); });
    auto* captionRow = new QHBoxLayout;
    captionRow->setContentsMargins(8, 0, 0, 20);
    captionRow->addWidget(caption);
    captionRow->addStretch(1);
    layout->addLayout(captionRow);

    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    layout->addLayout(m_rows);
    // The stretch takes the spare height, pushing the byline to the bottom.
    layout->addStretch(1);

    auto* byLineRow = new QHBoxLayout;
    byLineRow->setContentsMargins(8, 0, 0, 22);
    byLineRow->addWidget(new ByLine);
    byLineRow->addStretch(1);
    layout->addLayout(byLineRow);

    ViewEnvironment::observe(this);
    rebuildRows();
}

void Rail::setSteps(OnboardingStep step, QList<OnboardingStep> steps)
{
    // An identical step and list skip the rebuild, so unchanged row views are not deleted and
    // recreated.
    if (step == m_step && steps == m_steps)
        return;
    m_step = step;
    m_steps = std::move(steps);
    rebuildRows();
}

Rail::RowState Rail::rowState(OnboardingStep step, OnboardingStep current)
{
    // States compare raw step values, not positions in the list. With current at raw 1, steps 0, 1
    // and 2 give done, current and ahead. If current is absent from the list, no row is current.
    if (rawValue(step) < rawValue(current))
        return RowState::done;
    return step == current ? RowState::current : RowState::ahead;
}

QList<Rail::Row> Rail::rows() const
{
    QList<Row> rows;
    // Numbers are 1-based positions in the shown list, so steps left out of the list leave no gap
    // in the numbering.
    for (qsizetype index = 0; index < m_steps.size(); ++index)
        rows.append({ int(index) + 1, localized(titleKey(m_steps[index])), rowState(m_steps[index], m_step) });
    return rows;
}

void Rail::rebuildRows()
{
    // Deleting a widget also removes it from its layout, so the layout holds only the new views
    // afterwards.
    for (RowView* view : std::as_const(m_rowViews))
        delete view;
    m_rowViews.clear();
    for (const Row& row : rows()) {
        auto* view = new RowView(row);
        m_rows->addWidget(view);
        m_rowViews.append(view);
    }
}

void Rail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The rail fills its own background; the row views paint only their circles over it.
    painter.fillRect(rect(), OnboardingColors::railBackground(ViewEnvironment::colorScheme(this)));
}
