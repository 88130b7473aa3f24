// The onboarding's last page: the keys line built from the model's triggers and tidy keys,
// the drawn top bar with and without the program's mark, and which dictation the
// statistics card is told about.
#include "Pelmor_Voice/App/RecordingEngine.h"
#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/AnonymousStatsCard.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/DoneStep.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/HandsFreeOnboardingCard.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MenuBarStrip.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/ProductUpdatesCard.h"
#include "Pelmor_Voice/ProductUpdatesSubmission.h"
#include "Pelmor_Voice/UserProfile.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QDir>
#include <QGlyphRun>
#include <QLineEdit>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// Short aliases for the modifier bits that the tidy-key cases below OR together; a tidy key with
// modifiers 0 is drawn with the bare key alone.
constexpr quint32 kControl = TriggerKind::modifierControl;
constexpr quint32 kOption = TriggerKind::modifierOption;
constexpr quint32 kShift = TriggerKind::modifierShift;

// Builds a modifier-hold trigger for the given keys and mode, always with the same 180 that the
// single-Control triggers in the tests use, so only keys and mode vary between cases.
TriggerKind hold(QList<ModifierKey> keys, DictationMode mode)
{
    return TriggerKind::modifierHold(std::move(keys), mode, 180);
}

class DoneStepTest : public ::testing::Test {
public:
    // The order is needed: the auth harness must be started before the API client takes its
    // service, the monitor runs on the harness's scheduler, and the model needs the service,
    // client, monitor and engine all built. The language is pinned to English first so the
    // expected lines below are in English.
    DoneStepTest()
    {
        ShellTestSupport::registerFontsOnce();
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        auth.start();
        api = std::make_unique<APIClient>(auth.service());
        // The monitor's change callback is empty because no test here reacts to permission
        // changes.
        monitor = std::make_unique<PermissionMonitor>(probe, auth.scheduler, [](Permission) {}, nullptr);
        model = std::make_unique<OnboardingModel>(auth.service(), *api, *monitor, engine, *auth.defaults, nullptr);
    }

    // The page with nothing that reaches the network or the browser.
    std::unique_ptr<DoneStep> makeStep(bool withMark = true)
    {
        // Every outside effect is stubbed: opening a URL reports success without opening anything,
        // and updates go to the fixture's client, which fails any submission at once.
        DoneStep::Services services;
        services.stats.defaults = auth.defaults.get();
        services.stats.openURL = [](const QUrl&) { return true; };
        services.updates.client = &client;
        services.updates.defaults = auth.defaults.get();
        // With withMark false the image lookup finds nothing, so the page's strip is built without
        // the program's mark; the mark test relies on this.
        services.image = [withMark](const QString& name) {
            return withMark ? bundledSVGImage(name) : std::nullopt;
        };
        auto step = std::make_unique<DoneStep>(*model, std::move(services));
        // A fixed size gives the layout room for the strip, the cards and the keys line before
        // anything is measured or drawn.
        step->resize(560, 700);
        return step;
    }

    void signIn()
    {
        // A preview session with a made-up profile stands for being signed in; passing
        // std::nullopt to the same call signs out again.
        auth.service().setPreviewSession(
            UserProfile { QStringLiteral("u1"), QStringLiteral("ada@example.com"), {}, {}, std::nullopt });
    }

    ShellTestSupport::LanguageScope language;
    AuthServiceHarness auth;
    FakePermissionProbe probe;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    // The engine writes to the shared log, which outlives it because the fixture holds a second
    // owner.
    RecordingEngine engine { log };
    // These pointers are declared after the harness, probe and engine they refer to, so they are
    // destroyed first, the model before the monitor and the API client.
    std::unique_ptr<APIClient> api;
    std::unique_ptr<PermissionMonitor> monitor;
    std::unique_ptr<OnboardingModel> model;
    ProductUpdatesClient client { [] { return std::nullopt; }, ProductUpdatesClient::defaultSendRequest() };
};

} // namespace

TEST_F(DoneStepTest, TheKeysLineNamesEveryTriggerAndTheFirstTidyKey)
{
    // Only the first trigger list feeds " → Dictate" and only the second feeds " → English"; the
    // mode stored in each trigger does not move it to the other segment.
    const TriggerKind ctrl = TriggerKind::controlHold(DictationMode::bilingual, 180);
    const TriggerKind button6 = TriggerKind::mouseButton(5, DictationMode::bilingual);
    const TriggerKind ctrlShift = hold({ ModifierKey::control, ModifierKey::shift }, DictationMode::english);
    struct Case {
        const char* name;
        QList<TriggerKind> bilingual;
        QList<TriggerKind> english;
        QList<TidyShortcut> tidy;
        QString expected;
    };
    // Rules the expected lines pin down: a mode's triggers are joined with " / ", segments with "
    // ·   ", the Dictate and English segments stay even when empty (leaving just " → Dictate"),
    // the Tidy segment is dropped when there is no tidy key, and only the first tidy key is shown.
    // Mouse button index 5 is named "Mouse button 6". 0x10011 keeps 0x0011 = 17 in its low 16
    // bits, which would read "T" as in the first case, yet "?" is expected, so the code is not cut
    // to 16 bits.
    const QList<Case> cases = {
        { "all three", { ctrl, button6 }, { ctrlShift }, { { 17, kControl | kOption } },
          "Ctrl / Mouse button 6 → Dictate   ·   Ctrl + Shift → English   ·   Ctrl + Alt + T → Tidy" },
        { "a mode without triggers", {}, { ctrlShift }, { { 17, kControl | kOption } },
          " → Dictate   ·   Ctrl + Shift → English   ·   Ctrl + Alt + T → Tidy" },
        { "no triggers at all", {}, {}, {}, " → Dictate   ·    → English" },
        { "no tidy key", { ctrl }, { ctrlShift }, {}, "Ctrl → Dictate   ·   Ctrl + Shift → English" },
        { "several tidy keys", { ctrl }, { ctrlShift }, { { 40, kControl | kShift }, { 17, kControl | kOption } },
          "Ctrl → Dictate   ·   Ctrl + Shift → English   ·   Ctrl + Shift + K → Tidy" },
        { "a tidy key without modifiers", { ctrl }, { ctrlShift }, { { 96, 0 } },
          "Ctrl → Dictate   ·   Ctrl + Shift → English   ·   F5 → Tidy" },
        { "a stored key code beyond 16 bits", { ctrl }, { ctrlShift }, { { 0x10011, kControl } },
          "Ctrl → Dictate   ·   Ctrl + Shift → English   ·   Ctrl + ? → Tidy" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DoneStep::keysSummary(c.bilingual, c.english, c.tidy, nullptr), c.expected) << c.name;

    // The same rules hold in Korean: only the mode names change, and the empty English segment is
    // still kept.
    setUILanguage(QStringLiteral("ko"));
    EXPECT_EQ(DoneStep::keysSummary({ ctrl }, {}, { { 96, 0 } }, nullptr),
              "Ctrl → 받아쓰기   ·    → 영어   ·   F5 → 다듬기");
}

// Checks that the page reads the model live: triggers are split by their own mode, and changing
// the model after the page is built changes the line without a new page.
TEST_F(DoneStepTest, TheLineFollowsTheModelsTriggersAndTidyKeys)
{
    const TriggerKind ctrl = TriggerKind::controlHold(DictationMode::bilingual, 180);
    const TriggerKind middle = TriggerKind::mouseButton(2, DictationMode::english);
    model->setTriggers({ ctrl, middle });
    model->setTidyKeys({ { 17, kControl | kOption } });
    auto step = makeStep();
    EXPECT_EQ(step->summaryText(), DoneStep::keysSummary({ ctrl }, { middle }, { { 17, kControl | kOption } }, nullptr));
    EXPECT_TRUE(step->summaryText().startsWith("Ctrl → Dictate")) << step->summaryText().toStdString();

    // With only the English-mode middle button left, the Dictate segment becomes empty but stays
    // at the start.
    model->setTriggers({ middle });
    EXPECT_TRUE(step->summaryText().startsWith(" → Dictate   ·   ")) << step->summaryText().toStdString();
    // Clearing the tidy keys drops the whole Tidy segment, so the line now ends with the English
    // one.
    model->setTidyKeys({});
    EXPECT_TRUE(step->summaryText().endsWith("→ English")) << step->summaryText().toStdString();
}

// Compares geometry and drawn ink of the strip with and without the mark image.
TEST_F(DoneStepTest, WithoutTheMarkTheBarHasNeitherMarkNorTriangle)
{
    auto withMark = makeStep(true);
    withMark->show();
    const MenuBarStrip& strip = *withMark->strip();
    ASSERT_TRUE(strip.hasMark());
    EXPECT_FALSE(strip.markHighlightRect().isEmpty());
    // The triangle hangs below the bar, under the mark, pointing up at it.
    EXPECT_GT(strip.triangleRect().top(), strip.barRect().bottom());
    EXPECT_LE(strip.triangleRect().bottom(), strip.height());
    // The triangle must sit under the mark's highlight within half a pixel.
    EXPECT_NEAR(strip.triangleRect().center().x(), strip.markHighlightRect().center().x(), 0.5);
    EXPECT_LE(strip.width(), MenuBarStrip::maximumStripWidth);

    auto without = makeStep(false);
    without->show();
    EXPECT_FALSE(without->strip()->hasMark());
    EXPECT_TRUE(without->strip()->markHighlightRect().isEmpty());
    EXPECT_TRUE(without->strip()->triangleRect().isEmpty());
    // Without a mark the strip also drops the space below the bar kept for the triangle, so it is
    // shorter.
    EXPECT_LT(without->strip()->height(), strip.height()) << "no room kept for a triangle";

    // Drawn: the strip without the mark has fewer ink pixels.
    const auto inked = [](QWidget* widget) {
        // Rendering onto plain white and counting pixels that differ from white measures how much
        // was drawn; the mark must add more than 40 such pixels.
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        widget->render(&image);
        return ShellTestSupport::pixelsDifferingFrom(image, Qt::white, 60);
    };
    EXPECT_GT(inked(withMark->strip()), inked(without->strip()) + 40);
}

TEST_F(DoneStepTest, TheStatisticsCardIsToldWhetherDictationStaysOnThisComputer)
{
    // localMode is what the card is expected to report: true when signed out whatever is stored,
    // and when signed in, the stored localDictationEnabled value, with no stored value counting as
    // false.
    struct Case {
        const char* name;
        bool signedIn;
        std::optional<bool> localDictation;
        bool localMode;
    };
    const QList<Case> cases = {
        { "signed out", false, std::nullopt, true },
        { "signed out, local on", false, true, true },
        { "signed in, local off", true, false, false },
        { "signed in, nothing stored", true, std::nullopt, false },
        { "signed in, local on", true, true, true },
    };
    for (const Case& c : cases) {
        // Each case first signs out and clears the stored value so nothing carries over from the
        // case before.
        auth.service().setPreviewSession(std::nullopt);
        auth.defaults->remove(QStringLiteral("localDictationEnabled"));
        if (c.localDictation)
            auth.defaults->setBool(QStringLiteral("localDictationEnabled"), *c.localDictation);
        if (c.signedIn)
            signIn();
        auto step = makeStep();
        EXPECT_EQ(step->statsCard()->localMode(), c.localMode) << c.name;
        // The card on this page is always the compact form.
        EXPECT_TRUE(step->statsCard()->isCompact());
    }

    // Signing in while the page shows tells the card.
    auth.service().setPreviewSession(std::nullopt);
    auth.defaults->remove(QStringLiteral("localDictationEnabled"));
    // Built signed out with nothing stored, so the card starts in local mode.
    auto step = makeStep();
    EXPECT_TRUE(step->statsCard()->localMode());
    signIn();
    // Without processing events the queued account change would not have reached the card yet and
    // the check would see the old value.
    QCoreApplication::processEvents(); // the model relays account changes queued
    EXPECT_FALSE(step->statsCard()->localMode());
}

namespace {

// Whether every character of `text` has a glyph in `font` or its fallbacks (none is drawn
// as the empty box of a missing glyph).
bool everyGlyphFound(const QString& text, const QFont& font)
{
    // A layout has no glyph runs until it is begun, given a line and ended; one line with no set
    // width is enough to shape the whole text.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            // Glyph index 0 is a font's missing-glyph box, so any 0 means some character has no
            // glyph in the font or its fallbacks.
            if (glyph == 0)
                return false;
        }
    }
    return true;
}

} // namespace

TEST_F(DoneStepTest, ThePageAndItsCardsDrawInBothLanguagesAndAppearances)
{
    // Set PV_VIEW_SNAPSHOT_DIR to keep the pictures for a look.
    const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    struct Shot {
        const char* name;
        // Each shot builds one widget and hands its ownership to keepAlive, which keeps it alive
        // through resizing and rendering and frees it when the iteration ends.
        std::function<QWidget*(DoneStepTest&, std::vector<std::unique_ptr<QWidget>>&)> make;
    };
    const auto statsCard = [](bool compact) {
        return [compact](DoneStepTest& t, std::vector<std::unique_ptr<QWidget>>& keepAlive) -> QWidget* {
            AnonymousStatsCard::Services services;
            services.defaults = t.auth.defaults.get();
            services.siteBase = QUrl(QStringLiteral("https://pelmor.example/"));
            services.openURL = [](const QUrl&) { return true; };
            auto* card = new AnonymousStatsCard(compact, true, std::move(services));
            keepAlive.emplace_back(card);
            // Only the full card is reset, so the full-card pictures show the card after a reset.
            if (!compact)
                card->resetInstallID();
            return card;
        };
    };
    const auto updatesCard = [](const char* state) {
        return [state](DoneStepTest& t, std::vector<std::unique_ptr<QWidget>>& keepAlive) -> QWidget* {
            // The stored flag is set before the card is built so the card starts in its subscribed
            // state; the other states get a filled email and ticked consent instead.
            if (QByteArray(state) == "subscribed")
                t.auth.defaults->setBool(ProductUpdatesSubmission::subscribedKey(), true);
            auto* card = new ProductUpdatesCard(ProductUpdatesClient::Source::onboardingDone,
                                                ProductUpdatesCard::Services { &t.client, t.auth.defaults.get() });
            keepAlive.emplace_back(card);
            if (QByteArray(state) != "subscribed") {
                card->emailField()->setText(QStringLiteral("ada@example.com"));
                card->consentBox()->setChecked(true);
            }
            if (QByteArray(state) == "failed") {
                // This client has no backend: the submission fails at once.
                card->submit();
                // The failure arrives asynchronously; waiting up to 5000 ms for an error keeps the
                // "failed" picture from being taken in the editing state.
                EXPECT_TRUE(TestEnvironment::waitUntil([card] { return card->error().has_value(); }, 5000));
            }
            return card;
        };
    };
    const QList<Shot> shots = {
        { "done", [](DoneStepTest& t, std::vector<std::unique_ptr<QWidget>>& keepAlive) -> QWidget* {
             keepAlive.push_back(t.makeStep());
             return keepAlive.back().get();
         } },
        { "stats-compact", statsCard(true) },
        { "stats-full", statsCard(false) },
        { "updates-editing", updatesCard("editing") },
        { "updates-failed", updatesCard("failed") },
        { "updates-subscribed", updatesCard("subscribed") },
    };
    QMap<QString, QImage> pictures;
    for (const QString& code : { QStringLiteral("en"), QStringLiteral("ko") }) {
        setUILanguage(code);
        for (const Shot& shot : shots) {
            for (const bool dark : { false, true }) {
                const QString name = QStringLiteral("done-%1-%2-%3").arg(shot.name, code, dark ? "dark" : "light");
                SCOPED_TRACE(name.toStdString());
                // Cleared for every picture so a "subscribed" shot never leaves the flag set for
                // the shots after it.
                auth.defaults->remove(ProductUpdatesSubmission::subscribedKey());
                std::vector<std::unique_ptr<QWidget>> keepAlive;
                QWidget* widget = shot.make(*this, keepAlive);
                ViewEnvironment::forceColorScheme(widget, dark ? ColorScheme::dark : ColorScheme::light);
                const int width = 520;
                // First sized from heightForWidth when the widget has it, else from its size hint;
                // after showing and processing events the size hint can grow, so the height is
                // raised to it but never shrunk.
                widget->resize(width, widget->hasHeightForWidth() ? widget->heightForWidth(width)
                                                                  : widget->sizeHint().height());
                widget->show();
                QCoreApplication::processEvents();
                widget->resize(width, std::max(widget->height(), widget->sizeHint().height()));
                QCoreApplication::processEvents();
                const QColor background = dark ? QColor(10, 15, 30) : QColor(245, 243, 238);
                // The image is twice the widget size with device pixel ratio 2, so the widget
                // paints in its own coordinates at double resolution.
                QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(2);
                image.fill(background);
                widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
                // More than 3000 pixels unlike the background shows the widget actually drew
                // something.
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, background), 3000);
                pictures.insert(name, image);
                if (!keep.isEmpty()) {
                    QDir().mkpath(keep);
                    image.save(QDir(keep).filePath(name + QStringLiteral(".png")));
                }
            }
        }
    }
    // Each shot must change when either the language or the appearance changes, which shows both
    // settings reach the drawing.
    for (const Shot& shot : shots) {
        const QString name = QString::fromLatin1(shot.name);
        EXPECT_NE(pictures.value("done-" + name + "-en-light"), pictures.value("done-" + name + "-ko-light")) << shot.name;
        EXPECT_NE(pictures.value("done-" + name + "-en-light"), pictures.value("done-" + name + "-en-dark")) << shot.name;
    }
    // The failed state must look different from plain editing, and the compact card different from
    // the full one.
    EXPECT_NE(pictures.value("done-updates-editing-en-light"), pictures.value("done-updates-failed-en-light"));
    EXPECT_NE(pictures.value("done-stats-compact-ko-dark"), pictures.value("done-stats-full-ko-dark"));

    // The Korean texts of the page have real glyphs in the fonts they are drawn with.
    setUILanguage(QStringLiteral("ko"));
    for (const char* key : { "ob.done.title", "ob.done.optionalSection", "stats.toggleTitle", "stats.toggleBody",
                             "stats.neverSent", "stats.resetIDDone", "updates.title", "updates.body",
                             "updates.consentCheckbox", "updates.error", "updates.subscribed", "mode.dictate.name" }) {
        // Each Korean string is checked in all four brand faces at size 12, since any of them may
        // draw it.
        for (const BrandFontFace face : { BrandFontFace::figtreeRegular, BrandFontFace::figtreeMedium,
                                          BrandFontFace::gabaritoBold, BrandFontFace::ibmPlexMonoMedium }) {
            EXPECT_TRUE(everyGlyphFound(localized(QString::fromLatin1(key)), BrandFont::font(face, 12))) << key;
        }
    }
}

TEST_F(DoneStepTest, TheHandsFreeCardAtTheFootOpensTheHandsFreeSetup)
{
    auto step = makeStep();
    ASSERT_NE(step->handsFreeCard(), nullptr);
    // Without the hook the button does nothing.
    step->handsFreeCard()->button()->click();
    int opened = 0;
    OnboardingModel::Callbacks callbacks;
    // The model's callback is what the card's button calls, so setting it after the page is built
    // still takes effect.
    callbacks.openHandsFreeSettings = [&opened] { ++opened; };
    model->setCallbacks(std::move(callbacks));
    step->handsFreeCard()->button()->click();
    EXPECT_EQ(opened, 1);
}
