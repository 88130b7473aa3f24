// The tray icon: its ink against light and dark panels, the picture and the name trays see,
// the primary click that opens and closes the menu, and the notice when there is no tray.
#include "Pelmor_Voice/StatusItem.h"
#include "Pelmor_Voice/StatusItemIconEngine.h"
#include "Pelmor_Voice/StatusItemInk.h"
#include "Platform/fake/FakeDesktopAppearance.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeTrayBackdrop.h"
#include "Platform/fake/TestLogSink.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace {

// Pixels of `image` (premultiplied) whose colour is close to `color` and mostly opaque.
int pixelsOf(const QImage& image, const QColor& color)
{
    // Converting to ARGB32 gives straight, non-premultiplied channel values, whatever format the
    // renderer produced, so the channel comparisons below are against the true colour.
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QColor pixel = plain.pixelColor(x, y);
            // A pixel counts only if its alpha is above 200 and each channel is within 11 of the
            // target. Against (230,120,20), the pixel (240,125,15,255) counts, while an
            // antialiased edge at alpha 150 does not.
            if (pixel.alpha() > 200 && std::abs(pixel.red() - color.red()) < 12
                && std::abs(pixel.green() - color.green()) < 12 && std::abs(pixel.blue() - color.blue()) < 12)
                ++count;
        }
    }
    return count;
}

} // namespace

// The rows fix the precedence. A colour the tray asks for wins even over a black panel. A known
// panel beats the desktop scheme. A dark desktop gets light ink and a light desktop gets dark ink.
// With nothing known, the ink is light with a translucent black outline.
TEST(StatusItemInkTest, EachSourceDecidesInItsOrder)
{
    const QColor asked(200, 120, 0);
    const struct {
        const char* what;
        // The reading's first member is the colour the tray asks for and the second is the panel
        // background; an empty reading knows neither.
        TrayBackdropReading tray;
        std::optional<ColorScheme> desktop;
        StatusItemInk expected;
    } cases[] = {
        { "the tray's own icon colour", { asked, QColor(Qt::black) }, ColorScheme::light, { asked, std::nullopt } },
        { "a black panel", { std::nullopt, QColor(Qt::black) }, ColorScheme::light, { StatusItemInk::light(), std::nullopt } },
        { "a light panel", { std::nullopt, QColor(240, 240, 240) }, ColorScheme::dark, { StatusItemInk::dark(), std::nullopt } },
        { "a dark desktop", {}, ColorScheme::dark, { StatusItemInk::light(), std::nullopt } },
        { "a light desktop", {}, ColorScheme::light, { StatusItemInk::dark(), std::nullopt } },
        { "nothing known", {}, std::nullopt, { StatusItemInk::light(), QColor(0, 0, 0, 200) } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusItemInk::choose(c.tray, c.desktop), c.expected) << c.what;
}

// Sweeps 52 grey levels (0 to 255 in steps of 5) through three families (neutral grey, a red ramp
// and a green-to-blue crossfade), so 156 panel colours. Each has no tray colour and no desktop
// preference, so the panel alone decides, and the chosen fill must reach at least 3:1 against it.
TEST(StatusItemInkTest, ThePanelsColourNeverLeavesTheMarkBelowThreeToOne)
{
    for (int grey = 0; grey <= 255; grey += 5) {
        for (const QColor background : { QColor(grey, grey, grey), QColor(grey, 0, 0), QColor(0, grey, 255 - grey) }) {
            const StatusItemInk ink = StatusItemInk::choose({ std::nullopt, background }, std::nullopt);
            EXPECT_GE(StatusItemInk::contrastRatio(ink.fill, background), 3.0) << background.name().toStdString();
        }
    }
    // These anchor the ends of the scale: white on black gives 21:1 and a colour against itself
    // gives 1:1.
    EXPECT_NEAR(StatusItemInk::contrastRatio(Qt::white, Qt::black), 21.0, 0.01);
    EXPECT_NEAR(StatusItemInk::contrastRatio(Qt::gray, Qt::gray), 1.0, 0.01);
}

TEST(StatusItemIconTest, TheMarkAndItsSymbolAreDrawnInTheInk)
{
    // An ink with no outline, so only fill-coloured pixels are expected.
    const StatusItemInk orange { QColor(230, 120, 20), std::nullopt };
    const QImage plain = StatusItemIconEngine::render(QStringLiteral("mic"), orange, QSize(64, 64));
    EXPECT_GT(pixelsOf(plain, orange.fill), 100);

    // With a symbol the picture is wider: its right part is the symbol, in the same ink.
    const QImage withSymbol = StatusItemIconEngine::render(QStringLiteral("exclamationmark.circle"), orange, QSize(64, 64));
    // Takes the rightmost 24 columns (x from 40 to 63) of the picture with the symbol.
    const QImage symbolPart = withSymbol.copy(40, 0, 24, 64);
    EXPECT_GT(pixelsOf(symbolPart, orange.fill), 20);
    // The bare mark has no ink in columns 56 to 63, so ink found at the right of the picture with
    // the symbol comes from the symbol.
    EXPECT_EQ(pixelsOf(plain.copy(56, 0, 8, 64), orange.fill), 0) << "the bare mark leaves the right edge empty";

    // An unknown symbol draws the bare mark.
    EXPECT_EQ(StatusItemIconEngine::render(QStringLiteral("no.such.symbol"), orange, QSize(64, 64)), plain);

    // With an outline, dark pixels surround the fill.
    const StatusItemInk outlined { Qt::white, QColor(0, 0, 0) };
    // White fill with an opaque black outline: both colours pass the alpha-above-200 filter in
    // pixelsOf, so each can be counted on its own.
    const QImage edged = StatusItemIconEngine::render(QStringLiteral("mic"), outlined, QSize(64, 64));
    EXPECT_GT(pixelsOf(edged, Qt::white), 50);
    EXPECT_GT(pixelsOf(edged, Qt::black), 50);
}

// Each test gets a fresh fake scheduler, desktop appearance, tray backdrop, tray icon and a menu
// with one action.
class StatusItemTest : public ::testing::Test {
protected:
    StatusItemTest() { menu.addAction(QStringLiteral("First")); }

    // By default a tray is always available. The recheck waits 10 seconds, and each no-tray notice
    // only increments notices, so tests can count them. The appearance is passed as a pointer to
    // the fixture's desktop, and the backdrop is shared, so tests can change the reading after the
    // item is made.
    std::unique_ptr<StatusItem> make(std::function<bool()> trayAvailable = [] { return true; })
    {
        return std::make_unique<StatusItem>(StatusItem::Collaborators {
            .scheduler = scheduler,
            .appearance = &desktop,
            .backdrop = backdrop,
            .trayAvailable = std::move(trayAvailable),
            .trayRecheckSeconds = 10,
            .showNoTrayNotice = [this] { ++notices; },
            .themeIconName = QStringLiteral("ca.pelmorable.pelmor-voice-symbolic"),
        });
    }

    // Renders the tray's current icon at 44×44 and returns whichever ink covers more than 30
    // pixels, checking light before dark. It returns an invalid QColor when neither does.
    QColor iconFill()
    {
        const QImage image = tray.icon().pixmap(QSize(44, 44)).toImage();
        for (const QColor candidate : { StatusItemInk::light(), StatusItemInk::dark() }) {
            if (pixelsOf(image, candidate) > 30)
                return candidate;
        }
        return {};
    }

    // Virtual time: nothing the item schedules runs until a test calls advance or runPending.
    FakeScheduler scheduler;
    FakeDesktopAppearance desktop;
    std::shared_ptr<FakeTrayBackdrop> backdrop = std::make_shared<FakeTrayBackdrop>();
    QSystemTrayIcon tray;
    QMenu menu;
    int notices = 0;
};

// Trigger is the primary click; two in a row toggle the menu open and then closed.
TEST_F(StatusItemTest, APrimaryClickOpensTheMenuAndASecondClosesIt)
{
    auto item = make();
    item->attach(tray, &menu);

    Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(menu.isVisible());
    Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(menu.isVisible());

    // The secondary click's menu is the tray's own business.
    scheduler.advance(1);
    Q_EMIT tray.activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(StatusItemTest, TheClickThatClosedTheMenuDoesNotOpenItAgain)
{
    auto item = make();
    item->attach(tray, &menu);
    Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(menu.isVisible());

    // A press outside closes the menu first, then reaches the mark.
    menu.hide();
    scheduler.advance(0.1);
    Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(menu.isVisible());

    // Once closingClickSeconds has passed since the hide, a click counts as new and opens the
    // menu.
    scheduler.advance(StatusItem::closingClickSeconds());
    Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(menu.isVisible()) << "a later click opens it";
    menu.hide();
}

TEST_F(StatusItemTest, TrayThatNeverComesIsReportedOnceAfterTheRecheck)
{
    auto log = TestLogSink::install();
    auto item = make([] { return false; });
    item->attach(tray, &menu);
    EXPECT_EQ(notices, 0) << "the tray may still be starting";
    // 9.9 seconds is still before the 10-second recheck set in make, so nothing is reported yet.
    scheduler.advance(9.9);
    EXPECT_EQ(notices, 0);
    // The total is now 10.1 seconds, past the recheck, so the missing tray is reported once, both
    // as a notice and in the app log.
    scheduler.advance(0.2);
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(log->contains(QStringLiteral("status_item_no_tray"), QStringLiteral("app")));

    // Later menus and refreshes say nothing more.
    item->attach(tray, &menu);
    item->setSymbol(QStringLiteral("mic.fill"));
    scheduler.advance(60);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(log->lines(QStringLiteral("app")).filter(QStringLiteral("status_item_no_tray")).size(), 1);
}

TEST_F(StatusItemTest, ATrayThatAppearsBeforeTheRecheckNeedsNoNotice)
{
    bool available = false;
    auto item = make([&] { return available; });
    item->attach(tray, &menu);
    scheduler.advance(5);
    // The tray appears at 5 seconds, so the recheck at 10 seconds finds it and reports nothing.
    available = true;
    scheduler.advance(10);
    EXPECT_EQ(notices, 0);
    EXPECT_FALSE(item->noTrayReported());
}

TEST_F(StatusItemTest, TheInkFollowsThePanelThenTheDesktop)
{
    auto item = make();
    // With no desktop preference and an empty tray reading, the item starts from the nothing-known
    // ink, whose outline alpha is 200.
    desktop.clearPreference();
    item->attach(tray, &menu);
    EXPECT_EQ(item->ink().outline, QColor(0, 0, 0, 200)) << "nothing known yet";

    // The tray's reading arrives: a light panel.
    backdrop->setReading({ std::nullopt, QColor(235, 235, 235) });
    desktop.setColorScheme(ColorScheme::dark); // a change re-reads the tray
    // The scheme change queues a new tray reading; runPending runs it, and the light panel (235)
    // then wins over the dark desktop.
    scheduler.runPending();
    EXPECT_EQ(item->ink(), (StatusItemInk { StatusItemInk::dark(), std::nullopt })) << "the panel wins";
    EXPECT_EQ(iconFill(), StatusItemInk::dark());

    // A tray that cannot be read leaves the desktop's preference.
    backdrop->setReading({});
    // Going through light and back to dark makes a real scheme change that ends on dark, so the
    // item re-reads the now-empty tray and falls back to the dark desktop, which gives light ink.
    desktop.setColorScheme(ColorScheme::light);
    desktop.setColorScheme(ColorScheme::dark);
    scheduler.runPending();
    EXPECT_EQ(item->ink().fill, StatusItemInk::light());
    EXPECT_EQ(iconFill(), StatusItemInk::light());
}

TEST_F(StatusItemTest, TraysThatTakeIconsByNameGetTheSymbolicMark)
{
    auto item = make();
    item->attach(tray, &menu);
    // The icon carries both a theme name, for trays that look icons up by name, and drawn pixels
    // for the rest.
    EXPECT_EQ(tray.icon().name(), QStringLiteral("ca.pelmorable.pelmor-voice-symbolic"));
    EXPECT_FALSE(tray.icon().pixmap(22, 22).isNull()) << "and the pixels for every other tray";

    // A state symbol exists only in the drawn picture.
    item->setSymbol(QStringLiteral("mic.fill"));
    // With a state symbol the name is dropped, so name-based trays must fall back to the drawn
    // picture; setting "mic" brings the themed name back.
    EXPECT_TRUE(tray.icon().name().isEmpty());
    item->setSymbol(QStringLiteral("mic"));
    EXPECT_EQ(tray.icon().name(), QStringLiteral("ca.pelmorable.pelmor-voice-symbolic"));
}
