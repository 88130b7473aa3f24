// The consent screen: its texts in both languages, its button states, the check when shown
// and the acceptance, against the loopback backend; pictures in both appearances.
#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/ConsentView.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QDir>
#include <QFontDatabase>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// The consent check is a GET on this path and the acceptance is a POST. The token path answers the
// refresh made when the harness starts.
const QString kTokenPath = QStringLiteral("/v1/api/auth/token");
const QString kConsentPath = QStringLiteral("/v1/api/consent");

class ConsentViewTest : public ::testing::Test {
protected:
    // A signed-in user whose consent is required for the terms `version` (none: unknown).
    void startWithConsentOwed(std::optional<QString> version = QStringLiteral("V1"))
    {
        // The stored session makes `start` refresh the token. The reply carries the consent
        // object, which has "required" true and, only when `version` is given, that version.
        h.storeSession("u1", "r1");
        QJsonObject consent{{"required", true}};
        if (version)
            consent.insert("version", *version);
        h.server.respond("POST", kTokenPath,
                         ScriptedResponse::json(200, AuthServiceHarness::tokenReply(
                                                         "a1", "r2", AuthServiceHarness::userJson("u1"), consent)));
        h.start();
        // Restoring a session leaves the state unchecked; take the consent object as a check would.
        if (version)
            h.service().applyConsent(consent);
    }

    // Each call destroys any earlier view. A preview view is passed `true`. The sign-in callback
    // only counts calls, and the URL opener records each URL and reports success.
    ConsentView& make(bool preview = false)
    {
        view = std::make_unique<ConsentView>(ConsentView::Collaborators{
            h.service(), h.scheduler, preview, [this] { ++signedIn; },
            [this](const QUrl& url) {
                opened.append(url);
                return true;
            }});
        // With `WA_DontShowOnScreen` set, `show` and `render` work without a visible window. The
        // fixed size keeps the pictures comparable from run to run.
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(520, 640);
        return *view;
    }

    // Only GETs are counted, so the POSTs of an acceptance on the same path do not count as
    // checks.
    int consentChecks() const
    {
        int count = 0;
        for (const RecordedRequest& request : h.server.requests(kConsentPath))
            count += request.method == "GET";
        return count;
    }

    AuthServiceHarness h;
    ShellTestSupport::LanguageScope language;
    std::unique_ptr<ConsentView> view;
    int signedIn = 0;
    QList<QUrl> opened;
};

} // namespace

TEST_F(ConsentViewTest, ShowsEveryTextInTheInterfaceLanguage)
{
    startWithConsentOwed();
    for (const QString& code : {QStringLiteral("ko"), QStringLiteral("en")}) {
        setUILanguage(code);
        // Each language builds a fresh preview view, so no check is made, and reads its texts in
        // display order. Two of them come from the shared table and the rest from the view's own
        // texts.
        ConsentView& screen = make(true);
        const bool korean = code == "ko";
        using T = ConsentView::Text;
        EXPECT_EQ(screen.shownTexts(),
                  (QStringList{localized("consent.title"), ConsentView::text(T::retention, korean),
                               localized("consent.noTrain"), ConsentView::text(T::processors, korean),
                               ConsentView::text(T::termsLink, korean), ConsentView::text(T::privacyLink, korean),
                               ConsentView::text(T::notice, korean), ConsentView::text(T::button, korean)}));
    }
    EXPECT_TRUE(ConsentView::text(ConsentView::Text::retention, true).startsWith(QStringLiteral("받아쓰기 음성은 90일")));
    EXPECT_TRUE(ConsentView::text(ConsentView::Text::processors, false).endsWith(" " + ConsentView::deletionAddress()));
    EXPECT_EQ(ConsentView::text(ConsentView::Text::buttonWorking, false), QStringLiteral("Checking…"));
    EXPECT_NE(localized("consent.title"), QStringLiteral("consent.title")) << "the key has a text";
}

TEST_F(ConsentViewTest, LinksUseTheServiceBaseURLOrTheBuiltInSite)
{
    startWithConsentOwed();
    ConsentView& screen = make(true);
    // The links are the harness's base URL with "/terms" or "/privacy" appended. Without a base
    // URL, the built-in site is used. With a base ending in "v1/", "privacy" resolves to
    // "v1/privacy".
    EXPECT_EQ(screen.termsURL(), h.baseURL().toString() + "/terms");
    EXPECT_EQ(screen.privacyURL(), h.baseURL().toString() + "/privacy");
    EXPECT_EQ(ConsentView::linkURL(std::nullopt, "terms"), QUrl("https://pelmorable.ca/terms"));
    EXPECT_EQ(ConsentView::linkURL(QUrl("https://h.example/v1/"), "privacy"), QUrl("https://h.example/v1/privacy"));
}

TEST_F(ConsentViewTest, APreviewMakesNoCheck)
{
    startWithConsentOwed();
    ConsentView& screen = make(true);
    screen.show();
    // Even after the scheduler advances, a preview sends no GET. The button is enabled because
    // "V1" was applied when the view was set up.
    h.advance(1);
    EXPECT_EQ(consentChecks(), 0);
    EXPECT_EQ(signedIn, 0);
    EXPECT_TRUE(screen.acceptButton()->isEnabled());
}

TEST_F(ConsentViewTest, TheButtonWaitsForAVersion)
{
    // The consent object has no version, so the button stays off until the held check answers with
    // "V2". "required" is still true, so no sign-in follows.
    startWithConsentOwed(std::nullopt);
    auto hold = std::make_shared<ResponseHold>();
    h.server.respond("GET", kConsentPath,
                     ScriptedResponse::json(200, QJsonObject{{"version", "V2"}, {"required", true}}).heldBy(hold));
    ConsentView& screen = make();
    screen.show();
    ASSERT_TRUE(h.waitForRequests(kConsentPath, 1));
    EXPECT_FALSE(screen.acceptButton()->isEnabled()) << "no version known yet";
    hold->release();
    ASSERT_TRUE(h.spinUntil([&] { return screen.acceptButton()->isEnabled(); }));
    EXPECT_EQ(signedIn, 0);
    EXPECT_FALSE(screen.error().has_value());
}

TEST_F(ConsentViewTest, AFailedCheckShowsItsErrorAndKeepsAKnownVersion)
{
    startWithConsentOwed();
    // The check answers 503, so the check-failed text is shown. The button stays enabled because
    // "V1" from before is kept, and the view is no longer working.
    h.server.respond("GET", kConsentPath, ScriptedResponse::text(503, "down"));
    ConsentView& screen = make();
    screen.show();
    ASSERT_TRUE(h.spinUntil([&] { return screen.error().has_value(); }));
    EXPECT_EQ(*screen.error(), ConsentView::text(ConsentView::Text::checkFailed, false));
    EXPECT_TRUE(screen.acceptButton()->isEnabled()) << "the version from before still holds";
    EXPECT_FALSE(screen.working());
}

TEST_F(ConsentViewTest, ACheckThatFindsConsentGivenSignsInAtOnce)
{
    startWithConsentOwed();
    // A check that finds "required" false calls the sign-in callback without any press.
    h.server.respond("GET", kConsentPath, ScriptedResponse::json(200, QJsonObject{{"version", "V1"}, {"required", false}}));
    make().show();
    ASSERT_TRUE(h.spinUntil([&] { return signedIn == 1; }));
}

// While the held POST is pending, the view is working: the button is disabled and shows its
// working text, and a second `accept` sends nothing. After the 500, one more check is made, the
// accept-failed error is shown and the button is enabled again.
TEST_F(ConsentViewTest, AcceptingSignsInAndAFailureChecksExactlyOnceMore)
{
    startWithConsentOwed();
    h.server.respond("GET", kConsentPath, ScriptedResponse::json(200, QJsonObject{{"version", "V1"}, {"required", true}}));
    auto hold = std::make_shared<ResponseHold>();
    h.server.respond("POST", kConsentPath, ScriptedResponse::text(500, "oops").heldBy(hold));
    ConsentView& screen = make();
    screen.show();
    ASSERT_TRUE(h.spinUntil([&] { return consentChecks() == 1; }));
    // This runs what the first check left scheduled, so that the view is idle before the press.
    h.scheduler.runPending();

    screen.acceptButton()->click();
    EXPECT_TRUE(screen.working());
    EXPECT_FALSE(screen.acceptButton()->isEnabled());
    EXPECT_EQ(screen.acceptButton()->text(), ConsentView::text(ConsentView::Text::buttonWorking, false));
    screen.accept(); // a second press while working does nothing
    // The two requests are the check's GET and the single POST.
    ASSERT_TRUE(h.waitForRequests(kConsentPath, 2));
    hold->release();
    ASSERT_TRUE(h.spinUntil([&] { return !screen.working(); }));
    EXPECT_EQ(consentChecks(), 2) << "one check when shown, one after the failure";
    int posts = 0;
    for (const RecordedRequest& request : h.server.requests(kConsentPath))
        posts += request.method == "POST";
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(screen.error(), ConsentView::text(ConsentView::Text::acceptFailed, false));
    EXPECT_TRUE(screen.acceptButton()->isEnabled());
    EXPECT_EQ(signedIn, 0);

    // The next POST answers 200 with "required" false, so this press signs in and leaves the
    // service authorized.
    h.server.respond("POST", kConsentPath, ScriptedResponse::json(200, QJsonObject{{"version", "V1"}, {"required", false}}));
    screen.acceptButton()->click();
    EXPECT_FALSE(screen.error().has_value()) << "a press clears the error";
    ASSERT_TRUE(h.spinUntil([&] { return signedIn == 1 && !screen.working(); }));
    EXPECT_TRUE(h.service().isAuthorized());
}

TEST_F(ConsentViewTest, DrawsInBothLanguagesAndAppearances)
{
    // Set PV_VIEW_SNAPSHOT_DIR to keep the pictures for a look.
    ShellTestSupport::registerFontsOnce();
    // The Korean pictures need a font with Korean glyphs.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Korean).isEmpty()) << "a Korean font is installed";
    startWithConsentOwed();
    const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    QList<QImage> pictures;
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("ko")}) {
        setUILanguage(code);
        for (const bool dark : {false, true}) {
            ConsentView& screen = make(true);
            ViewEnvironment::forceColorScheme(&screen, dark ? ColorScheme::dark : ColorScheme::light);
            screen.show();
            const QColor background = dark ? QColor(10, 15, 30) : QColor(245, 243, 238);
            // The image has twice the view's size in pixels and a pixel ratio of 2, so the
            // logical-size render fills it.
            QImage image(screen.size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            image.fill(background);
            screen.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            // More than 5000 pixels that differ from the background show that the screen drew
            // content, not just the fill.
            EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, background), 5000) << code.toStdString() << dark;
            pictures.append(image);
            if (!keep.isEmpty()) {
                QDir().mkpath(keep);
                image.save(QDir(keep).filePath(QStringLiteral("consent-%1-%2.png").arg(code, dark ? "dark" : "light")));
            }
        }
    }
    // The pictures are stored in the order English light, English dark, Korean light, Korean dark,
    // so indexes 0 and 2 are the two light screens.
    EXPECT_NE(pictures[0], pictures[2]) << "the Korean screen differs from the English one";

    // The secondary texts take #CCBFBC on dark and #4F5768 on light.
    const auto countColour = [](const QImage& image, QColor colour) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += QColor(image.pixel(x, y)) == colour;
        return count;
    };
    EXPECT_GT(countColour(pictures[0], QColor(0x4F, 0x57, 0x68)), 20);
    EXPECT_GT(countColour(pictures[1], QColor(0xCC, 0xBF, 0xBC)), 20);
    // The light picture has no pixel of the dark appearance's secondary colour.
    EXPECT_EQ(countColour(pictures[0], QColor(0xCC, 0xBF, 0xBC)), 0);
}
