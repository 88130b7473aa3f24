// Routing of the URLs the desktop hands the application.
#include "Pelmor_Voice/AuthServiceHarness.h"

#include "Pelmor_Voice/ShellSessionFlags.h"
#include "Pelmor_Voice/URLCommandRouter.h"
#include "Platform/fake/TestLogSink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <tuple>

namespace {

// Builds a URLCommandRouter whose targets only write lines to `journal`. Each test reads back
// which targets ran, in what order, and with what argument.
class URLCommandRouterTest : public ::testing::Test {
protected:
    // The harness is started before any router is made. The bench/cases folder gives the
    // wake-benchmark tests a real folder inside appFolder.
    URLCommandRouterTest()
    {
        h.start();
        QDir(appFolder.path()).mkpath("bench/cases");
    }

    // With withWake false, the wake, diagnosticInsert and wakeBenchmark targets stay unset, so the
    // router has no wake controller to call.
    URLCommandRouter& make(bool withWake = true)
    {
        // Makes a target that writes "<name> <url>", which lets each route be recognised in the
        // journal.
        const auto note = [this](const char* name) {
            return [this, name](const QUrl& url) { journal << QString::fromLatin1(name) + " " + url.toString(); };
        };
        URLCommandRouter::Targets targets;
        // A redirect counts as accepted only when its path is "/done". For example,
        // "x:/done?code=1" returns true and is followed by "activate", while "no-scheme" has path
        // "no-scheme", returns false and gets no activation.
        targets.googleRedirect = [this](const QString& link) {
            journal << "google " + link;
            return QUrl(link).path() == QStringLiteral("/done");
        };
        if (withWake) {
            // The wake link as received, letter case included.
            targets.wake = [this](const QString& link) { journal << "wake " + link; };
            targets.diagnosticInsert = note("insert");
            targets.wakeBenchmark = note("wakebench");
        }
        targets.meetingDiagnostic = note("meeting");
        // The list is built from `models` each time it is called. A test can therefore change
        // `models` after make() and the next "connected" link sees the change.
        targets.connectionRefreshers = [this] {
            QList<std::function<void()>> refreshers;
            for (const QString& model : models)
                refreshers.append([this, model] { journal << "refresh " + model; });
            return refreshers;
        };
        targets.tryIt = note("tryit");
        targets.tidyFixture = note("tidyfixture");
        targets.dictationBenchmark = note("benchmark");
        // The collaborator lambdas read fixture fields only when they are called, so changing
        // baseURL or signing in after make() still reaches the router.
        router = std::make_unique<URLCommandRouter>(
            URLCommandRouter::Collaborators{"pelmorvoice", *h.defaults, flags,
                                            [this]() -> AuthService& { return h.service(); },
                                            [this] { return baseURL; }, [this] { journal << "activate"; },
                                            appFolder.path()},
            targets);
        return *router;
    }

    // The journal is cleared first, so the result holds only the entries caused by this batch of
    // links.
    QStringList open(const QStringList& urls)
    {
        journal.clear();
        router->openLinks(urls);
        return journal;
    }

    void diagnosticsOn(bool on) { h.defaults->setBool(URLCommandRouter::diagnosticsKey(), on); }

    AuthServiceHarness h;
    QTemporaryDir appFolder;
    ShellSessionFlags flags;
    // Tests reset this to check the route that needs a base URL when there is none.
    std::optional<QUrl> baseURL = QUrl("https://api.example.com/v1");
    QStringList models;
    QStringList journal;
    std::unique_ptr<URLCommandRouter> router;
};

} // namespace

TEST_F(URLCommandRouterTest, GoogleRedirectsGoFirstAndOwnURLsSecond)
{
    make();
    // Google redirects are handled first in their given order, including "no-scheme", which has no
    // scheme to match. The application's own wake link comes after them even though it was listed
    // first.
    EXPECT_EQ(open({"pelmorvoice://wake?target=notes", "com.googleusercontent.apps.x:/done?code=1", "no-scheme"}),
              (QStringList{"google com.googleusercontent.apps.x:/done?code=1", "activate", "google no-scheme",
                           "wake pelmorvoice://wake?target=notes"}));
    EXPECT_TRUE(open({}).isEmpty());
    // An unknown host under the application's scheme produces nothing, not even an activation.
    EXPECT_TRUE(open({"pelmorvoice://unknown/x"}).isEmpty());
    // The redirect's scheme reaches the sign-in as written, not lower-cased.
    EXPECT_EQ(open({"Com.GoogleUserContent.Apps.X:/done?code=1"}),
              (QStringList{"google Com.GoogleUserContent.Apps.X:/done?code=1", "activate"}));
}

TEST_F(URLCommandRouterTest, DiagnosticRoutesNeedTheSetting)
{
    make();
    // The last link has no known route, and with the setting on it still reaches the dictation
    // benchmark target.
    const QStringList diagnostic{"pelmorvoice://diagnostic/handsfree?text=hi", "pelmorvoice://diagnostic/meeting",
                                 "pelmorvoice://diagnostic/tryit", "pelmorvoice://diagnostic/tidyfixture",
                                 "pelmorvoice://diagnostic/anything"};
    // A signed-in user is needed here: without one, tidyfixture falls back to the benchmark
    // instead of reaching its own target.
    h.service().setPreviewSession(UserProfile{"u1", "mina@example.com", {}, {}, {}});
    EXPECT_TRUE(open(diagnostic).isEmpty()) << "setting absent";
    diagnosticsOn(false);
    EXPECT_TRUE(open(diagnostic).isEmpty()) << "setting off";

    diagnosticsOn(true);
    // The tidyfixture target gets the base URL rather than the link. Every other diagnostic target
    // gets the link itself.
    EXPECT_EQ(open(diagnostic),
              (QStringList{"insert pelmorvoice://diagnostic/handsfree?text=hi", "meeting pelmorvoice://diagnostic/meeting",
                           "tryit pelmorvoice://diagnostic/tryit", "tidyfixture https://api.example.com/v1",
                           "benchmark pelmorvoice://diagnostic/anything"}));
}

TEST_F(URLCommandRouterTest, BusyBlocksOnlyTheRunsThatDictateOrTidy)
{
    make();
    diagnosticsOn(true);
    h.service().setPreviewSession(UserProfile{"u1", "mina@example.com", {}, {}, {}});
    // Each pass sets only one of the two busy flags. In both passes tryit, tidyfixture and the
    // unknown route (the benchmark) are dropped, while meeting, handsfree insert and wake still
    // pass.
    for (const auto& [capture, ending] : {std::pair{true, false}, std::pair{false, true}}) {
        flags.meetingCaptureActive = capture;
        flags.endingSession = ending;
        EXPECT_EQ(open({"pelmorvoice://diagnostic/tryit", "pelmorvoice://diagnostic/tidyfixture",
                        "pelmorvoice://diagnostic/other", "pelmorvoice://diagnostic/meeting?seconds=9",
                        "pelmorvoice://diagnostic/handsfree", "pelmorvoice://wake"}),
                  (QStringList{"meeting pelmorvoice://diagnostic/meeting?seconds=9",
                               "insert pelmorvoice://diagnostic/handsfree", "wake pelmorvoice://wake"}));
    }
}

TEST_F(URLCommandRouterTest, TheTidyFixtureWithoutAUserOrBaseURLRunsTheBenchmark)
{
    make();
    diagnosticsOn(true);
    EXPECT_EQ(open({"pelmorvoice://diagnostic/tidyfixture"}),
              (QStringList{"benchmark pelmorvoice://diagnostic/tidyfixture"}))
        << "nobody signed in";
    h.service().setPreviewSession(UserProfile{"u1", "mina@example.com", {}, {}, {}});
    baseURL.reset();
    EXPECT_EQ(open({"pelmorvoice://diagnostic/tidyfixture"}),
              (QStringList{"benchmark pelmorvoice://diagnostic/tidyfixture"}))
        << "no base URL";
}

TEST_F(URLCommandRouterTest, WithoutAWakeControllerItsRoutesDoNothing)
{
    // With no wake targets, the handsfreebench link is dropped outright rather than falling back
    // to the dictation benchmark.
    make(false);
    diagnosticsOn(true);
    EXPECT_TRUE(open({"pelmorvoice://wake?target=x", "pelmorvoice://diagnostic/handsfree",
                      "pelmorvoice://diagnostic/handsfreebench?dir=bench"})
                    .isEmpty())
        << "never the benchmark";
}

TEST_F(URLCommandRouterTest, TheWakeBenchmarkFolderMustBeInsideTheApplicationFolder)
{
    make();
    diagnosticsOn(true);
    QTemporaryDir outside;
    // The "escape" symlink lies inside the application folder but points outside it. A name that
    // only looks inside must be judged by where it really leads.
    ASSERT_TRUE(QFile::link(outside.path(), QDir(appFolder.path()).filePath("escape")));
    const QString inside = QDir(appFolder.path()).filePath("bench/cases");
    // One journal line means the wakebench target ran. An absolute path inside the folder passes,
    // and so does a relative one resolved against the folder.
    EXPECT_EQ(open({"pelmorvoice://diagnostic/handsfreebench?dir=" + QUrl::toPercentEncoding(inside)}).size(), 1);
    EXPECT_EQ(open({"pelmorvoice://diagnostic/handsfreebench?dir=bench"}).size(), 1) << "relative to the folder";
    // Each of these is refused: an absolute path outside, a climb out through "..", the symlink, a
    // system folder, a name that does not exist, and an empty value.
    for (const QString& dir : {outside.path(), QString("bench/../../"), QString("escape"), QString("/etc"),
                               QString("missing"), QString()}) {
        EXPECT_TRUE(open({"pelmorvoice://diagnostic/handsfreebench?dir=" + QUrl::toPercentEncoding(dir)}).isEmpty())
            << dir.toStdString();
    }
}

TEST_F(URLCommandRouterTest, TheWakeBenchmarkFolderHoldsNoControlCharacterAndIsAFolder)
{
    make();
    diagnosticsOn(true);
    QTemporaryDir outside;
    ASSERT_TRUE(QFile::link(outside.path(), QDir(appFolder.path()).filePath("escape")));
    // A named pipe exists inside the folder but is not a folder, so naming it must be refused.
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(appFolder.path()).filePath("pipe")).constData(), 0600), 0);
    const QString inside = QDir(appFolder.path()).filePath("bench");
    // A baseline check: the plain relative folder passes before any of the bad names are tried.
    ASSERT_EQ(open({"pelmorvoice://diagnostic/handsfreebench?dir=bench"}).size(), 1);
    // "%00" decodes to a NUL that the system would read as the end of the name: "escape".
    for (const char* dir : {"escape%00", "bench%00/../escape", "bench%0A", "pipe", "bench%09"}) {
        EXPECT_TRUE(open({QStringLiteral("pelmorvoice://diagnostic/handsfreebench?dir=") + QLatin1String(dir)}).isEmpty())
            << dir;
    }
    // folderInside is also checked directly. A trailing NUL on an otherwise valid folder fails,
    // and the relative "pipe", resolved against the application folder, fails because it is not a
    // folder.
    EXPECT_FALSE(URLCommandRouter::folderInside(inside + QChar(0), appFolder.path()));
    EXPECT_FALSE(URLCommandRouter::folderInside(QStringLiteral("pipe"), appFolder.path()));
    EXPECT_TRUE(URLCommandRouter::folderInside(inside, appFolder.path()));
}

TEST_F(URLCommandRouterTest, ConnectedRefreshesEachOpenModel)
{
    make();
    // With no models open there are no refreshers, and the link does not even activate the
    // application.
    EXPECT_TRUE(open({"pelmorvoice://connected"}).isEmpty()) << "no window opened yet: not even an activation";
    models = {"onboarding", "settings"};
    // Each model gets its own activation followed by its refresh, so two models give four journal
    // lines in pairs.
    EXPECT_EQ(open({"pelmorvoice://connected?service=calendar"}),
              (QStringList{"activate", "refresh onboarding", "activate", "refresh settings"}));
}

TEST_F(URLCommandRouterTest, TheAuthRouteReachesTheSignInCheckAndLogsNoURL)
{
    make();
    // The sink is installed before any link is routed, so every log line from the auth route is
    // captured for the final check.
    auto sink = TestLogSink::install();
    EXPECT_EQ(open({"pelmorvoice://auth?code=SECRETCODE&state=nobody"}), (QStringList{"activate"}))
        << "no sign-in in progress: only the activation";

    // A waiting sign-in completes through this route.
    h.server.respond("POST", "/v1/api/auth/poll", ScriptedResponse::json(200, QJsonObject{{"pending", true}}));
    h.server.respond("POST", "/v1/api/auth/token",
                     ScriptedResponse::json(200, AuthServiceHarness::tokenReply("a1", "r1",
                                                                                AuthServiceHarness::userJson("u9"))));
    auto signIn = h.run<void>([this](CancellationToken token) { return h.service().signIn(token); });
    // Running the pending work lets signIn get as far as creating its web session, whose start URL
    // carries the state to send back.
    h.scheduler.runPending();
    ASSERT_FALSE(h.webSessions.sessions.isEmpty());
    const QString state = QUrlQuery(h.webSessions.last()->startURL).queryItemValue("state");
    ASSERT_FALSE(state.isEmpty());
    // A link with the wrong state activates the application but leaves the waiting sign-in
    // unfinished.
    EXPECT_EQ(open({"pelmorvoice://auth?code=SECRETCODE&state=wrong"}), (QStringList{"activate"}));
    EXPECT_FALSE(signIn.isFinished());
    // Only the state from the session's own start URL completes the sign-in.
    EXPECT_EQ(open({"pelmorvoice://auth?code=SECRETCODE&state=" + state}), (QStringList{"activate"}));
    ASSERT_TRUE(h.finishes(signIn));
    EXPECT_TRUE(h.service().isSignedIn());
    // The code was in every auth link sent, yet it must not appear in any captured log line.
    for (const QString& line : sink->lines())
        EXPECT_FALSE(line.contains("SECRETCODE")) << line.toStdString();
}

TEST(URLCommandRouterQuery, TheFirstItemOfTheNameGivesTheValue)
{
    // The first item with the exact name decides. A repeat is ignored, the value is
    // percent-decoded, "mode=" gives an empty string, and a bare "mode" gives no value even if a
    // later "mode=english" follows. A name in other letter case does not match.
    const QList<std::tuple<const char*, const char*, std::optional<QString>>> cases{
        {"pelmorvoice://diagnostic/benchmark?n=5&n=7", "n", QString("5")},
        {"pelmorvoice://diagnostic/benchmark?target=my%20editor", "target", QString("my editor")},
        {"pelmorvoice://diagnostic/benchmark?mode=", "mode", QString("")},
        {"pelmorvoice://diagnostic/benchmark?mode", "mode", std::nullopt},
        {"pelmorvoice://diagnostic/benchmark?mode&mode=english", "mode", std::nullopt},
        {"pelmorvoice://diagnostic/benchmark?Mode=english", "mode", std::nullopt},
        {"pelmorvoice://diagnostic/benchmark", "mode", std::nullopt},
    };
    for (const auto& [url, name, value] : cases)
        EXPECT_EQ(URLCommandRouter::queryItemValue(QString::fromLatin1(name), QUrl(QString::fromLatin1(url))), value) << url;
}
