// Watch recordings in the running application: a completed Google Calendar sync starts a
// matching pass against the backend once the settings window's model exists.
#include "Pelmor_Voice/App/AppHarness.h"
#include "Pelmor_Voice/Meetings/MeetingTestDoubles.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "LocalMeetingEngine/RecordingCalendarMatcher.h"
#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/StatusMenuController.h"
#include "Pelmor_Voice/WatchRecordingCalendarSync.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeWorkspace.h"
#include "support/AppBackendRoutes.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// The one recording id that the scripted watch page lists; the POST target of the match is built
// from it.
const QString kRecording = QStringLiteral("6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f");

class AppWatchRecordingSync : public ::testing::Test {
protected:
    // Everything is arranged before `launch`: onboarding done, a signed-in session, a fake meeting
    // service, a Google calendar factory, a scripted watch page, and an installed status menu.
    AppWatchRecordingSync()
    {
        app.installHooks = false;
        app.auth.defaults->setBool("onboardingCompleted", true);
        app.storeSignedInSession(true, false);
        app.makeMeetingService = [] { return std::make_unique<FakeMeetingService>(); };
        // The factory captures `this` and keeps a raw pointer to the calendar it makes in
        // `google`; ownership passes to the caller, so `google` stays usable only while the
        // application holds the calendar.
        app.makeGoogleCalendar = [this]() -> std::unique_ptr<GoogleMeetingCalendarProviding> {
            auto made = std::make_unique<JournalingGoogleCalendar>(journal);
            made->setEnabled(true);
            made->connectedAccount = GoogleCalendarAccount{QStringLiteral("g1"), QStringLiteral("ada@example.com")};
            made->selected = {QStringLiteral("primary")};
            // Matches the recording's metadata against a single stand-up event with a fixed "now",
            // so the match does not depend on the clock.
            made->matcher = [](RecordingMetadata metadata) -> QCoro::Task<RecordingCalendarMatch> {
                const RecordingCalendarEvent standUp{QStringLiteral("primary"), QStringLiteral("standup"),
                                                     QStringLiteral("Stand-up"), {}, QStringLiteral("2026-03-01T08:50:00Z"),
                                                     QStringLiteral("2026-03-01T09:20:00Z"), 0};
                co_return RecordingCalendarMatcher::match(metadata, {standUp},
                                                          QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
            };
            google = made.get();
            return made;
        };
        // GET on the recordings list answers 200 with a page that holds `kRecording`.
        backend.answer("GET", "api/watch/recordings",
                       {ScriptedResponse::json(200, AppBackendRoutes::watchPage({kRecording}))});
        controller = std::make_unique<StatusMenuController>(app.make(), pasteboard, workspace);
        controller->install();
    }

    // Keeps only requests whose target starts with "/v1/api/watch/", in the order they were sent,
    // so that auth and other backend traffic is left out of the counts.
    QList<RecordedRequest> watchRequests() const
    {
        QList<RecordedRequest> watch;
        for (const RecordedRequest& request : backend.allRequests())
            if (request.target.startsWith("/v1/api/watch/"))
                watch.append(request);
        return watch;
    }

    ShellTestSupport::LanguageScope language;
    AppHarness app;
    // Built from `app.auth.server`, so it must be declared after `app`, because members are
    // initialized in declaration order.
    AppBackendRoutes backend{app.auth.server};
    QStringList journal;
    // Null until the application calls the calendar factory; not owned.
    JournalingGoogleCalendar* google = nullptr;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    std::unique_ptr<StatusMenuController> controller;
};

} // namespace

TEST_F(AppWatchRecordingSync, AGoogleSyncMatchesAWaitingRecordingOnceTheSettingsModelExists)
{
    ASSERT_TRUE(app.launch());
    // Waits for authorization first, so that a missing request later cannot be put down to sign-in
    // still running.
    ASSERT_TRUE(app.spinUntil([&] { return app.auth.service().isAuthorized(); }));
    ASSERT_NE(google, nullptr);
    ASSERT_TRUE(google->onSynchronized) << "the coordinator listens to its Google source";

    // The settings were never opened: nothing is asked of the backend.
    google->onSynchronized();
    // The condition never holds: this runs the event loop for 200 ms to give any pass started by
    // mistake time to send its requests.
    app.spinUntil([] { return false; }, 200);
    EXPECT_TRUE(watchRequests().isEmpty());

    // Creating the settings model here is what lets the next sync start a matching pass.
    app.delegate->settingsModel();
    google->onSynchronized();
    // Waits until the pass is no longer running before reading the requests it sent.
    ASSERT_TRUE(app.spinUntil([&] { return !app.delegate->watchRecordingCalendarSync().isRunning(); }));
    const QList<RecordedRequest> sent = watchRequests();
    ASSERT_EQ(sent.size(), 3) << "the list, the match held and the match stored";
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, "/v1/api/watch/recordings");
    EXPECT_EQ(sent[1].method, "GET");
    EXPECT_EQ(sent[2].method, "POST");
    EXPECT_EQ(sent[2].target, "/v1/api/watch/recordings/" + kRecording.toUtf8() + "/calendar-match");
    // The POST body holds a `calendar_match` object whose status is "matched" and whose first
    // event is the stand-up.
    const QJsonObject stored = sent[2].json().object().value("calendar_match").toObject();
    EXPECT_EQ(stored.value("status").toString(), "matched");
    EXPECT_EQ(stored.value("events").toArray().at(0).toObject().value("event_id").toString(), "standup");
    EXPECT_EQ(app.delegate->watchRecordingCalendarSync().status(), WatchRecordingCalendarSync::upToDateText());

    // The next sync finds it done: one request for the page.
    google->onSynchronized();
    ASSERT_TRUE(app.spinUntil([&] { return !app.delegate->watchRecordingCalendarSync().isRunning(); }));
    // The count is cumulative: the 3 requests of the first pass plus 1 for this pass.
    EXPECT_EQ(watchRequests().size(), 4);
}
