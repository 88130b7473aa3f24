// The hands-free page: its steps following the launcher check, the live test following the
// bridge, the troubleshooting fold and the copies, the guide pictures, and how every state
// draws in both languages and appearances.
#include "../ShellTestSupport.h"

#include "Pelmor_Voice/Chip.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/HandsFreeGuideImage.h"
#include "Pelmor_Voice/HandsFreeInstallCheck.h"
#include "Pelmor_Voice/HandsFreeLiveTest.h"
#include "Pelmor_Voice/HandsFreeOnboardingCard.h"
#include "Pelmor_Voice/HandsFreePane.h"
#include "Pelmor_Voice/HandsFreeStepHeader.h"
#include "Pelmor_Voice/HandsFreeTroubleshooting.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/fake/FakeLauncherStore.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeScheduler.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using Phase = HandsFreeCursorBridge::LivePhase;
using Kind = Phase::Kind;

// Writes a picture of `size` to `path`, making its folder.
void writePicture(const QString& path, QSize size, QColor color)
{
    // The folder is made first because some pictures go into the HandsFreeGuide subfolder, and
    // QImage::save does not create folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    // QImage::save picks the format from the .png suffix.
    ASSERT_TRUE(image.save(path));
}

class HandsFreePaneTest : public ::testing::Test {
protected:
    // Fonts are registered once for the whole run. The language starts as English, and the bridge
    // is given the fake launcher store, so install checks read its listings.
    HandsFreePaneTest()
    {
        ShellTestSupport::registerFontsOnce();
        setUILanguage(QStringLiteral("en"));
        bridge.setLauncherStore(store);
    }

    // Leaving out withKeys leaves onOpenKeys unset, and the pane then offers no key links. The
    // default root ":/" points guide pictures at Qt resources.
    std::unique_ptr<HandsFreePane> makePane(bool withKeys = true, QString root = QStringLiteral(":/"))
    {
        HandsFreePane::Services services { .scheduler = scheduler, .pasteboard = &pasteboard };
        // The callback counts openings and returns settingsOpen. A false return is how a test
        // makes the pane show its keyboard-settings help.
        services.openVocalShortcuts = [this] {
            ++settingsOpened;
            return settingsOpen;
        };
        if (withKeys)
            services.onOpenKeys = [this] { ++keysOpened; };
        services.resourceRoot = std::move(root);
        auto pane = std::make_unique<HandsFreePane>(nullptr, bridge, std::move(services));
        // A fixed 600×900 size gives the layout a definite width, so widget visibility and column
        // width can be checked.
        pane->resize(600, 900);
        return pane;
    }

    QMap<QString, QImage> drawEveryState(const QString& code);

    // Lets the launcher check and the add task run to their next wait.
    void settle()
    {
        scheduler.runPending();
        QCoreApplication::processEvents();
        scheduler.runPending();
    }

public:
    ShellTestSupport::LanguageScope language;
    FakeScheduler scheduler;
    // The bridge uses the scheduler's clock, so scheduler.advance also moves trigger times. It is
    // declared after the scheduler so the clock exists when the bridge is built.
    HandsFreeCursorBridge bridge { scheduler.fakeClock() };
    // Shared, so the bridge and the test see the same listings count and the same made and
    // revealed records.
    std::shared_ptr<FakeLauncherStore> store = std::make_shared<FakeLauncherStore>();
    FakePasteboard pasteboard;
    int settingsOpened = 0;
    bool settingsOpen = true;
    int keysOpened = 0;
};

} // namespace

TEST(HandsFreeLiveTestLooks, LevelBarWidths)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float level;
        qreal width;
    } cases[] = { { 0, 6 }, { 0.1f, 34 }, { 0.2f, 68 }, { 0.7f, 68 }, { 1, 68 }, { -0.3f, 6 }, { nan, 6 },
                  { 0.01f, 6 }, { std::numeric_limits<float>::infinity(), 68 } };
    for (const auto& c : cases)
        EXPECT_NEAR(HandsFreeLiveTest::levelFillWidth(c.level), c.width, 0.01) << c.level;
}

TEST(HandsFreeLiveTestLooks, ChipOutlineAndClearButtonByPhase)
{
    const QColor hairline = OnboardingColors::hairline(ColorScheme::light);
    const QColor green = OnboardingColors::success();
    const QColor red = OnboardingColors::error(ColorScheme::light);
    // The chip key depends on both phase and trigger: an idle phase reads "received" once
    // triggered. Listening and succeeded get a 1.5-wide green outline, failed gets red, and the
    // rest get the hairline.
    const struct {
        Phase phase;
        bool triggered;
        const char* chip;
        bool ok;
        QColor outline;
        qreal width;
    } cases[] = {
        { Phase::idle(), false, "handsfree.test.waiting", false, hairline, 1 },
        { Phase::idle(), true, "handsfree.test.received", true, hairline, 1 },
        { Phase::listening(), true, "handsfree.test.listeningBadge", true, green, 1.5 },
        { Phase::processing(), true, "handsfree.test.processingBadge", false, hairline, 1 },
        { Phase::succeeded(), true, "handsfree.test.passedBadge", true, green, 1.5 },
        { Phase::failed(QStringLiteral("no mic")), false, "handsfree.test.failedBadge", false, red, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        EXPECT_EQ(HandsFreeLiveTest::chipFor(c.phase, c.triggered),
                  (HandsFreeLiveTest::ChipLook { QString::fromLatin1(c.chip), c.ok }));
        EXPECT_EQ(HandsFreeLiveTest::outlineFor(c.phase.kind, ColorScheme::light),
                  (HandsFreeLiveTest::Outline { c.outline, c.width }));
    }
    // Only the colour is checked in dark, to show that the hairline follows the scheme passed in.
    EXPECT_EQ(HandsFreeLiveTest::outlineFor(Kind::idle, ColorScheme::dark).color, OnboardingColors::hairline(ColorScheme::dark));

    // Clear shows exactly when there is something to clear.
    EXPECT_FALSE(HandsFreeLiveTest::showsClearButton({}, false, Phase::idle()));
    EXPECT_TRUE(HandsFreeLiveTest::showsClearButton(QStringLiteral("typed"), false, Phase::idle()));
    EXPECT_TRUE(HandsFreeLiveTest::showsClearButton({}, true, Phase::idle()));
    // Failed counts even with an empty message.
    for (const Phase& phase : { Phase::listening(), Phase::processing(), Phase::succeeded(), Phase::failed({}) })
        EXPECT_TRUE(HandsFreeLiveTest::showsClearButton({}, false, phase));
}

TEST_F(HandsFreePaneTest, GuidePicturesFollowTheLanguageAndPreferTheTopLevel)
{
    QTemporaryDir root;
    // Step 1 in English exists both at the top level (red, 200×100) and in the folder (blue), so
    // the colour read back shows which one was taken.
    writePicture(root.filePath("hf-step1-en.png"), QSize(200, 100), Qt::red);
    writePicture(root.filePath("HandsFreeGuide/hf-step1-en.png"), QSize(100, 100), Qt::blue);
    writePicture(root.filePath("HandsFreeGuide/hf-step2-en.png"), QSize(1200, 300), Qt::green);
    // Step 2 exists only in the folder, in both languages, at different heights. That lets the
    // language and the aspect ratio be told apart.
    writePicture(root.filePath("HandsFreeGuide/hf-step2-ko.png"), QSize(1200, 600), Qt::yellow);
    // Not a picture at all.
    QFile broken(root.filePath("hf-step3-ko.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a png");
    broken.close();

    EXPECT_EQ(HandsFreeGuideImage::resourceName(2, QStringLiteral("ko")), QStringLiteral("hf-step2-ko.png"));
    // A language with no pictures of its own falls back to the English name.
    EXPECT_EQ(HandsFreeGuideImage::resourceName(2, QStringLiteral("fr")), QStringLiteral("hf-step2-en.png"));

    // The top-level one wins; the folder is looked in next.
    const std::optional<QImage> first = HandsFreeGuideImage::loadImage(1, root.path());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->pixelColor(0, 0), QColor(Qt::red));
    ASSERT_TRUE(HandsFreeGuideImage::loadImage(2, root.path()).has_value());
    EXPECT_EQ(HandsFreeGuideImage::loadImage(2, root.path())->pixelColor(0, 0), QColor(Qt::green));
    setUILanguage(QStringLiteral("ko"));
    // loadImage reads the current UI language at each call, so the switch to Korean picks the
    // yellow picture with no new root.
    EXPECT_EQ(HandsFreeGuideImage::loadImage(2, root.path())->pixelColor(0, 0), QColor(Qt::yellow));
    EXPECT_FALSE(HandsFreeGuideImage::loadImage(3, root.path()).has_value()) << "unreadable is no picture";
    // Korean is a known language, so step 1 in Korean does not fall back to English and finds
    // nothing.
    EXPECT_FALSE(HandsFreeGuideImage::loadImage(1, root.path()).has_value()) << "no Korean picture of step 1";

    // Scaled to the width offered, never wider than 468: small ones grow, large ones shrink.
    setUILanguage(QStringLiteral("en"));
    HandsFreeGuideImage small(1, root.path());
    // The 200×100 picture keeps its 2:1 ratio: at 300 wide it grows to 300×150, and at 1000 it is
    // capped at 468, giving 468×234.
    EXPECT_EQ(small.imageSize(300), QSize(300, 150));
    EXPECT_EQ(small.imageSize(1000), QSize(468, 234));
    EXPECT_EQ(small.heightForWidth(1000), 234);
    HandsFreeGuideImage large(2, root.path());
    // 1200×300 shrinks to the 468 cap: 468 × 300 / 1200 = 117.
    EXPECT_EQ(large.imageSize(2000), QSize(468, 117));

    // Without a picture the view takes no room in its layout.
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // A spacing of 10 shows that the hidden view adds no spacing either: the hint is only the 20
    // of the widget above.
    layout->setSpacing(10);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* above = new QWidget;
    above->setFixedHeight(20);
    layout->addWidget(above);
    auto* none = new HandsFreeGuideImage(4, root.path());
    layout->addWidget(none);
    host.show();
    EXPECT_FALSE(none->isVisible());
    EXPECT_EQ(host.sizeHint().height(), 20);

    // The program ships all six of its own.
    for (const QString& code : { QStringLiteral("en"), QStringLiteral("ko") }) {
        setUILanguage(code);
        for (int step = 1; step <= 3; ++step)
            EXPECT_TRUE(HandsFreeGuideImage::loadImage(step).has_value()) << step << code.toStdString();
    }
}

TEST_F(HandsFreePaneTest, TheInstallCheckFollowsTheLaunchersWhileItRuns)
{
    // The check reads the launcher store every 1.5 seconds of fake time and writes the result into
    // the bridge.
    HandsFreeInstallCheck check(bridge, scheduler, 1.5);
    QSignalSpy changes(&bridge, &HandsFreeCursorBridge::isShortcutInstalledChanged);
    check.start();
    // Starting reads once at once, so one listing is already there before any time passes.
    settle();
    EXPECT_EQ(store->listings, 1);
    EXPECT_FALSE(bridge.isShortcutInstalled());
    EXPECT_EQ(changes.count(), 0) << "an unchanged state announces nothing";

    // Added: seen at the next reading, within one cycle.
    store->add(QStringLiteral("start-dictation"), HandsFreeCursorBridge::startShortcutEnglishName());
    // 1.49 seconds is just short of a cycle. The extra 0.02 crosses 1.5, and the settle lets the
    // new reading land.
    scheduler.advance(1.49);
    EXPECT_FALSE(bridge.isShortcutInstalled());
    scheduler.advance(0.02);
    settle();
    EXPECT_TRUE(bridge.isShortcutInstalled());
    EXPECT_EQ(changes.count(), 1);

    // Unchanged over several readings: nothing more is announced.
    scheduler.advance(1.5 * 4);
    settle();
    EXPECT_EQ(changes.count(), 1);
    // One reading at start, one at 1.5, and four more cycles make at least six listings.
    EXPECT_GE(store->listings, 6);

    // Removed: reverts at the next reading.
    store->remove(QStringLiteral("start-dictation"));
    scheduler.advance(1.5);
    settle();
    EXPECT_FALSE(bridge.isShortcutInstalled());
    EXPECT_EQ(changes.count(), 2);

    // Stopped: no more listings.
    check.stop();
    const int listings = store->listings;
    scheduler.advance(30);
    settle();
    EXPECT_EQ(store->listings, listings);
    EXPECT_FALSE(check.isRunning());

    // Started again, it reads at once; a second start runs no second loop.
    check.start();
    check.start();
    settle();
    EXPECT_EQ(store->listings, listings + 1);
    scheduler.advance(1.5);
    settle();
    EXPECT_EQ(store->listings, listings + 2);
}

TEST_F(HandsFreePaneTest, ShowingArmsAndChecksHidingDisarmsAndStops)
{
    auto pane = makePane();
    EXPECT_FALSE(bridge.isTestArmed());
    pane->show();
    settle();
    EXPECT_TRUE(bridge.isTestArmed());
    EXPECT_TRUE(pane->isInstallCheckRunning());
    EXPECT_EQ(store->listings, 1);

    // Step 1 follows the check without a click.
    EXPECT_FALSE(pane->stepHeader(1)->isDone());
    EXPECT_FALSE(pane->addedChip()->isVisibleTo(pane.get()));
    EXPECT_FALSE(pane->openShortcutButton()->isEnabled());
    // The launcher is added under its Korean name, which also counts as installed.
    store->add(QStringLiteral("start-dictation-ko"), HandsFreeCursorBridge::startShortcutKoreanName());
    scheduler.advance(1.5);
    settle();
    EXPECT_TRUE(pane->stepHeader(1)->isDone());
    EXPECT_TRUE(pane->addedChip()->isVisibleTo(pane.get()));
    EXPECT_TRUE(pane->openShortcutButton()->isEnabled());
    // Open reveals the launcher that was found, here under its Korean name.
    pane->openShortcutButton()->click();
    settle();
    ASSERT_EQ(store->revealed.size(), 1);
    EXPECT_EQ(store->revealed.first().name, HandsFreeCursorBridge::startShortcutKoreanName());

    // Hiding disarms and stops the check at once. No settle is needed before the expectations.
    pane->hide();
    EXPECT_FALSE(bridge.isTestArmed());
    EXPECT_FALSE(pane->isInstallCheckRunning());
    const int listings = store->listings;
    scheduler.advance(10);
    settle();
    EXPECT_EQ(store->listings, listings) << "never while hidden";

    // Back on screen: armed, checking, the copied marks and the fold fresh.
    pane->copyPhrase(QStringLiteral("Hey Pelmor"));
    pane->toggleTroubleshooting();
    pane->copyCursorURL();
    pane->show();
    settle();
    EXPECT_TRUE(bridge.isTestArmed());
    EXPECT_TRUE(pane->isInstallCheckRunning());
    EXPECT_FALSE(pane->copiedPhrase().has_value());
    EXPECT_FALSE(pane->isTroubleshootingUnfolded());
    EXPECT_FALSE(pane->isURLCopied());
}

TEST_F(HandsFreePaneTest, AddingTheLauncherShowsAFailureUntilASuccess)
{
    auto pane = makePane();
    pane->show();
    settle();
    // With failMake set the store refuses to make the launcher, and the page shows its error line.
    store->failMake = true;
    pane->addShortcutButton()->click();
    settle();
    EXPECT_TRUE(pane->shortcutOpenError());
    EXPECT_TRUE(pane->shortcutErrorLine()->isVisibleTo(pane.get()));
    // A make that fails does not touch the installed state. Only the timed check sets it.
    EXPECT_FALSE(bridge.isShortcutInstalled()) << "the check decides that, not the button";

    store->failMake = false;
    pane->addStartShortcut();
    settle();
    EXPECT_FALSE(pane->shortcutOpenError());
    EXPECT_FALSE(pane->shortcutErrorLine()->isVisibleTo(pane.get()));
    // The failed attempt is recorded too, so two makes are expected, and the later one carries the
    // start argument.
    ASSERT_EQ(store->made.size(), 2);
    EXPECT_EQ(store->made.last().name, HandsFreeCursorBridge::startShortcutEnglishName());
    EXPECT_EQ(store->made.last().arguments, QStringList { QStringLiteral("--start-dictation") });
    // The check sees it at its next reading.
    scheduler.advance(1.5);
    settle();
    EXPECT_TRUE(bridge.isShortcutInstalled());

    // In Korean the Korean launcher is made, and step 2 names it.
    setUILanguage(QStringLiteral("ko"));
    // The page relabels on the observer's announcement, so each language switch here is followed
    // by announceChange.
    UILanguageObserver::shared().announceChange();
    pane->addStartShortcut();
    settle();
    EXPECT_EQ(store->made.last().name, HandsFreeCursorBridge::startShortcutKoreanName());
    EXPECT_TRUE(pane->stepHeader(2)->bodyText().contains(HandsFreeCursorBridge::startShortcutKoreanName()));
    setUILanguage(QStringLiteral("en"));
    UILanguageObserver::shared().announceChange();
    EXPECT_TRUE(pane->stepHeader(2)->bodyText().contains(QStringLiteral("\"Start Pelmor Roduv\"")));
}

TEST_F(HandsFreePaneTest, KeyboardSettingsThatCannotOpenShowWhatToDoInstead)
{
    auto pane = makePane();
    pane->show();
    pane->openSettingsButton()->click();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_FALSE(pane->keyboardSettingsHelp()->isVisibleTo(pane.get()));
    // When the callback reports that settings did not open, the help text shows. A later
    // successful open hides it again.
    settingsOpen = false;
    pane->openSettingsButton()->click();
    EXPECT_TRUE(pane->keyboardSettingsHelp()->isVisibleTo(pane.get()));
    settingsOpen = true;
    pane->openKeyboardSettings();
    EXPECT_FALSE(pane->keyboardSettingsHelp()->isVisibleTo(pane.get()));
}

TEST_F(HandsFreePaneTest, CopyingMovesTheMarkAndLeavesOnlyThatText)
{
    auto pane = makePane();
    pane->show();
    // Earlier text is on the pasteboard, so the one-item snapshot below shows that copying
    // replaced it rather than adding to it.
    pasteboard.writeText(QStringLiteral("earlier"));
    ASSERT_EQ(pane->phraseButtons().size(), 2);
    pane->phraseButtons()[0]->click();
    EXPECT_EQ(pane->copiedPhrase(), std::optional<QString>(QStringLiteral("Hey Pelmor")));
    EXPECT_EQ(pasteboard.text(), std::optional<QString>(QStringLiteral("Hey Pelmor")));
    pane->phraseButtons()[1]->click();
    EXPECT_EQ(pane->copiedPhrase(), std::optional<QString>(QStringLiteral("헤이 펠모르")));
    EXPECT_TRUE(pane->copiedLine()->isVisibleTo(pane.get()));
    EXPECT_TRUE(pane->copiedLine()->text().contains(QStringLiteral("헤이 펠모르")));
    EXPECT_EQ(pasteboard.snapshot().items.size(), 1);

    // The wake link: the whole of it, and the button keeps its copied title.
    HandsFreeTroubleshooting* section = pane->troubleshooting();
    // The answers stay folded until the header is clicked.
    EXPECT_FALSE(section->answers()->isVisibleTo(pane.get()));
    section->header()->click();
    EXPECT_TRUE(section->answers()->isVisibleTo(pane.get()));
    EXPECT_EQ(section->copyButton()->text(), localized(QStringLiteral("handsfree.copyURL")));
    section->copyButton()->click();
    EXPECT_EQ(pasteboard.text(), std::optional<QString>(HandsFreeCursorBridge::cursorWakeURL().toString()));
    EXPECT_EQ(section->copyButton()->text(), localized(QStringLiteral("handsfree.urlCopied")));
    // Folding and unfolding again keeps the copied title.
    section->header()->click();
    section->header()->click();
    EXPECT_TRUE(section->isURLCopied()) << "folding keeps the copied mark";
}

TEST_F(HandsFreePaneTest, TheFoldHeaderTogglesAnywhereOnItsRowAndALongLinkKeepsBothEnds)
{
    QString copied;
    const QString link = QStringLiteral("a-very-long-application-scheme-for-a-developer-build://wake/cursor");
    HandsFreeTroubleshooting section(link, [&](const QString& text) { copied = text; });
    section.resize(320, 400);
    section.show();
    QAbstractButton* header = section.header();
    // The empty end of the row counts.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() - 4, header->height() / 2));
    EXPECT_TRUE(section.isUnfolded());
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() - 4, header->height() / 2));
    EXPECT_FALSE(section.isUnfolded());
    // Unfolding lays the link out. Processing events lets it take its width and elide before
    // displayedLink is read.
    section.toggle();
    QCoreApplication::processEvents();
    const QString shown = section.displayedLink();
    // The long link is cut in the middle with an ellipsis (U+2026), keeping its start and end.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("a-very"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("cursor"))) << shown.toStdString();
    // Copying gives the full link, not the shortened one shown.
    section.copyCursorURL();
    EXPECT_EQ(copied, link);
}

TEST_F(HandsFreePaneTest, WithoutKeysThereAreNoLinksToThem)
{
    auto with = makePane(true);
    ASSERT_EQ(with->keysLinks().size(), 2);
    for (LinkButton* link : with->keysLinks())
        link->click();
    EXPECT_EQ(keysOpened, 2);
    auto without = makePane(false);
    EXPECT_TRUE(without->keysLinks().isEmpty());
    // Without the keys callback the live test also has no send-by-voice link.
    EXPECT_EQ(without->liveTest()->sendByVoiceLink(), nullptr);
}

TEST_F(HandsFreePaneTest, TheLiveTestFollowsTheBridge)
{
    auto pane = makePane();
    pane->show();
    HandsFreeLiveTest* test = pane->liveTest();
    QStringList triggered;
    // The bridge's callbacks record what the Test and Stop buttons ask for.
    bridge.onTrigger = [&](const QString& source) { triggered.append(source); };
    int stops = 0;
    bridge.onStop = [&] { ++stops; };

    EXPECT_EQ(test->chip()->text(), localized(QStringLiteral("handsfree.test.waiting")));
    EXPECT_FALSE(test->clearButton()->isVisibleTo(test));
    EXPECT_TRUE(test->placeholder()->isVisibleTo(test));

    test->testButton()->click();
    EXPECT_EQ(triggered, QStringList { QStringLiteral("settings_test") });
    EXPECT_EQ(bridge.lastTriggerSource(), std::optional<QString>(QStringLiteral("settings_test")));
    EXPECT_EQ(test->chip()->text(), localized(QStringLiteral("handsfree.test.received")));
    EXPECT_TRUE(test->clearButton()->isVisibleTo(test));

    // Listening: Stop instead of Test, and the level bar.
    bridge.setLivePhase(Phase::listening());
    bridge.setLiveLevel(0.1f);
    EXPECT_FALSE(test->testButton()->isVisibleTo(test));
    EXPECT_TRUE(test->stopButton()->isVisibleTo(test));
    EXPECT_TRUE(test->listeningRow()->isVisibleTo(test));
    // 0.1 gives 34 by the width table above.
    EXPECT_NEAR(test->levelFill(), 34, 0.01);
    test->stopButton()->click();
    EXPECT_EQ(stops, 1);

    bridge.setLivePhase(Phase::processing());
    EXPECT_TRUE(test->processingRow()->isVisibleTo(test));
    EXPECT_FALSE(test->listeningRow()->isVisibleTo(test));
    // Appending while processing moves the phase to succeeded, which shows the success label and
    // the passed chip.
    bridge.appendTestTranscript(QStringLiteral("Note this down."));
    EXPECT_EQ(test->editor()->toPlainText(), QStringLiteral("Note this down."));
    EXPECT_TRUE(test->successLabel()->isVisibleTo(test));
    EXPECT_FALSE(test->placeholder()->isVisibleTo(test));
    EXPECT_EQ(test->chip()->text(), localized(QStringLiteral("handsfree.test.passedBadge")));

    // A failure shows its message as given.
    bridge.fail(QStringLiteral("The microphone went away."));
    EXPECT_TRUE(test->failureLabel()->isVisibleTo(test));
    EXPECT_EQ(test->failureText(), QStringLiteral("The microphone went away."));

    // Clear returns to the start; the test stays armed.
    test->clearButton()->click();
    EXPECT_EQ(test->chip()->text(), localized(QStringLiteral("handsfree.test.waiting")));
    EXPECT_TRUE(test->editor()->toPlainText().isEmpty());
    EXPECT_FALSE(test->clearButton()->isVisibleTo(test));
    EXPECT_TRUE(bridge.isTestArmed());

    // Typing while idle: the clear button, no placeholder, the phase and chip unchanged.
    test->editor()->setFocus();
    QTest::keyClicks(test->editor(), QStringLiteral("hi"));
    EXPECT_EQ(bridge.testTranscript(), QStringLiteral("hi"));
    EXPECT_TRUE(test->clearButton()->isVisibleTo(test));
    EXPECT_FALSE(test->placeholder()->isVisibleTo(test));
    EXPECT_EQ(bridge.livePhase(), Phase::idle());
    EXPECT_EQ(test->chip()->text(), localized(QStringLiteral("handsfree.test.waiting")));

    // Leaving and coming back keeps what the test showed.
    bridge.appendTestTranscript(QStringLiteral("again"));
    pane->hide();
    pane->show();
    EXPECT_EQ(bridge.livePhase(), Phase::succeeded());
    EXPECT_EQ(pane->liveTest()->chip()->text(), localized(QStringLiteral("handsfree.test.passedBadge")));
}

TEST_F(HandsFreePaneTest, StepHeadersShowTheNumberOrTheCheck)
{
    HandsFreeStepHeader header(QStringLiteral("2"), QStringLiteral("Title"), QStringLiteral("Body"), false);
    // heightForWidth gives no positive height when the header has none, so the size hint is used
    // instead.
    header.resize(400, header.heightForWidth(400) > 0 ? header.heightForWidth(400) : header.sizeHint().height());
    const auto badge = [&header] {
        // Rendering at a device pixel ratio of 2 doubles every length, so the badge rectangle is
        // scaled by 2 to cut it out.
        QImage image(header.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::white);
        header.render(&image);
        return image.copy(QRect(header.badgeRect().topLeft() * 2, header.badgeRect().size() * 2));
    };
    const QImage number = badge();
    // The ink circle with its number.
    EXPECT_EQ(number.pixelColor(number.width() / 2, 4), OnboardingColors::ink(ColorScheme::light));
    header.setDone(true);
    const QImage check = badge();
    EXPECT_EQ(check.pixelColor(check.width() / 2, 4), OnboardingColors::success());
    EXPECT_NE(number, check);
    // The check whatever the number says.
    HandsFreeStepHeader other(QStringLiteral("7"), QStringLiteral("Title"), QStringLiteral("Body"), true);
    other.resize(header.size());
    QImage otherImage(other.size() * 2, QImage::Format_ARGB32_Premultiplied);
    otherImage.setDevicePixelRatio(2);
    otherImage.fill(Qt::white);
    other.render(&otherImage);
    EXPECT_EQ(otherImage.copy(QRect(other.badgeRect().topLeft() * 2, other.badgeRect().size() * 2)), check);
}

namespace {

// The widget is laid out at the given width and made at least as tall as its hint. It is then
// rendered at 2× over the window background of the forced scheme.
QImage snapshot(QWidget* widget, bool dark, int width)
{
    ViewEnvironment::forceColorScheme(widget, dark ? ColorScheme::dark : ColorScheme::light);
    widget->resize(width, 400);
    widget->show();
    QCoreApplication::processEvents();
    const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    widget->resize(width, std::max(height, widget->sizeHint().height()));
    QCoreApplication::processEvents();
    const QColor background = OnboardingColors::windowBackground(dark ? ColorScheme::dark : ColorScheme::light);
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(background);
    // Only the children are drawn, so the filled background stands in for the widget's own.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

// Every state of the page, the card and the step headers in one language, light and dark;
// the pictures by name ("handsfree-<state>-<code>-<light|dark>").
QMap<QString, QImage> HandsFreePaneTest::drawEveryState(const QString& code)
{
    // Set PV_VIEW_SNAPSHOT_DIR to keep the pictures for a look.
    const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    // Each shot names a state and sets it up on the bridge or the page after the page is shown.
    struct Shot {
        const char* name;
        std::function<void(HandsFreePaneTest&, HandsFreePane&)> arrange;
    };
    const QList<Shot> shots = {
        { "nothing-tested", [](HandsFreePaneTest&, HandsFreePane&) {} },
        { "trigger-received", [](HandsFreePaneTest& t, HandsFreePane&) { t.bridge.recordTrigger("settings_test"); } },
        { "listening", [](HandsFreePaneTest& t, HandsFreePane&) {
             t.bridge.recordTrigger("settings_test");
             t.bridge.setLivePhase(Phase::listening());
             t.bridge.setLiveLevel(0.1f);
         } },
        { "processing", [](HandsFreePaneTest& t, HandsFreePane&) { t.bridge.setLivePhase(Phase::processing()); } },
        { "succeeded", [](HandsFreePaneTest& t, HandsFreePane&) {
             t.bridge.recordTrigger("settings_test");
             t.bridge.appendTestTranscript(QStringLiteral("Note this down. 이거 메모해 줘."));
         } },
        { "failed", [](HandsFreePaneTest& t, HandsFreePane&) {
             t.bridge.fail(localized(QStringLiteral("handsfree.test.errorBusy")));
         } },
        { "installed-copied", [](HandsFreePaneTest& t, HandsFreePane& pane) {
             t.bridge.setShortcutInstalled(true);
             pane.copyPhrase(HandsFreePane::samplePhrases().last());
         } },
        { "troubleshooting-open", [](HandsFreePaneTest&, HandsFreePane& pane) {
             pane.toggleTroubleshooting();
             pane.copyCursorURL();
         } },
    };
    QMap<QString, QImage> pictures;
    {
        setUILanguage(code);
        // The switch is announced later; the pages below are made after it.
        QCoreApplication::processEvents();
        for (const bool dark : { false, true }) {
            for (const Shot& shot : shots) {
                // Names follow "handsfree-<state>-<code>-<light|dark>", which expectDistinctStates
                // looks up.
                const QString name = QStringLiteral("handsfree-%1-%2-%3").arg(shot.name, code, dark ? "dark" : "light");
                SCOPED_TRACE(name.toStdString());
                // The fixture's bridge is shared by every shot, so the live test and the installed
                // flag are reset, and a new page is made each time.
                bridge.resetLiveTest();
                bridge.setShortcutInstalled(false);
                auto pane = makePane();
                pane->show();
                shot.arrange(*this, *pane);
                QWidget* content = pane->scrollArea()->widget();
                // The whole page, not only the part the scroll area shows.
                const QImage image = snapshot(content, dark, 600);
                const QColor background = OnboardingColors::windowBackground(dark ? ColorScheme::dark : ColorScheme::light);
                // Counted on a quarter-size copy: the page is tall.
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image.scaled(image.size() / 4), background), 1500);
                EXPECT_LE(pane->column()->width(), HandsFreePane::maximumColumnWidth);
                pictures.insert(name, image);
                if (!keep.isEmpty()) {
                    QDir().mkpath(keep);
                    image.save(QDir(keep).filePath(name + QStringLiteral(".png")));
                }
            }
            // The onboarding card and the step headers.
            const QString suffix = QStringLiteral("%1-%2").arg(code, dark ? "dark" : "light");
            // The card and headers are drawn once per appearance, outside the state loop.
            HandsFreeOnboardingCard card([] {});
            pictures.insert("handsfree-card-" + suffix, snapshot(&card, dark, 520));
            for (const bool done : { false, true }) {
                HandsFreeStepHeader header(QStringLiteral("1"), localized(QStringLiteral("handsfree.step1.title")),
                                           localized(QStringLiteral("handsfree.step1.body")), done);
                // done fills the name as 0 or 1, so it matches the "header-0" and "header-1" names
                // looked up later.
                pictures.insert(QStringLiteral("handsfree-header-%1-").arg(done) + suffix, snapshot(&header, dark, 480));
            }
            if (!keep.isEmpty()) {
                for (const QString& name : { "handsfree-card-" + suffix, "handsfree-header-0-" + suffix,
                                             "handsfree-header-1-" + suffix })
                    pictures.value(name).save(QDir(keep).filePath(name + QStringLiteral(".png")));
            }
        }
    }
    return pictures;
}

// The states that must each look different from the untouched page and across appearances.
void expectDistinctStates(const QMap<QString, QImage>& pictures, const QString& code)
{
    for (const char* state : { "trigger-received", "listening", "processing", "succeeded", "failed", "installed-copied",
                               "troubleshooting-open" }) {
        const QString light = QStringLiteral("handsfree-%1-%2-light").arg(state, code);
        EXPECT_NE(pictures.value(light), pictures.value(QStringLiteral("handsfree-nothing-tested-%1-light").arg(code)))
            << state;
        EXPECT_NE(pictures.value(light), pictures.value(QStringLiteral("handsfree-%1-%2-dark").arg(state, code))) << state;
    }
    EXPECT_NE(pictures.value(QStringLiteral("handsfree-header-0-%1-light").arg(code)),
              pictures.value(QStringLiteral("handsfree-header-1-%1-light").arg(code)));
}

TEST_F(HandsFreePaneTest, EveryStateDrawsInEnglishInBothAppearances)
{
    expectDistinctStates(drawEveryState(QStringLiteral("en")), QStringLiteral("en"));
}

TEST_F(HandsFreePaneTest, EveryStateDrawsInKoreanInBothAppearances)
{
    const QMap<QString, QImage> korean = drawEveryState(QStringLiteral("ko"));
    expectDistinctStates(korean, QStringLiteral("ko"));
    // The Korean texts are not the English ones.
    setUILanguage(QStringLiteral("en"));
    QCoreApplication::processEvents();
    HandsFreeOnboardingCard card([] {});
    EXPECT_NE(snapshot(&card, false, 520), korean.value(QStringLiteral("handsfree-card-ko-light")));
}
