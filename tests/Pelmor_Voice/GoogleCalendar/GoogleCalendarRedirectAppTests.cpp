// A waiting Google sign-in completed by a later copy of the program started with the
// redirect link: the application, its URL routes and the single-instance hand-over.
#include "GoogleCalendarTestSupport.h"
#include "Pelmor_Voice/App/AppHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/GoogleCalendarAuth.h"
#include "Pelmor_Voice/StatusMenuController.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeWorkspace.h"
#include "Platform/fake/TestLogSink.h"
#include "support/GoogleRoutes.h"

#include <QUrlQuery>

TEST(GoogleCalendarRedirect, ALaterCopyStartedWithTheLinkCompletesTheWaitingSignIn)
{
    auto sink = TestLogSink::install();
    ShellTestSupport::LanguageScope language;
    AppHarness running;
    running.installHooks = false;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    StatusMenuController menus(running.make(), pasteboard, workspace);
    menus.install();
    ASSERT_TRUE(running.launch());

    // Google's sign-in and token routes are served by the harness's own loopback server.
    GoogleRoutes google(running.auth.server);
    GoogleHTTPTransport transport(running.auth.scheduler);
    QList<QUrl> opened;
    // This sign-in object is made by the test, not by the application, so a completed redirect
    // shows that the application's URL routes reach whichever sign-in is waiting.
    GoogleCalendarAuth auth(GoogleCalendarAuth::Collaborators{
        .scheduler = running.auth.scheduler,
        .timeoutClock = running.auth.scheduler.clock(),
        .store = running.auth.secrets,
        .http = transport.requestFunction(),
        .endpoints = GoogleEndpoints::under(google.baseURL()),
        .clientID = QStringLiteral("123-abc.apps.googleusercontent.com"),
        .openBrowser = [&opened](const QUrl& url) {
            opened.append(url);
            return true;
        },
    });
    TaskHandle<GoogleCalendarAccount> connecting = TaskHandle<GoogleCalendarAccount>::spawn(
        running.auth.scheduler, [&auth](CancellationToken) { return auth.connect(std::nullopt); });
    ASSERT_TRUE(running.spinUntil([&] { return !opened.isEmpty(); }));
    const QString state = QUrlQuery(opened.first()).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // Here state comes before code, the reverse of the keyring test's link.
    const QString link = QStringLiteral("com.googleusercontent.apps.123-abc:/oauth2callback?state=") + state
        + QStringLiteral("&code=4/SECRET-CODE&scope=email");

    // The browser opens the link in a new copy, which hands it to the running one and ends.
    AppHarness later;
    later.instance->answer = SingleInstance::Claim::secondary;
    later.otherURLSchemes = QStringList{QStringLiteral("com.googleusercontent.apps.123-abc")};
    // The "--verbose" flag is not handed over: only the link reaches the running copy, as the next
    // check shows.
    later.make({QStringLiteral("pelmor-voice"), QStringLiteral("--verbose"), link});
    ASSERT_TRUE(later.launch());
    ASSERT_EQ(later.instance->handedOver, (QList<QStringList>{{link}}));
    // After handing the link over, the later copy exits once, with status 0.
    EXPECT_EQ(later.exits, (QList<int>{0}));
    // Activating the running copy with the handed-over arguments sends the link through its URL
    // routes, which completes the waiting `connect`.
    ASSERT_TRUE(running.instance->activate(later.instance->handedOver.first()));

    ASSERT_TRUE(running.spinUntil([&] { return connecting.isFinished(); }, 10000));
    ASSERT_EQ(failureOf(connecting), "none");
    EXPECT_EQ(connecting.finishedValue(), (GoogleCalendarAccount{"u-123", "ada@example.com"}));
    // Exactly one token request, the code exchange, carrying the code taken from the link.
    ASSERT_EQ(google.tokenRequests().size(), 1);
    EXPECT_TRUE(google.tokenRequests().first().body.contains("SECRET-CODE"));

    // Neither the authorization code nor the state may appear in any log line, including the
    // "--verbose" copy's.
    for (const QString& line : sink->lines())
        EXPECT_FALSE(line.contains("SECRET-CODE") || line.contains(state)) << line.toStdString();
}
