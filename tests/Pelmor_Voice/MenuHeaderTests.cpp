// The status menu's header card and the menu item font.
#include "ShellTestSupport.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/MenuHeader.h"
#include "Pelmor_Voice/MenuHeaderModel.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QAction>
#include <QDir>
#include <QFontInfo>
#include <QMenu>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace {

// Fonts are registered before each test so that the rendered text and the height checks use the
// brand font.
class MenuHeaderTest : public ::testing::Test {
protected:
    void SetUp() override { ShellTestSupport::registerFontsOnce(); }

    // Forces the scheme on the header and renders it into an image twice its size at a device
    // pixel ratio of 2, so a logical point (x, y) is read at pixel (2x, 2y) in the tests below;
    // the transparent fill leaves alpha 0 wherever the header paints nothing.
    static QImage render(MenuHeader& header, ColorScheme scheme)
    {
        ViewEnvironment::forceColorScheme(&header, scheme);
        QImage image(header.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        header.render(&image);
        // When PV_SNAPSHOT_DIR is set the image is also saved there, named by scheme and line
        // count, for example menu-header-dark-3.png for a dark three-line header.
        if (const QByteArray folder = qgetenv("PV_SNAPSHOT_DIR"); !folder.isEmpty())
            image.save(QDir(QString::fromLocal8Bit(folder))
                           .filePath(QStringLiteral("menu-header-%1-%2.png")
                                         .arg(scheme == ColorScheme::dark ? "dark" : "light")
                                         .arg(header.lines().size())));
        return image;
    }

    ShellTestSupport::LanguageScope language;
    MenuHeaderModel model;
};

} // namespace

TEST_F(MenuHeaderTest, ShowsTheNameTheStatusInCapitalsAndTheAccountWhenThereIsOne)
{
    // The state is given in mixed case; the second header line shows it upper-cased.
    model.setState(QStringLiteral("Listening · bilingual"));
    MenuHeader header(&model);
    EXPECT_EQ(header.lines(), (QStringList{appDisplayName(), QStringLiteral("LISTENING · BILINGUAL")}));
    // The width is fixed at 260 and does not change with the number of lines.
    EXPECT_EQ(header.width(), 260);
    // The two-line height is kept so that adding and then removing the account line can be
    // compared with it.
    const int twoLines = header.height();

    model.setAccount(QStringLiteral("mina@example.com"));
    EXPECT_EQ(header.lines(), (QStringList{appDisplayName(), QStringLiteral("LISTENING · BILINGUAL"),
                                           QStringLiteral("mina@example.com")}));
    EXPECT_GT(header.height(), twoLines + 10) << "a third line and its spacing";
    EXPECT_EQ(header.width(), 260);

    model.setState(QStringLiteral("ready"));
    EXPECT_EQ(header.lines().at(1), QStringLiteral("READY")) << "follows the model";
    // Clearing the account drops the third line and brings the height back to exactly the two-line
    // value.
    model.setAccount(std::nullopt);
    EXPECT_EQ(header.lines().size(), 2);
    EXPECT_EQ(header.height(), twoLines);
}

TEST_F(MenuHeaderTest, ALongAccountIsCutToOneLine)
{
    model.setState(QStringLiteral("Ready"));
    model.setAccount(QStringLiteral("someone.with.a.very.long.name.indeed@a-rather-long-company-domain.example.com"));
    MenuHeader header(&model);
    const QString shown = header.lines().at(2);
    // U+2026 is the horizontal ellipsis, so the account is shortened to fit instead of wrapping.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // A separate header with a short account gives the height of three one-line rows; its model
    // lives only inside the lambda, which returns just the height.
    const int threeShortLines = [&] {
        MenuHeaderModel shortModel;
        shortModel.setState(QStringLiteral("Ready"));
        shortModel.setAccount(QStringLiteral("a@b.c"));
        return MenuHeader(&shortModel).height();
    }();
    EXPECT_EQ(header.height(), threeShortLines) << "still one line high";
}

TEST_F(MenuHeaderTest, TheCardAndItsTextFollowTheColourScheme)
{
    model.setState(QStringLiteral("Ready"));
    model.setAccount(QStringLiteral("mina@example.com"));
    MenuHeader header(&model);

    // Samples logical point (8, 3), near the top-left of the card, doubled for the pixel ratio.
    const auto cardColour = [](const QImage& image) { return image.pixelColor(2 * 8, 2 * 3); };
    const QImage light = render(header, ColorScheme::light);
    const QImage dark = render(header, ColorScheme::dark);
    EXPECT_EQ(cardColour(light).rgb(), BrandPalette::brandCard().rgb());
    EXPECT_EQ(cardColour(dark).rgb(), BrandPalette::brandInk().rgb());
    // With a width of 260 and an inset of 5, the card spans logical x from 5 to 255, so x = 2 on
    // the left and x = 257 on the right stay transparent.
    EXPECT_EQ(light.pixelColor(2 * 2, 2 * 20).alpha(), 0) << "the card is inset by 5 at the sides";
    EXPECT_EQ(dark.pixelColor(2 * 257, 2 * 20).alpha(), 0);

    // Text is drawn in the scheme's colours: light text on the dark card, dark on the light one.
    EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(dark, BrandPalette::brandInk(), 120), 50);
    int brightOnDark = 0;
    int darkOnLight = 0;
    // Scans every row between logical x 10 and 250 in both images, which have the same size
    // because they come from the same header, counting bright pixels (grey above 200) on the dark
    // card and dark pixels (grey below 80) on the light one.
    for (int y = 0; y < dark.height(); ++y) {
        for (int x = 2 * 10; x < 2 * 250; ++x) {
            brightOnDark += qGray(dark.pixel(x, y)) > 200;
            darkOnLight += qGray(light.pixel(x, y)) < 80;
        }
    }
    EXPECT_GT(brightOnDark, 100);
    EXPECT_GT(darkOnLight, 100);
}

TEST_F(MenuHeaderTest, GoesAtTheTopOfTheMenuAsACardOrAsPlainItems)
{
    model.setState(QStringLiteral("Ready"));
    QMenu menu;
    QAction* quit = menu.addAction(QStringLiteral("Quit"));

    // The card form inserts one disabled widget action ahead of the existing Quit item, and its
    // widget is a MenuHeader.
    const QList<QAction*> card = MenuHeader::addTo(&menu, &model, true);
    ASSERT_EQ(card.size(), 1);
    EXPECT_EQ(menu.actions().first(), card.first());
    EXPECT_FALSE(card.first()->isEnabled());
    auto* widgetItem = qobject_cast<QWidgetAction*>(card.first());
    ASSERT_NE(widgetItem, nullptr);
    EXPECT_NE(qobject_cast<MenuHeader*>(widgetItem->defaultWidget()), nullptr);

    QMenu plainMenu;
    plainMenu.addAction(quit);
    // The plain form inserts three disabled text actions ahead of the existing items; the account
    // action is present even with no account but is hidden, so the three positions stay fixed.
    const QList<QAction*> plain = MenuHeader::addTo(&plainMenu, &model, false);
    ASSERT_EQ(plain.size(), 3);
    EXPECT_EQ(plainMenu.actions().mid(0, 3), plain);
    EXPECT_EQ(plainMenu.actions().last(), quit);
    EXPECT_EQ(plain.at(0)->text(), appDisplayName());
    EXPECT_EQ(plain.at(1)->text(), QStringLiteral("READY"));
    EXPECT_FALSE(plain.at(2)->isVisible()) << "no account, no line";
    for (QAction* item : plain)
        EXPECT_FALSE(item->isEnabled());

    // The plain items follow later changes to the model: the state is upper-cased again and the
    // account line becomes visible with the account text.
    model.setState(QStringLiteral("Processing"));
    model.setAccount(QStringLiteral("mina@example.com"));
    EXPECT_EQ(plain.at(1)->text(), QStringLiteral("PROCESSING"));
    EXPECT_TRUE(plain.at(2)->isVisible());
    EXPECT_EQ(plain.at(2)->text(), QStringLiteral("mina@example.com"));
    // plainLines gives the same three texts straight from the model, without a menu.
    EXPECT_EQ(MenuHeader::plainLines(model),
              (QStringList{appDisplayName(), QStringLiteral("PROCESSING"), QStringLiteral("mina@example.com")}));
}

TEST_F(MenuHeaderTest, MenuItemsTakeTheBrandFontEvenWithoutATitle)
{
    QAction titled(QStringLiteral("Paste Last Transcript"));
    QAction untitled;
    // The font is applied to an action with a title and to one without, and both must resolve to
    // the same family, weight and size.
    applyMenuItemFont(&titled);
    applyMenuItemFont(&untitled);
    for (QAction* item : {&titled, &untitled}) {
        // QFontInfo reports the font that actually resolved, so a missing registered family would
        // show up here as a different family.
        const QFontInfo info(item->font());
        EXPECT_EQ(info.family(), QStringLiteral("Figtree"));
        EXPECT_EQ(item->font().weight(), QFont::Normal);
        // The pixel size is allowed to be within one pixel of 13.5.
        EXPECT_NEAR(info.pixelSize(), 13.5, 1.0);
    }
    // Applying the font leaves the text of an untitled action empty.
    EXPECT_TRUE(untitled.text().isEmpty());
}
