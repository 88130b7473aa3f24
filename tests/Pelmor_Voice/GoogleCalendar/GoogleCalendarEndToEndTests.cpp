// Google Calendar from the settings section to the meeting card, through the application:
// the section's connect button opens the browser on the loopback server's sign-in, the
// redirect comes back through a second copy of the program and its URL routes, the token
// exchange and the Calendar API answer on the loopback server, the authorization is kept in
// gnome-keyring on the private session bus, an upcoming Meet call becomes the invitation
// card, and disconnecting withdraws it and removes the keyring item.
#include "GoogleCalendarTestSupport.h"
#include "Pelmor_Voice/App/AppHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/GoogleCalendarAuth.h"
#include "Pelmor_Voice/GoogleCalendarSettingsView.h"
#include "Pelmor_Voice/GoogleEndpoints.h"
#include "Pelmor_Voice/GoogleMeetingCalendar.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingSecondaryButton.h"
#include "Pelmor_Voice/MeetingSettingsCard.h"
#include "Pelmor_Voice/StatusMenuController.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeWorkspace.h"
#include "Platform/fake/TestLogSink.h"
#include "Platform/linux/KeychainSecretStore.h"
#include "support/GoogleRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>
#include <QVBoxLayout>

namespace {

const QString clientID = QStringLiteral("123-abc.apps.googleusercontent.com");

QString stamp(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// The account's calendars and, in "primary", a Meet call starting a minute after `now`.
ScriptedResponse calendarAnswer(const RecordedRequest& request, const QDateTime& now, int* issued)
{
    const QString next = QStringLiteral("sync-%1").arg(++*issued);
    if (request.path.endsWith(QLatin1String("/users/me/calendarList"))) {
        const QJsonArray items{QJsonObject{{"id", "primary-id"}, {"summary", "Ada"}, {"primary", true}, {"accessRole", "owner"}},
                               QJsonObject{{"id", "team-id"}, {"summary", "Team"}, {"accessRole", "reader"}}};
        return ScriptedResponse::json(200, QJsonObject{{"items", items}, {"nextSyncToken", next}});
    }
    QJsonArray items;
    if (request.path.contains(QLatin1String("/calendars/primary-id/events")))
        items.append(QJsonObject{{"id", "standup"},
                                 {"status", "confirmed"},
                                 {"summary", "Standup"},
                                 {"start", QJsonObject{{"dateTime", stamp(now.addSecs(60))}}},
                                 {"end", QJsonObject{{"dateTime", stamp(now.addSecs(1860))}}},
                                 {"hangoutLink", "https://meet.google.com/abc-defg-hij"}});
    return ScriptedResponse::json(200, QJsonObject{{"items", items}, {"nextSyncToken", next}});
}

} // namespace

TEST(GoogleCalendarEndToEnd, ConnectingShowsTheAccountAndItsMeetingAndDisconnectingWithdrawsIt)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus: scripts/test starts one with a keyring";
    auto sink = TestLogSink::install();
    ShellTestSupport::LanguageScope language;
    AppHarness running;
    running.installHooks = false;
    running.storeSignedInSession(true, false);
    FakeScheduler& scheduler = running.auth.scheduler;

    // A keyring collection of this run's own.
    KeychainSecretStore keyring(QStringLiteral("pelmor-voice-tests-") + QUuid::createUuid().toString(QUuid::Id128),
                                scheduler);
    if (!finishTask<bool>(scheduler, [&] { return keyring.isAvailable(); }).finishedValue())
        GTEST_SKIP() << "no Secret Service answers on this session bus";
    const auto storedAuthorization = [&] {
        return finishTask<SecretStore::ReadResult>(scheduler, [&] {
                   return keyring.read(GoogleCalendarAuth::keychainItemName());
               }).finishedValue();
    };

    // Google's sign-in and Calendar API on the loopback server, as the program finds them.
    GoogleRoutes google(running.auth.server);
    int issued = 0;
    google.calendarAnswer = [&](const RecordedRequest& request) {
        return calendarAnswer(request, scheduler.clock().now(), &issued);
    };
    const QByteArray overrideName = GoogleEndpoints::overrideVariableName().toUtf8();
    qputenv(overrideName, google.baseURL().toString().toUtf8());
    const auto restore = qScopeGuard([&] { qunsetenv(overrideName); });

    QList<QUrl> opened;
    running.makeMeetingService = [] { return std::make_unique<FakeMeetingService>(); };
    running.makeGoogleCalendar = [&]() -> std::unique_ptr<GoogleMeetingCalendarProviding> {
        return GoogleMeetingCalendar::forApplication(
            scheduler, scheduler.clock(), *running.auth.defaults, keyring, nullptr,
            [&opened](const QUrl& url) {
                opened.append(url);
                return true;
            },
            clientID);
    };
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    StatusMenuController menus(running.make(), pasteboard, workspace);
    menus.install();
    ASSERT_TRUE(running.launch());
    MeetingCoordinator* meetings = running.delegate->meetingCoordinator();
    ASSERT_TRUE(meetings && meetings->googleCalendar());

    // The section, in a window of its own.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* card = new MeetingSettingsCard;
    auto* section = new GoogleCalendarSettingsView(*meetings->googleCalendar(), scheduler.clock());
    card->contentLayout()->addWidget(section);
    layout->addWidget(card);
    window.resize(560, 480);
    window.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(section->connectButton()->text(), "Connect Google Calendar");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The restored sign-in of the application allows Google Calendar, and the launch's first
    // pass (which finds nothing stored in the keyring) has ended: the button is pressable.
    ASSERT_TRUE(running.spinUntil(
        [&] { return running.delegate->auth().isAuthorized() && section->connectButton()->isEnabled(); }, 15000));

    QTest::mouseClick(section->connectButton(), Qt::LeftButton);
    ASSERT_TRUE(running.spinUntil([&] { return !opened.isEmpty(); }))
        << section->statusText().toStdString() << " signed in: " << running.delegate->auth().isAuthorized()
        << " button: " << section->connectButton()->width() << "x" << section->connectButton()->height();
    EXPECT_EQ(section->connectButton()->text(), "Connecting…");
    EXPECT_EQ(opened.first().toString(QUrl::RemoveQuery), google.baseURL().toString() + "/o/oauth2/v2/auth");
    const QString state = QUrlQuery(opened.first()).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const QString link = *GoogleCalendarAuth::redirectScheme(clientID) + QStringLiteral(":/oauth2callback?state=") + state
        + QStringLiteral("&code=4/SECRET-CODE&scope=email");

    // The browser opens the redirect in a new copy, which hands it to the running one.
    AppHarness later;
    later.instance->answer = SingleInstance::Claim::secondary;
    later.otherURLSchemes = QStringList{*GoogleCalendarAuth::redirectScheme(clientID)};
    later.make({QStringLiteral("pelmor-voice"), link});
    ASSERT_TRUE(later.launch());
    ASSERT_EQ(later.instance->handedOver, (QList<QStringList>{{link}}));
    ASSERT_TRUE(running.instance->activate(later.instance->handedOver.first()));

    ASSERT_TRUE(running.spinUntil(
        [&] { return section->calendarLabels().size() == 2 && section->syncButton()->text() == "Sync now"; }, 15000));
    EXPECT_EQ(section->emailText(), "ada@example.com");
    EXPECT_EQ(section->calendarLabels(), (QStringList{"Ada · Primary", "Team"}));
    EXPECT_EQ(section->calendarsLabel(), "Calendars · 1 selected");
    ASSERT_TRUE(storedAuthorization().found());

    // The call starting in a minute is offered.
    ASSERT_TRUE(running.spinUntil([&] { return meetings->panelKind() == MeetingPanelKind::invitation; }));
    ASSERT_TRUE(meetings->scheduledMeeting());
    EXPECT_EQ(meetings->scheduledMeeting()->title, "Standup");

    QTest::mouseClick(section->disconnectButton(), Qt::LeftButton);
    EXPECT_TRUE(section->emailText().isEmpty());
    EXPECT_EQ(section->connectButton()->text(), "Connect Google Calendar");
    EXPECT_TRUE(running.spinUntil([&] { return meetings->panelKind() != MeetingPanelKind::invitation; }));
    EXPECT_TRUE(running.spinUntil(
        [&] { return storedAuthorization().status == SecretStore::ReadStatus::NotFound; }, 10000));

    for (const QString& line : sink->lines())
        EXPECT_FALSE(line.contains("SECRET-CODE") || line.contains(state) || line.contains("access-1")) << line.toStdString();
}
