// The statistics card against the statistics route of the loopback backend: only a flip of
// the switch writes, switching on sends the pings that are due, the full form replaces the
// installation id and opens the privacy and terms pages under the site's own path.
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/AnonymousStatsCard.h"
#include "Pelmor_Voice/AnonymousStatsSender.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MiniSwitch.h"
#include "Pelmor_Voice/TextLine.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakeScheduler.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The route the statistics are posted to on the loopback server; sent() reads the requests
// recorded here.
const QString statsPath = QStringLiteral("/v1/api/stats");

class AnonymousStatsCardTest : public ::testing::Test {
protected:
    // Members are initialized in declaration order, so the temporary folder exists before the
    // settings file path is taken from it, and the server exists before its URL is read into base.
    AnonymousStatsCardTest()
        : defaults(folder.filePath(QStringLiteral("settings.json")))
    {
        ShellTestSupport::registerFontsOnce();
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        setDay(QDate(2026, 3, 10));
        // Every statistics post is answered with 200 and a small JSON body.
        server.respond("POST", statsPath, ScriptedResponse::json(200, QJsonObject { { "ok", true } }));
        // The base URL is read through a lambda on each use, and each request is forwarded to the
        // sender, whose in-flight count sent() waits on.
        stats = std::make_unique<AnonymousStats>(AnonymousStats::collaboratorsOver(
            defaults, [this] { return base; }, clock,
            [this](const QNetworkRequest& request, const QByteArray& body) { sender.send(request, body); }));
    }

    // The wall clock is set to 1000 seconds before noon UTC on the given day, well inside that
    // day.
    void setDay(const QDate& day) { clock.setWallClockBase(QDateTime(day, QTime(12, 0), Qt::UTC).addSecs(-1000)); }

    // Builds a card over the shared settings and statistics; site is copied at the time of the
    // call, and openURL records each URL and reports success.
    std::unique_ptr<AnonymousStatsCard> make(bool compact, bool localMode = true)
    {
        AnonymousStatsCard::Services services;
        services.defaults = &defaults;
        services.stats = stats.get();
        services.siteBase = site;
        services.openURL = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        auto card = std::make_unique<AnonymousStatsCard>(compact, localMode, std::move(services));
        // Sizing to the hinted height and showing the card make its children visible and clickable
        // for QTest clicks.
        card->resize(480, card->sizeHint().height());
        card->show();
        return card;
    }

    // The statistics documents that reached the backend once the sender is idle.
    QList<QJsonObject> sent()
    {
        // Waits up to 5000 ms for the sender to have nothing in flight, then returns every body
        // posted to the statistics route, in the order it arrived.
        TestEnvironment::waitUntil([&] { return sender.inFlight() == 0; }, 5000);
        QList<QJsonObject> bodies;
        for (const RecordedRequest& request : server.requests(statsPath))
            bodies.append(request.json().object());
        return bodies;
    }

    static void flip(AnonymousStatsCard& card) { QTest::mouseClick(card.toggle(), Qt::LeftButton); }

    ShellTestSupport::LanguageScope language;
    QTemporaryDir folder;
    Defaults defaults;
    FakeClock clock;
    LoopbackServer server;
    std::optional<QUrl> base = server.url(QStringLiteral("/v1"));
    std::optional<QUrl> site = QUrl(QStringLiteral("https://pelmor.example/roduv"));
    AnonymousStatsSender sender;
    std::unique_ptr<AnonymousStats> stats;
    QList<QUrl> opened;
};

} // namespace

TEST_F(AnonymousStatsCardTest, ShowingTheCardWritesNothing)
{
    // Three starting states: no stored value, a stored true, and a stored false.
    for (const std::optional<bool> stored : { std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false) }) {
        defaults.remove(AnonymousStats::enabledKey());
        if (stored)
            defaults.setBool(AnonymousStats::enabledKey(), *stored);
        // The key list is taken before both forms are shown, to prove that showing writes no key.
        QStringList before = defaults.keys();
        for (const bool compact : { true, false }) {
            auto card = make(compact);
            QCoreApplication::processEvents();
            // A missing value reads as off.
            EXPECT_EQ(card->statsEnabled(), stored.value_or(false));
            EXPECT_EQ(card->toggle()->isChecked(), stored.value_or(false));
        }
        EXPECT_EQ(defaults.keys(), before);
        EXPECT_FALSE(defaults.contains(AnonymousStats::userChoiceKey()));
    }
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(AnonymousStatsCardTest, EveryFlipStoresAnExplicitChoiceAndSwitchingOffSendsNothing)
{
    defaults.setBool(AnonymousStats::enabledKey(), true);
    auto card = make(true);
    flip(*card);
    EXPECT_FALSE(card->statsEnabled());
    EXPECT_FALSE(card->toggle()->isChecked());
    // The fallback of true means a false result can only come from a stored false.
    EXPECT_FALSE(defaults.boolValue(AnonymousStats::enabledKey(), true));
    EXPECT_TRUE(defaults.boolValue(AnonymousStats::userChoiceKey()));
    EXPECT_TRUE(sent().isEmpty()) << "switching off sends nothing";

    // Back to the value it started with: still the user's own choice.
    defaults.remove(AnonymousStats::userChoiceKey());
    // Flipping back to on still marks the choice as the user's own.
    flip(*card);
    EXPECT_TRUE(card->toggle()->isChecked());
    EXPECT_TRUE(defaults.boolValue(AnonymousStats::enabledKey()));
    EXPECT_TRUE(defaults.boolValue(AnonymousStats::userChoiceKey()));
}

TEST_F(AnonymousStatsCardTest, SwitchingOnSendsTheFirstLaunchOnceAndRetentionOnlyWhenDue)
{
    // Without local mode the posts report the mode pro.
    auto card = make(true, /*localMode=*/false);
    EXPECT_FALSE(card->statsEnabled()) << "statistics are off until the user opts in";
    flip(*card);
    // Waiting for the first request before reading avoids reading before the post was made.
    ASSERT_TRUE(server.waitForRequests(statsPath, 1));
    QList<QJsonObject> bodies = sent();
    ASSERT_EQ(bodies.size(), 1);
    EXPECT_TRUE(bodies[0].value("first_launch").toBool());
    EXPECT_EQ(bodies[0].value("mode").toString(), "pro");

    // Off and on again the same day: the first launch went already, no retention is due.
    flip(*card);
    flip(*card);
    EXPECT_EQ(sent().size(), 1);

    // A day later a fresh card (local dictation) sends the first day's retention only.
    setDay(QDate(2026, 3, 11));
    // The new card reads the choice stored by the first card and starts switched on.
    auto later = make(true, /*localMode=*/true);
    EXPECT_TRUE(later->statsEnabled());
    // Off and on again on the next day sends one more post, the first day's retention, with the
    // mode local and without a first launch.
    flip(*later);
    flip(*later);
    ASSERT_TRUE(server.waitForRequests(statsPath, 2));
    bodies = sent();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(bodies[1].value("retention_ping").toString(), "d1");
    EXPECT_EQ(bodies[1].value("mode").toString(), "local");
    EXPECT_FALSE(bodies[1].contains("first_launch"));
}

TEST_F(AnonymousStatsCardTest, TheCompactFormHasNoResetAndNoLinks)
{
    auto compact = make(true);
    EXPECT_EQ(compact->resetButton(), nullptr);
    EXPECT_EQ(compact->privacyLink(), nullptr);
    EXPECT_EQ(compact->termsLink(), nullptr);
    // The compact form holds a single button, the switch.
    EXPECT_TRUE(compact->findChildren<QAbstractButton*>().size() == 1) << "the switch alone";

    auto full = make(false);
    ASSERT_NE(full->resetButton(), nullptr);
    EXPECT_TRUE(full->resetButton()->isVisible());
    ASSERT_NE(full->privacyLink(), nullptr);
    EXPECT_TRUE(full->privacyLink()->isVisible());
    // The reset and the links make the full form taller than the compact one.
    EXPECT_GT(full->sizeHint().height(), compact->sizeHint().height());
}

TEST_F(AnonymousStatsCardTest, ResetStoresANewLowerCaseIdAndSaysSo)
{
    // The id before the reset; the click must replace it.
    const QString before = AnonymousStats::installIDSetting(defaults);
    auto card = make(false);
    EXPECT_FALSE(card->resetConfirmed());
    EXPECT_FALSE(card->resetDoneLabel()->isVisible());
    QTest::mouseClick(card->resetButton(), Qt::LeftButton);
    EXPECT_TRUE(card->resetConfirmed());
    EXPECT_TRUE(card->resetDoneLabel()->isVisible());
    EXPECT_EQ(card->resetDoneLabel()->text(), localized("stats.resetIDDone"));
    const QString after = defaults.stringValue(AnonymousStats::installIDKey());
    EXPECT_NE(after, before);
    // The new id must be in the lower-case hexadecimal 8-4-4-4-12 form.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(after)
                    .hasMatch())
        << after.toStdString();

    // Again: another id, the confirmation stays.
    QTest::mouseClick(card->resetButton(), Qt::LeftButton);
    // Each click stores a new id.
    EXPECT_NE(defaults.stringValue(AnonymousStats::installIDKey()), after);
    EXPECT_TRUE(card->resetDoneLabel()->isVisible());
    // Resetting the id posts nothing.
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(AnonymousStatsCardTest, TheLinksOpenThePagesUnderTheSitesOwnPathOrAreAbsent)
{
    auto card = make(false);
    QTest::mouseClick(card->privacyLink(), Qt::LeftButton);
    QTest::mouseClick(card->termsLink(), Qt::LeftButton);
    // Each page name is appended under the site's own path, so the site's path is kept rather than
    // replaced.
    EXPECT_EQ(opened, (QList<QUrl> { QUrl("https://pelmor.example/roduv/privacy"),
                                     QUrl("https://pelmor.example/roduv/terms") }));
    // For a site at the root, the page goes directly under the root, with no doubled slash.
    EXPECT_EQ(AnonymousStatsCard::pageURL(QUrl("https://pelmor.example/"), "terms"),
              QUrl("https://pelmor.example/terms"));

    // Clearing the site before make gives the next card no site.
    site.reset();
    auto without = make(false);
    EXPECT_EQ(without->privacyLink(), nullptr);
    EXPECT_EQ(without->termsLink(), nullptr);
    ASSERT_NE(without->resetButton(), nullptr) << "the reset needs no site";
    // Asking for the privacy page with no site opens nothing, so the count stays at the two
    // earlier pages.
    without->openPrivacyPage();
    EXPECT_EQ(opened.size(), 2);
}
