// The settings window: its sidebar and panes, the shared navigation, the language switch,
// the size limits, the voice summary loaded on each show, and pictures of every pane built
// so far signed in and out, in both languages and appearances.
#include "Pelmor_Voice/APIClientHarness.h"
#include "Pelmor_Voice/App/RecordingEngine.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/AccountPane.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/KeysStep.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/SettingsNavigation.h"
#include "Pelmor_Voice/SettingsView.h"
#include "Pelmor_Voice/SettingsWindow.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/VocabularyView.h"
#include "Pelmor_Voice/VoicePane.h"
#include "Platform/fake/FakePermissionProbe.h"

#include <QAbstractButton>
#include <QDir>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Pane = SettingsNavigation::Pane;

// SetUp signs in and scripts an api/voice answer with empty cards and connections before building
// the model. Each test then creates its window with show().
class SettingsWindowTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ShellTestSupport::registerFontsOnce();
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        t.startSignedIn();
        t.backend.answer("GET", "api/voice",
                         { ScriptedResponse::json(200, QJsonObject { { "cards", QJsonObject {} },
                                                                     { "connections", QJsonObject {} } }) });
        monitor = std::make_unique<PermissionMonitor>(probe, t.h.scheduler, [](Permission) {}, nullptr);
        model = std::make_unique<OnboardingModel>(t.auth(), t.client(), *monitor, engine, *t.h.defaults, nullptr);
    }
    // The window is destroyed before the model stops, because the window was built from that
    // model.
    void TearDown() override
    {
        window.reset();
        model->stop();
        settle();
    }

    // Builds a new off-screen window, destroying any earlier one through the unique_ptr. The
    // window gets the model, the fixture's navigation, the shared language observer and a sign-out
    // counter.
    SettingsWindow& show()
    {
        window = std::make_unique<SettingsWindow>(
            SettingsView::Inputs { *model, navigation, UILanguageObserver::shared(), [this] { ++signOuts; } }, t.client());
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->show();
        settle();
        return *window;
    }
    // Valid only after show() has created the window.
    SettingsView& view() { return window->view(); }
    void settle(int ms = 40) { t.h.spinUntil([] { return false; }, ms); }
    // Clicks the centre of the pane's sidebar row and lets the view react. The ASSERT ends only
    // this helper, not the calling test.
    void click(Pane pane)
    {
        QAbstractButton* row = view().sidebarRow(pane);
        ASSERT_NE(row, nullptr) << qPrintable(SettingsNavigation::rawValue(pane));
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        settle();
    }

    ShellTestSupport::LanguageScope language;
    APIClientHarness t;
    FakePermissionProbe probe;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingEngine engine { log };
    std::unique_ptr<PermissionMonitor> monitor;
    std::unique_ptr<OnboardingModel> model;
    // Owned by the fixture, so the selected pane outlives any window and carries over into each
    // new show().
    SettingsNavigation navigation;
    std::unique_ptr<SettingsWindow> window;
    int signOuts = 0;
};

} // namespace

// Checks that each pane's name round-trips through paneNamed and that its title key is "settings."
// followed by the name. The test counts a localized value equal to the key as a missing title.
// Every pane is listed in the sidebar except handsFree.
TEST(SettingsNavigationTest, PanesHaveTheirNamesTitlesAndSymbols)
{
    ShellTestSupport::registerFontsOnce();
    SettingsNavigation navigation;
    EXPECT_EQ(navigation.pane(), Pane::account) << "a fresh process opens on account";
    QStringList names;
    for (Pane pane : SettingsNavigation::allPanes()) {
        const QString name = SettingsNavigation::rawValue(pane);
        names << name;
        EXPECT_EQ(SettingsNavigation::paneNamed(name), pane);
        EXPECT_EQ(SettingsNavigation::titleKey(pane), "settings." + name);
        EXPECT_NE(localized(SettingsNavigation::titleKey(pane)), SettingsNavigation::titleKey(pane)) << "a title";
        EXPECT_TRUE(SymbolImage::exists(SettingsNavigation::symbolName(pane))) << qPrintable(name);
        EXPECT_EQ(SettingsNavigation::isListedInSidebar(pane), pane != Pane::handsFree);
    }
    // The order of allPanes.
    EXPECT_EQ(names, (QStringList { "account", "keys", "handsFree", "voice", "words", "meetings", "general" }));
    // Name lookup is case-sensitive, and an empty name matches no pane.
    EXPECT_EQ(SettingsNavigation::paneNamed("Account"), std::nullopt);
    EXPECT_EQ(SettingsNavigation::paneNamed(""), std::nullopt);

    // paneChanged fires only when the pane actually changes.
    int changes = 0;
    QObject::connect(&navigation, &SettingsNavigation::paneChanged, [&changes] { ++changes; });
    navigation.setPane(Pane::account);
    EXPECT_EQ(changes, 0) << "the pane already shown changes nothing";
    navigation.setPane(Pane::voice);
    EXPECT_EQ(changes, 1);
}

TEST_F(SettingsWindowTest, EachRowSelectsItsPaneAndOnlyWordsScrollsByItself)
{
    SettingsWindow& w = show();
    EXPECT_EQ(w.windowTitle(), appDisplayName());
    EXPECT_EQ(view().shownPane(), Pane::account);
    // The panes built so far; the others are left out until their views exist.
    EXPECT_EQ(view().sidebarPanes(), (QList<Pane> { Pane::account, Pane::keys, Pane::voice, Pane::words }));
    EXPECT_EQ(view().sidebarRow(Pane::meetings), nullptr);
    EXPECT_EQ(view().sidebarRow(Pane::handsFree), nullptr);

    struct Case {
        Pane pane;
        std::function<bool(QWidget*)> isItsView;
        bool outerScroll;
    };
    // The list ends on account, so the loop returns to the start pane. words is the only one
    // without the outer scroll area.
    const QList<Case> cases = {
        { Pane::keys, [](QWidget* w) { return qobject_cast<KeysStep*>(w) != nullptr; }, true },
        { Pane::voice, [](QWidget* w) { return qobject_cast<VoicePane*>(w) != nullptr; }, true },
        { Pane::words, [](QWidget* w) { return qobject_cast<VocabularyView*>(w) != nullptr; }, false },
        { Pane::account, [](QWidget* w) { return qobject_cast<AccountPane*>(w) != nullptr; }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SettingsNavigation::rawValue(c.pane).toStdString());
        click(c.pane);
        EXPECT_EQ(navigation.pane(), c.pane);
        EXPECT_EQ(view().shownPane(), c.pane);
        EXPECT_TRUE(c.isItsView(view().paneWidget()));
        EXPECT_EQ(view().highlightedRows(), QList<Pane> { c.pane });
        EXPECT_EQ(view().detailScrollArea() != nullptr, c.outerScroll);
        EXPECT_TRUE(view().paneWidget()->isVisible());
        // The row of the pane shown changes nothing: the same view, its state kept.
        QWidget* shown = view().paneWidget();
        click(c.pane);
        EXPECT_EQ(view().paneWidget(), shown);
        EXPECT_EQ(view().highlightedRows(), QList<Pane> { c.pane });
    }
    // The voice pane's sign-in prompt selects account.
    t.auth().setPreviewSession(std::nullopt);
    click(Pane::voice);
    auto* voice = qobject_cast<VoicePane*>(view().paneWidget());
    ASSERT_NE(voice, nullptr);
    ASSERT_TRUE(voice->showsSignInPrompt());
    voice->signInButton()->click();
    settle();
    EXPECT_EQ(view().shownPane(), Pane::account);
}

TEST_F(SettingsWindowTest, APaneSetFromOutsideShowsWithoutARowAndAMissingPaneFallsBackToAccount)
{
    show();
    auto* handsFree = new QWidget;
    // The second field true here goes with no outer scroll area; general's false goes with one.
    view().setPaneSource(Pane::handsFree, { [handsFree] { return handsFree; }, true });
    EXPECT_EQ(view().sidebarRow(Pane::handsFree), nullptr) << "never listed";
    navigation.setPane(Pane::handsFree);
    settle();
    EXPECT_EQ(view().shownPane(), Pane::handsFree);
    EXPECT_EQ(view().paneWidget(), handsFree);
    EXPECT_TRUE(view().highlightedRows().isEmpty());
    EXPECT_EQ(view().detailScrollArea(), nullptr) << "it scrolls by itself";

    // general has no source yet, so the view falls back to account and highlights account's row.
    navigation.setPane(Pane::general);
    settle();
    EXPECT_EQ(view().shownPane(), Pane::account) << "no general pane in this build";
    EXPECT_EQ(view().highlightedRows(), QList<Pane> { Pane::account });

    // Its owner supplies it later: it is listed, in order.
    view().setPaneSource(Pane::general, { [] { return new QWidget; }, false });
    EXPECT_EQ(view().sidebarPanes(), (QList<Pane> { Pane::account, Pane::keys, Pane::voice, Pane::words, Pane::general }));
    EXPECT_EQ(view().shownPane(), Pane::general);
    EXPECT_NE(view().detailScrollArea(), nullptr);
}

TEST_F(SettingsWindowTest, SwitchingTheLanguageRedrawsEverythingAndKeepsThePane)
{
    show();
    click(Pane::voice);
    const QString englishTitle = view().sidebarRow(Pane::voice)->text();
    setUILanguage(QStringLiteral("ko"));
    // The relabel is waited for rather than assumed to happen synchronously.
    ASSERT_TRUE(t.h.spinUntil([&] { return view().sidebarRow(Pane::voice)
                                         && view().sidebarRow(Pane::voice)->text() != englishTitle; }));
    settle();
    for (Pane pane : view().sidebarPanes())
        EXPECT_EQ(view().sidebarRow(pane)->text(), localized(SettingsNavigation::titleKey(pane)));
    EXPECT_EQ(view().sidebarRow(Pane::account)->text(), QStringLiteral("계정"));
    EXPECT_EQ(view().shownPane(), Pane::voice);
    EXPECT_EQ(view().highlightedRows(), QList<Pane> { Pane::voice });
    auto* voice = qobject_cast<VoicePane*>(view().paneWidget());
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->rebuildButton()->text(), localized("vocab.refresh"));
    // Switches back and waits for the English title to return.
    setUILanguage(QStringLiteral("en"));
    ASSERT_TRUE(t.h.spinUntil([&] { return view().sidebarRow(Pane::voice)->text() == englishTitle; }));
}

TEST_F(SettingsWindowTest, TheWindowStartsAt820By600AndNeverGetsSmallerThan720By520)
{
    SettingsWindow& w = show();
    EXPECT_EQ(w.size(), QSize(820, 600));
    // A resize below the limits is clamped to at least 720 by 520.
    w.resize(500, 300);
    settle();
    EXPECT_GE(w.width(), 720);
    EXPECT_GE(w.height(), 520);
    EXPECT_TRUE(w.windowFlags() & Qt::Window);
    EXPECT_FALSE(w.windowFlags() & Qt::FramelessWindowHint) << "the window manager draws its title bar";
}

TEST_F(SettingsWindowTest, EachShowLoadsTheVoiceSummary)
{
    // Each show, including a show after a hide, sends one more api/voice request.
    SettingsWindow& w = show();
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice"), 1));
    w.hide();
    settle();
    w.show();
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice"), 2));
    // Changing panes loads nothing.
    click(Pane::voice);
    click(Pane::account);
    // The 100 ms wait gives any stray request time to arrive before the count is checked.
    settle(100);
    EXPECT_EQ(t.backend.requests("api/voice").size(), 2);
}

// For signed in and signed out, each language builds a fresh window and renders every built pane
// in light and dark. Each picture must be painted edge to edge, must hold more than 20,000 pixels
// that differ from the background, and must differ between light and dark.
TEST_F(SettingsWindowTest, PicturesOfEveryBuiltPane)
{
    const QList<Pane> panes = { Pane::account, Pane::keys, Pane::voice, Pane::words };
    for (const bool signedIn : { true, false }) {
        if (signedIn)
            t.auth().setPreviewSession(UserProfile { "u1", "ada@example.com", QStringLiteral("Ada Lovelace"), {}, std::nullopt });
        else
            t.auth().setPreviewSession(std::nullopt);
        for (const QString& code : { QStringLiteral("en"), QStringLiteral("ko") }) {
            setUILanguage(code);
            settle();
            SettingsWindow& w = show();
            for (Pane pane : panes) {
                navigation.setPane(pane);
                QList<QImage> pictures;
                for (const bool dark : { false, true }) {
                    const QString name = QStringLiteral("settings-%1-%2-%3-%4")
                                             .arg(SettingsNavigation::rawValue(pane), signedIn ? "in" : "out", code,
                                                  dark ? "dark" : "light");
                    SCOPED_TRACE(name.toStdString());
                    ViewEnvironment::forceColorScheme(&w, dark ? ColorScheme::dark : ColorScheme::light);
                    settle(20);
                    // The image is twice the window size at a device pixel ratio of 2, so render()
                    // fills it at 2x. An 820x600 window gives 1640x1200, and all 1,968,000 pixels
                    // must stop being magenta.
                    QImage image(w.size() * 2, QImage::Format_ARGB32_Premultiplied);
                    image.setDevicePixelRatio(2);
                    image.fill(Qt::magenta);
                    w.render(&image);
                    // The scheme's expected background, used to count the content pixels.
                    const QColor background = dark ? QColor(10, 15, 30) : QColor(245, 243, 238);
                    EXPECT_EQ(ShellTestSupport::pixelsDifferingFrom(image, Qt::magenta, 0) , image.width() * image.height())
                        << "the window paints all of itself";
                    EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, background), 20'000);
                    // Pictures are saved only when this variable names a directory; the file is
                    // named like "settings-voice-in-ko-dark.png".
                    const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
                    if (!keep.isEmpty()) {
                        QDir().mkpath(keep);
                        image.save(QDir(keep).filePath(name + QStringLiteral(".png")));
                    }
                    pictures.append(image);
                }
                EXPECT_NE(pictures[0], pictures[1]) << "light and dark differ";
            }
            // The window is dropped before the next language, and show() builds a new one.
            window.reset();
        }
    }
}
