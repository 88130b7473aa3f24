// The Google authorization in the Secret Service: gnome-keyring on the private session bus
// that scripts/test starts.
#include "GoogleCalendarTestSupport.h"

#include "Pelmor_Voice/GoogleCalendarAuth.h"
#include "Platform/QtScheduler.h"
#include "Platform/linux/KeychainSecretStore.h"
#include "support/GoogleRoutes.h"

#include <QUrlQuery>
#include <QUuid>

namespace {

// Runs an asynchronous body on the real Qt main scheduler and pumps events for up to 15 seconds
// until it ends; a timeout is only a non-fatal expectation failure, so the handle is returned
// either way and later checks on its value report the real problem.
template<typename T>
TaskHandle<T> finishReal(std::function<QCoro::Task<T>()> body)
{
    // The cancellation token is not used, and `body` is captured by value so the task can still
    // call it after this function returns.
    TaskHandle<T> task = TaskHandle<T>::spawn(QtScheduler::main(), [body](CancellationToken) { return body(); });
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return task.isFinished(); }, 15000));
    return task;
}

} // namespace

TEST(GoogleCalendarKeyring, TheAuthorizationIsStoredReadBackAndRemoved)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus: scripts/test starts one with a keyring";
    KeychainSecretStore store(QStringLiteral("ca.pelmorable.pelmor-voice.tests"), QtScheduler::main());
    if (!finishReal<bool>([&] { return store.isAvailable(); }).finishedValue())
        GTEST_SKIP() << "no Secret Service answers on this session bus";

    LoopbackServer server;
    GoogleRoutes google(server);
    GoogleHTTPTransport transport(QtScheduler::main());
    // A fresh UUID in the account name keeps an item left by an earlier or interrupted run from
    // satisfying the read-back below, since the collection name is the same on every run.
    const QString account = QStringLiteral("google-calendar-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QList<QUrl> opened;
    // Each call builds a new sign-in object on the same store and account, so calling it twice
    // acts like two runs of the program sharing one keyring.
    const auto make = [&] {
        return std::make_unique<GoogleCalendarAuth>(GoogleCalendarAuth::Collaborators{
            .scheduler = QtScheduler::main(),
            .timeoutClock = QtScheduler::main().clock(),
            .store = store,
            .http = transport.requestFunction(),
            .endpoints = GoogleEndpoints::under(google.baseURL()),
            .clientID = QStringLiteral("123-abc.apps.googleusercontent.com"),
            .openBrowser = [&opened](const QUrl& url) {
                opened.append(url);
                return true;
            },
            .storeAccount = account,
        });
    };

    auto first = make();
    // `connect` cannot finish on its own: it waits for the redirect that `handleRedirect` delivers
    // below.
    TaskHandle<GoogleCalendarAccount> connecting = TaskHandle<GoogleCalendarAccount>::spawn(
        QtScheduler::main(), [&first](CancellationToken) { return first->connect(std::nullopt); });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !opened.isEmpty(); }));
    const QString state = QUrlQuery(opened.first()).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // The redirect carries the state taken from the opened sign-in URL; it reaches the waiting
    // `connect` through a static call, without going through `first`.
    ASSERT_TRUE(GoogleCalendarAuth::handleRedirect(
        QStringLiteral("com.googleusercontent.apps.123-abc:/oauth2callback?code=c1&state=") + state));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return connecting.isFinished(); }, 15000));
    ASSERT_EQ(failureOf(connecting), "none");

    const SecretStore::ReadResult saved = finishReal<SecretStore::ReadResult>([&] { return store.read(account); }).finishedValue();
    ASSERT_TRUE(saved.found());
    EXPECT_TRUE(saved.secret.contains("refresh-1"));

    // A new sign-in object (a new run) finds the account, proving it with one refresh.
    auto second = make();
    const auto loaded = finishReal<std::optional<GoogleCalendarAccount>>([&] { return second->currentAccount(); });
    ASSERT_EQ(failureOf(loaded), "none");
    EXPECT_EQ(loaded.finishedValue(), (GoogleCalendarAccount{"u-123", "ada@example.com"}));
    // Two token requests: the code exchange during `connect`, and the single refresh with which
    // `currentAccount` proves the stored authorization.
    EXPECT_EQ(google.tokenRequests().size(), 2);

    second->signOut();
    // `signOut` does not wait for the keyring, so removal is polled, and each poll runs a complete
    // read on the real scheduler.
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] {
            return finishReal<SecretStore::ReadResult>([&] { return store.read(account); }).finishedValue().status
                == SecretStore::ReadStatus::NotFound;
        },
        10000));
}
