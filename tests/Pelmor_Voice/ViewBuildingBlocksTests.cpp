// The shared building blocks of the application's windows.
#include "ShellTestSupport.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/Chip.h"
#include "Pelmor_Voice/FlowRow.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/Keycap.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QDir>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Builds one size per given width, all sharing one height (20 by default), so the FlowRow cases
// below can be written as plain lists of widths.
QList<QSizeF> widths(std::initializer_list<qreal> values, qreal height = 20)
{
    QList<QSizeF> sizes;
    for (const qreal w : values)
        sizes.append(QSizeF(w, height));
    return sizes;
}

// A widget of a fixed ideal size, standing in for a chip.
class Block final : public QWidget {
public:
    explicit Block(QSize size) : m_size(size) {}
    // FlowRow reads this hint as the child's ideal size, so each expected geometry below equals
    // the size given here.
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

// Forces the light or dark scheme, lets the widget take its size hint through adjustSize, and
// draws it at a device pixel ratio of 2 over a flat background picked by the scheme. Only
// DrawChildren is passed and DrawWindowBackground is not, so the fill shows wherever the widget
// paints nothing; the pixel-count checks below rely on that.
QImage picture(QWidget& widget, bool dark)
{
    ViewEnvironment::forceColorScheme(&widget, dark ? ColorScheme::dark : ColorScheme::light);
    widget.adjustSize();
    // Twice the logical size in pixels with a ratio of 2, so the widget still draws in its own
    // logical coordinates, only at double resolution.
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(dark ? QColor(20, 24, 34) : QColor(245, 243, 238));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

// Heights add the same spacing between rows as between children. For example, "exact fit stays"
// with widths 50, 40, 20 and spacing 10 in 100: 50 + 10 + 40 = 100 fills the first row, and 20
// starts a second row, giving 20 + 10 + 20 = 50. With no proposal the width is taken as 500, so
// 200 + 10 + 200 = 410 fits, the third child would reach 620, and it wraps.
TEST(FlowRow, SizeAnswersTheAvailableWidthAndTheRowsHeight)
{
    struct Case {
        const char* name;
        // No value means no width is proposed; the cases expect 500 to be used then.
        std::optional<qreal> proposed;
        QList<QSizeF> sizes;
        qreal spacing;
        QSizeF expected;
    };
    const Case cases[] = {
        {"no children", 300.0, {}, 8, {300, 0}},
        {"no children, no proposal", std::nullopt, {}, 8, {500, 0}},
        {"one row", 300.0, widths({40, 40, 40}), 8, {300, 20}},
        {"exact fit stays", 100.0, widths({50, 40, 20}), 10, {100, 20 + 10 + 20}},
        {"unspecified width wraps at 500", std::nullopt, widths({200, 200, 200}), 10, {500, 50}},
        {"too wide child on its own row", 100.0, widths({30, 150, 30}), 5, {100, 20 * 3 + 5 * 2}},
        {"first child too wide does not add a row", 100.0, widths({150}), 5, {100, 20}},
        {"tallest child sets the row", 300.0, {QSizeF(40, 10), QSizeF(40, 28), QSizeF(40, 12)}, 8, {300, 28}},
    };
    // The case name goes into the failure message, so a failing case can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(FlowRow::sizeThatFits(c.proposed, c.sizes, c.spacing), c.expected) << c.name;
}

// The third case: 40 + 4 + 40 = 84 fits in 90, but adding the third child would reach 128, so it
// wraps. The next row starts at 30 + 4 = 34, below the taller child. In the second case the
// placements start at the rectangle's corner (10, 5) and not at zero.
TEST(FlowRow, PlacesChildrenRowByRowFromTheTopLeadingCorner)
{
    // Width 100, spacing 10: 50 and 40 share a row (60 + 40 = 100 does not exceed it).
    EXPECT_EQ(FlowRow::placements(QRectF(0, 0, 100, 200), widths({50, 40, 20}), 10),
              (QList<QPointF>{{0, 0}, {60, 0}, {0, 30}}));
    // A child wider than the row sits alone at a row's start and is not shrunk.
    EXPECT_EQ(FlowRow::placements(QRectF(10, 5, 100, 200), widths({30, 150, 30}), 5),
              (QList<QPointF>{{10, 5}, {10, 30}, {10, 55}}));
    // Children of a row share their top edge; the next row starts below the tallest.
    EXPECT_EQ(FlowRow::placements(QRectF(0, 0, 90, 200), {QSizeF(40, 10), QSizeF(40, 30), QSizeF(40, 10)}, 4),
              (QList<QPointF>{{0, 0}, {44, 0}, {0, 34}}));
    // With no children there is nothing to place, and the list comes back empty.
    EXPECT_TRUE(FlowRow::placements(QRectF(0, 0, 90, 200), {}, 4).isEmpty());
}

// Passing the container as parent makes the FlowRow the container's layout, so setGeometry below
// moves the real Block widgets.
TEST(FlowRow, LaysOutRealWidgetsAtTheirIdealSizes)
{
    QWidget container;
    auto* flow = new FlowRow(10, &container);
    QList<Block*> blocks;
    for (const int w : {50, 40, 20, 130}) {
        blocks.append(new Block(QSize(w, 20)));
        flow->addWidget(blocks.last());
    }
    auto* hidden = new Block(QSize(30, 20));
    flow->addWidget(hidden);
    // Hidden after it has been added, so the layout has to skip hidden children when it measures
    // and not only when a widget is added.
    hidden->hide();

    EXPECT_TRUE(flow->hasHeightForWidth());
    // Rows are 50 and 40, then 20, then 130 on its own: 3 × 20 + 2 × 10 = 80. The hidden block of
    // 30 would have needed a fourth row, so this height shows that it was left out.
    EXPECT_EQ(flow->heightForWidth(100), 20 * 3 + 10 * 2);
    // The widths add up to 50 + 40 + 20 + 130 plus three gaps of 10, which is 270; that fits in
    // the 500-wide no-proposal row, so the hint is one row high.
    EXPECT_EQ(flow->sizeHint(), QSize(500, 20));

    // Gives the same widths, spacing and width as the first placements case, so the first three
    // geometries repeat those points at the blocks' own sizes.
    flow->setGeometry(QRect(0, 0, 100, 200));
    EXPECT_EQ(blocks[0]->geometry(), QRect(0, 0, 50, 20));
    EXPECT_EQ(blocks[1]->geometry(), QRect(60, 0, 40, 20));
    EXPECT_EQ(blocks[2]->geometry(), QRect(0, 30, 20, 20));
    EXPECT_EQ(blocks[3]->geometry(), QRect(0, 60, 130, 20)) << "wider than the row: overflows, not shrunk";
}

// The face is 3 units smaller than the widget in each direction and the shadow is the same
// rectangle moved by (3, 3). When pressed, only the face moves, by (2, 2), and the widget keeps
// its size, so pressing never changes the layout around the button.
TEST(PrimaryButton, PressingMovesTheFaceTowardsItsStillShadow)
{
    // Fonts are registered before measuring, because a button's size hint depends on the metrics
    // of its text.
    ShellTestSupport::registerFontsOnce();
    PrimaryButton button(QStringLiteral("Continue"));
    button.resize(button.sizeHint());
    const QSize size = button.size();
    EXPECT_GE(size.height(), 43);

    const QRectF restingFace = button.faceRect();
    const QRectF shadow = button.shadowRect();
    EXPECT_EQ(restingFace, QRectF(0, 0, size.width() - 3, size.height() - 3));
    EXPECT_EQ(shadow, restingFace.translated(3, 3));

    button.setDown(true);
    EXPECT_EQ(button.faceRect(), restingFace.translated(2, 2));
    EXPECT_EQ(button.shadowRect(), shadow);
    EXPECT_EQ(button.size(), size);

    bool clicked = false;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { clicked = true; });
    // Released first, so the simulated click starts from the resting state instead of from the
    // pressed state set above.
    button.setDown(false);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(size.width() / 2, size.height() / 2));
    EXPECT_TRUE(clicked);
    clicked = false;
    // (1, 1) lies inside the widget but outside the rounded face, so this checks that hits are
    // tested against the face shape and not against the whole rectangle.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1)); // outside the rounded corner
    EXPECT_FALSE(clicked);
}

// The primary button reports an opacity of 0.35 when an ancestor is disabled. The ghost button's
// picture stays the same in both states, and only pressing changes its border opacity, from 1.0 to
// 0.5.
TEST(PrimaryButton, IsDimmedInADisabledContainerWhileTheGhostButtonIsNot)
{
    QWidget container;
    auto* primary = new PrimaryButton(QStringLiteral("Continue"), &container);
    auto* ghost = new GhostButton(QStringLiteral("Skip"), &container);
    EXPECT_EQ(primary->drawingOpacity(), 1.0);
    container.setEnabled(false);
    EXPECT_EQ(primary->drawingOpacity(), 0.35);

    // The ghost draws the same either way.
    ghost->resize(ghost->sizeHint());
    // The container was disabled above, so the lambda turns it back on before taking the reference
    // picture and so compares an enabled ghost against a disabled one.
    const QImage enabledGhost = [&] {
        container.setEnabled(true);
        return picture(*ghost, false);
    }();
    container.setEnabled(false);
    EXPECT_EQ(picture(*ghost, false), enabledGhost);
    EXPECT_EQ(ghost->borderOpacity(), 1.0);
    ghost->setDown(true);
    EXPECT_EQ(ghost->borderOpacity(), 0.5);
}

TEST(GhostButton, IsAtLeastThirtySixHighWithEighteenUnitsEachSide)
{
    ShellTestSupport::registerFontsOnce();
    GhostButton button(QStringLiteral("Skip"));
    // The hint is exactly 36 high, and its width is more than 36 because it holds the text plus 18
    // on each side.
    const QSize size = button.sizeHint();
    EXPECT_EQ(size.height(), 36);
    EXPECT_GT(size.width(), 36);
}

// displayedText is checked again after setText, so the capitals come from each new text. The ok
// and waiting states must give different pictures, and the ok one must differ from the brand paper
// colour in more than 100 pixels.
TEST(Chip, ShowsItsTextInCapitals)
{
    ShellTestSupport::registerFontsOnce();
    Chip chip(QStringLiteral("Granted ok"), true);
    EXPECT_EQ(chip.displayedText(), QStringLiteral("GRANTED OK"));
    chip.setText(QStringLiteral("ctrl"));
    EXPECT_EQ(chip.displayedText(), QStringLiteral("CTRL"));
    const QImage ok = picture(chip, false);
    chip.setOk(false);
    const QImage waiting = picture(chip, false);
    EXPECT_NE(ok, waiting);
    EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(ok, BrandPalette::brandPaper()), 100) << "the green capsule";
}

// Both cards must end up the same size, so a highlight never moves neighbouring widgets. A
// highlighted card carries a drop shadow with offset (4, 4) and blur 0, coloured with the brand
// ink in light mode. A plain card carries no effect at all.
TEST(Card, HighlightChangesOnlyTheBorderAndTheShadow)
{
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* plain = new Card(new QLabel(QStringLiteral("One")), false);
    auto* lit = new Card(new QLabel(QStringLiteral("One")), true);
    layout->addWidget(plain);
    layout->addWidget(lit);
    page.resize(400, 300);
    // The page is never shown, so its layout and then the card's inner layout are activated by
    // hand to give final geometries to compare.
    layout->activate();
    plain->layout()->activate();

    EXPECT_EQ(plain->size(), lit->size());
    EXPECT_EQ(plain->width(), page.width() - layout->contentsMargins().left() - layout->contentsMargins().right())
        << "as wide as allowed";
    // The content sits 16 units in from the card's top-left corner.
    EXPECT_EQ(plain->content()->geometry().topLeft(), QPoint(16, 16));
    EXPECT_EQ(plain->graphicsEffect(), nullptr);
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(lit->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->offset(), QPointF(4, 4));
    EXPECT_EQ(shadow->blurRadius(), 0);
    EXPECT_EQ(shadow->color(), BrandPalette::brandInk());

    // The scheme is forced on the page, an ancestor of the card, and the shadow pointer kept from
    // before must change colour. So the card updates its existing effect and does not wait for a
    // new one.
    ViewEnvironment::forceColorScheme(&page, ColorScheme::dark);
    EXPECT_EQ(shadow->color(), QColor::fromRgbF(0, 0, 0, 0.6f));
    // Turning the highlight off removes the effect completely and leaves the size unchanged.
    lit->setHighlighted(false);
    EXPECT_EQ(lit->graphicsEffect(), nullptr);
    EXPECT_EQ(lit->size(), plain->size());
}

TEST(Keycap, KeepsItsMinimumAndWidensForLongLabels)
{
    ShellTestSupport::registerFontsOnce();
    Keycap shortKey(QStringLiteral("A"), false);
    // A one-letter label stays at the minimum face of 44 × 28, plus 2 below for the shadow, giving
    // 30.
    EXPECT_EQ(shortKey.sizeHint(), QSize(44, 30)); // 44 x 28 and 2 below for the shadow
    Keycap longKey(QStringLiteral("Right Command and Option"), true);
    const QFontMetricsF metrics(longKey.font());
    // Long labels widen the key to at least the text's advance plus 22, measured with the key's
    // own font.
    EXPECT_GE(longKey.sizeHint().width(), int(metrics.horizontalAdvance(longKey.label()) + 22));
    longKey.resize(longKey.sizeHint());
    // At its hint size the face spans the full width and is 28 high, which leaves the 2 units
    // below it for the shadow.
    EXPECT_EQ(longKey.faceRect(), QRectF(0, 0, longKey.width(), 28));
}

TEST(StepHeader, WrapsItsTextsAndLeavesRoomBelow)
{
    ShellTestSupport::registerFontsOnce();
    StepHeader header(QStringLiteral("Choose your keys"),
                      QStringLiteral("Hold the key while you speak, and let go when you are done. You can change it "
                                     "later in the settings."));
    // The header's layout has to trade width for height, so that wrapped text can ask for more
    // lines when it is narrow.
    ASSERT_TRUE(header.layout()->hasHeightForWidth());
    // 220 and 900 are far enough apart that the long subtitle must take more lines at the narrow
    // width.
    const int narrow = header.layout()->totalHeightForWidth(220);
    const int wide = header.layout()->totalHeightForWidth(900);
    EXPECT_GT(narrow, wide) << "narrower means more lines";
    EXPECT_EQ(header.layout()->contentsMargins().bottom(), 22);
    EXPECT_EQ(header.layout()->spacing(), 10);
}

// Puts every building block on one page and draws it once light and once dark. Each picture must
// differ from its background colour in more than 2000 pixels.
TEST(ViewBuildingBlocks, DrawInBothAppearances)
{
    // Set PV_VIEW_SNAPSHOT_DIR to keep the pictures for a look.
    ShellTestSupport::registerFontsOnce();
    const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    for (const bool dark : {false, true}) {
        QWidget page;
        // With this attribute show() makes the page visible and laid out without opening a window
        // on screen.
        page.setAttribute(Qt::WA_DontShowOnScreen);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(16);
        layout->addWidget(new StepHeader(QStringLiteral("단축키를 고르세요"),
                                         QStringLiteral("Hold the key while you speak, and let go when you are done.")));
        // The chips and keycaps share a FlowRow inside a highlighted card, so wrapping and the
        // card's shadow are drawn together.
        auto* chips = new QWidget;
        auto* flow = new FlowRow(8, chips);
        flow->addWidget(new Chip(QStringLiteral("Microphone"), true));
        flow->addWidget(new Chip(QStringLiteral("접근성"), false));
        flow->addWidget(new Keycap(QStringLiteral("Ctrl"), false));
        flow->addWidget(new Keycap(QStringLiteral("Shift"), true));
        layout->addWidget(new Card(chips, true));
        layout->addWidget(new Card(new QLabel(QStringLiteral("A plain card")), false));
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(new PrimaryButton(QStringLiteral("Continue")));
        buttons->addWidget(new GhostButton(QStringLiteral("나중에")));
        buttons->addStretch();
        layout->addLayout(buttons);
        page.resize(460, 420);
        page.show();
        const QImage image = picture(page, dark);
        page.hide();
        // The colours are the same backgrounds that picture() fills with, so only the pixels the
        // blocks painted are counted.
        EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, dark ? QColor(20, 24, 34) : QColor(245, 243, 238)), 2000);
        if (!keep.isEmpty()) {
            // mkpath creates the whole folder chain if needed, and each scheme writes its own file
            // name, so the two pictures do not overwrite each other.
            QDir().mkpath(keep);
            image.save(QDir(keep).filePath(dark ? QStringLiteral("blocks-dark.png") : QStringLiteral("blocks-light.png")));
        }
    }
}
