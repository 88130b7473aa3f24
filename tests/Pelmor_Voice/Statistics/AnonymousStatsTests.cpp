// The anonymous statistics against the loopback backend: opt-in, the once-only events,
// the latency classes and error codes, retention on a fake clock, the installation id,
// and a transport that keeps nothing and never complains.
#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/AnonymousStatsSender.h"
#include "Platform/BuildSettings.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakeScheduler.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The rig's base URL ends in "/v1", and the statistics add "/api/stats" to it (see the path check
// in the secure-backend test).
const QString statsPath = QStringLiteral("/v1/api/stats");

// The statistics over a settings file of their own, the loopback backend under "/v1" and
// a clock that starts on 2026-03-10 at noon UTC.
struct StatsRig {
    // Members are built in declaration order: folder before defaults, which takes a path inside
    // it, and server before baseURL, which asks it for a URL. stats is created last, in the body,
    // because its callbacks capture this.
    StatsRig()
        : defaults(folder.filePath(QStringLiteral("settings.json")))
    {
        setDay(QDate(2026, 3, 10));
        // A default answer, so every send completes. Tests that need a failure or a redirect
        // replace it for the same method and path.
        server.respond("POST", statsPath, ScriptedResponse::json(200, QJsonObject { { "ok", true } }));
        // The base URL is read through a lambda on each send, so a test may change rig.baseURL
        // after construction and the next event uses it.
        stats = std::make_unique<AnonymousStats>(AnonymousStats::collaboratorsOver(
            defaults, [this] { return baseURL; }, clock,
            [this](const QNetworkRequest& request, const QByteArray& body) {
                // Each request is recorded before it reaches the sender. Tests can therefore count
                // what the statistics tried to send, synchronously and whatever the network does.
                requests.append(request);
                sender.send(request, body);
            }));
    }

    // Only the wall-clock base changes. The retention test calls this before each check to move
    // the statistics to another day.
    void setDay(const QDate& day) { clock.setWallClockBase(QDateTime(day, QTime(12, 0), Qt::UTC).addSecs(-1000)); }
    // Indexes the documents in the order the server received them. That order is only fixed when
    // each one is awaited before the next is sent.
    QJsonObject body(int index) const { return server.requests(statsPath).at(index).json().object(); }
    // Waits for `count` documents in all, then a little longer for any that should not come.
    bool arrived(int count)
    {
        // The extra wait lets the sender drain, so a duplicate document that was still in flight
        // is counted. The size comparison then fails on too many as well as too few.
        if (!server.waitForRequests(statsPath, count))
            return false;
        // The result is ignored here. A sender that never drains still shows up in the exact count
        // below.
        TestEnvironment::waitUntil([&] { return sender.inFlight() == 0; }, 5000);
        return server.requests(statsPath).size() == count;
    }

    QTemporaryDir folder;
    Defaults defaults;
    FakeClock clock;
    LoopbackServer server;
    std::optional<QUrl> baseURL = server.url(QStringLiteral("/v1"));
    AnonymousStatsSender sender;
    // Filled by the send callback at 192, so it also holds requests the server never answered.
    QList<QNetworkRequest> requests; // as handed to the sender
    std::unique_ptr<AnonymousStats> stats;
};

// Sorted so that it can be compared with contextKeysAnd regardless of order.
QStringList keysOf(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// The seven context fields every document carries, plus the event's own. Example:
// contextKeysAnd({"error_code"}) gives eight names, sorted.
QStringList contextKeysAnd(QStringList more)
{
    QStringList keys { "app_version", "channel", "day", "install_id", "mode", "os_version", "platform" };
    keys.append(more);
    keys.sort();
    return keys;
}

} // namespace

TEST(AnonymousStats, NothingIsSentOrStoredUntilTheUserOptsIn)
{
    // Three stored values that must not count as an opt-in: nothing at all, the string "yes", and
    // the integer 1. Only a stored bool true enables (see the notice test).
    for (const std::optional<Defaults::Value>& stored :
         { std::optional<Defaults::Value>(), std::optional<Defaults::Value>(QStringLiteral("yes")),
           std::optional<Defaults::Value>(Defaults::Value(std::in_place_type<qint64>, 1)) }) {
        StatsRig rig;
        if (stored)
            rig.defaults.setValue(AnonymousStats::enabledKey(), *stored);
        EXPECT_FALSE(AnonymousStats::enabledSetting(rig.defaults));
        // The launch: no notice is due, and statistics are not switched on.
        EXPECT_FALSE(AnonymousStats::applyFirstLaunchDefault(rig.defaults));
        // The notice is marked as shown even when the call returns false.
        EXPECT_TRUE(rig.defaults.boolValue(AnonymousStats::noticeShownKey()));
        EXPECT_FALSE(AnonymousStats::enabledSetting(rig.defaults));

        // Every kind of event is tried while statistics are off. None may send, and none may store
        // the keys below, which would change later behaviour.
        rig.stats->recordFirstLaunch(false);
        rig.stats->sendRetentionPingIfDue(false);
        rig.stats->recordDictation(700.0, false);
        rig.stats->recordError(QStringLiteral("paste_failed"), false);
        rig.stats->recordOnboardingStep(OnboardingStep::mic, false, true);
        EXPECT_TRUE(rig.requests.isEmpty());
        EXPECT_FALSE(rig.defaults.contains(AnonymousStats::firstSeenDayKey()));
        EXPECT_FALSE(rig.defaults.contains(AnonymousStats::firstLaunchSentKey()));
        EXPECT_FALSE(rig.defaults.contains(AnonymousStats::installIDKey()));
        // Gives any queued network work a chance to reach the server before the check.
        QCoreApplication::processEvents();
        EXPECT_TRUE(rig.server.requests().isEmpty());
    }
}

TEST(AnonymousStats, OptingInSendsTheFirstLaunchOnceWithExactlyTheContextFields)
{
    StatsRig rig;
    // A launch before the user opted in leaves nothing behind that would hold the event back.
    EXPECT_FALSE(AnonymousStats::applyFirstLaunchDefault(rig.defaults));
    // Because this call does nothing while statistics are off, firstLaunchSentKey stays unset and
    // the event can still go out after opting in.
    rig.stats->recordFirstLaunch(false);
    rig.stats->sendRetentionPingIfDue(false);
    EXPECT_TRUE(rig.requests.isEmpty());

    AnonymousStats::setUserChoice(true, rig.defaults);
    EXPECT_TRUE(rig.defaults.boolValue(AnonymousStats::userChoiceKey()));
    EXPECT_FALSE(AnonymousStats::applyFirstLaunchDefault(rig.defaults)) << "the notice is marked once";

    // The statistics card's calls when switched on; a later launch repeats them.
    rig.stats->recordFirstLaunch(true);
    rig.stats->sendRetentionPingIfDue(true);
    // The repeats add nothing. The first launch is held back by its stored flag, and on the
    // first-seen day no retention ping is due, so exactly one document arrives.
    rig.stats->recordFirstLaunch(false);
    rig.stats->sendRetentionPingIfDue(false);
    ASSERT_TRUE(rig.arrived(1));

    const RecordedRequest request = rig.server.requests(statsPath).first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_FALSE(request.hasHeader("Cookie"));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The transfer timeout of 10 000 ms is checked on the captured request, since the server
    // cannot see it.
    EXPECT_EQ(rig.requests.first().transferTimeout(), 10000);

    const QJsonObject body = rig.body(0);
    EXPECT_EQ(keysOf(body), contextKeysAnd({ "first_launch" }));
    EXPECT_EQ(body.value("first_launch"), QJsonValue(true));
    EXPECT_EQ(body.value("day").toString(), "2026-03-10");
    EXPECT_EQ(body.value("platform").toString(), "linux");
    EXPECT_EQ(body.value("os_version").toString(), QSysInfo::productType() + " " + QSysInfo::productVersion());
    EXPECT_EQ(body.value("app_version").toString(), appVersionString());
    EXPECT_EQ(body.value("channel").toString(), "stable");
    EXPECT_EQ(body.value("mode").toString(), "local");
    // The id in the document is the one stored in the settings, which the earlier calls created.
    EXPECT_EQ(body.value("install_id").toString(), rig.defaults.stringValue(AnonymousStats::installIDKey()));
    EXPECT_TRUE(AnonymousStats::isUUIDString(body.value("install_id").toString()));
    // Stored by the retention check made after opting in, since none was stored before.
    EXPECT_EQ(rig.defaults.stringValue(AnonymousStats::firstSeenDayKey()), "2026-03-10");
}

// With statistics switched on before the first launch (the card, or a settings file), the
// launch's notice is due once.
TEST(AnonymousStats, TheFirstLaunchNoticeIsDueOnceAndOnlyWhenStatisticsAreOn)
{
    // With the enabled key set before the launch, the first call reports the notice as due and the
    // second does not.
    StatsRig on;
    on.defaults.setBool(AnonymousStats::enabledKey(), true);
    EXPECT_TRUE(AnonymousStats::applyFirstLaunchDefault(on.defaults));
    EXPECT_FALSE(AnonymousStats::applyFirstLaunchDefault(on.defaults));
    EXPECT_TRUE(AnonymousStats::enabledSetting(on.defaults));

    StatsRig off;
    // An explicit "no" never makes the notice due, and it leaves statistics off.
    AnonymousStats::setUserChoice(false, off.defaults);
    EXPECT_FALSE(AnonymousStats::applyFirstLaunchDefault(off.defaults));
    EXPECT_FALSE(AnonymousStats::enabledSetting(off.defaults));
}

TEST(AnonymousStats, OnlyTheFirstDictationIsFlaggedAndLatencyClassesFollowTheTable)
{
    StatsRig rig;
    AnonymousStats::setUserChoice(true, rig.defaults);
    struct Case {
        std::optional<double> latency;
        std::optional<QString> bucket;
    };
    // Lower bounds belong to the higher class: 499.9 is lt_500ms but 500 is 500ms_1s, and 5000 is
    // 5s_10s. A negative, infinite or NaN latency, or none at all, gets no class.
    const Case cases[] = {
        { 499.9, "lt_500ms" },
        { 500, "500ms_1s" },
        { 1999, "1s_2s" },
        { 4999, "2s_5s" },
        { 5000, "5s_10s" },
        { 10000, "gt_10s" },
        { -1, std::nullopt },
        { std::numeric_limits<double>::infinity(), std::nullopt },
        { std::numeric_limits<double>::quiet_NaN(), std::nullopt },
        { std::nullopt, std::nullopt },
    };
    // Counts every document sent so far, so arrived(++sent) waits for exactly the new one.
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency ? std::to_string(*c.latency) : "none");
        EXPECT_EQ(AnonymousStats::latencyBucket(c.latency), c.bucket);
        // One at a time: documents in flight together may arrive in any order.
        rig.stats->recordDictation(c.latency, false);
        ASSERT_TRUE(rig.arrived(++sent));
        const QJsonObject body = rig.body(sent - 1);
        // Each document reports a count of one, not a running total.
        EXPECT_EQ(body.value("dictation_count"), QJsonValue(1));
        EXPECT_EQ(body.value("latency_bucket").toString(), c.bucket.value_or(QString()));
        EXPECT_EQ(body.contains("latency_bucket"), c.bucket.has_value()) << "absent, never null";
        // Only the rig's first dictation carries first_dictation, whatever its latency.
        if (sent == 1) {
            EXPECT_EQ(body.value("first_dictation"), QJsonValue(true));
        } else {
            EXPECT_FALSE(body.contains("first_dictation"));
        }
    }
    // Index 1 is the 500 ms case, which has a class. The last case has no latency, so its document
    // lacks latency_bucket altogether.
    EXPECT_EQ(keysOf(rig.body(1)), contextKeysAnd({ "dictation_count", "latency_bucket" }));
    EXPECT_EQ(keysOf(rig.body(sent - 1)), contextKeysAnd({ "dictation_count" }));
}

TEST(AnonymousStats, ErrorTextsBecomeCodesOfTheFixedVocabulary)
{
    // Several texts map to one code, matched by word rather than by substring. "timeout after 5000
    // ms" becomes network, while "error 1403" does not become http_403.
    const std::pair<std::optional<QString>, QString> cases[] = {
        { "model_download_failed", "model_download_failed" },
        { "low_disk", "model_download_failed" },
        { "local_model_missing", "local_model_missing" },
        { "api_http_403", "http_403" },
        { "Forbidden", "http_403" },
        { "http_503", "http_5xx" },
        { "api_http_500", "http_5xx" },
        { "server_error", "http_5xx" },
        { "crash", "crash" },
        { "hang", "hang" },
        { "no_speech", "no_speech" },
        { "recording_too_short", "too_short" },
        { "Microphone denied", "mic_denied" },
        { "mic_busy", "mic_denied" },
        { "AX_MISSING", "ax_missing" },
        { "accessibility_not_trusted", "ax_missing" },
        { "input_monitoring", "input_monitoring_missing" },
        { "permission_denied", "permission_denied" },
        { "quota", "quota_exceeded" },
        { "local_empty", "local_empty_transcript" },
        { "interrupted_saved", "interrupted_saved" },
        { "paste_failed", "paste_failed" },
        { "secure_field", "secure_field" },
        { "audio_saved", "audio_saved" },
        { "update_check", "update_check_failed" },
        { "stt_final_timeout", "network" },
        { "connection_lost", "network" },
        { "client_error", "client_error" },
        // Short words and numbers count only on their own.
        { "dynamic_range", "unknown" },
        { "token_exchange_failed", "unknown" },
        { "timeout after 5000 ms", "network" },
        { "error 1403", "unknown" },
        { std::nullopt, "unknown" },
        { "", "unknown" },
        { "something else", "unknown" },
    };
    for (const auto& [text, code] : cases) {
        SCOPED_TRACE(text.value_or("<none>").toStdString());
        EXPECT_EQ(AnonymousStats::errorCode(text), code);
    }

    StatsRig rig;
    AnonymousStats::setUserChoice(true, rig.defaults);
    // The text goes through errorCode before sending: api_http_502 becomes http_5xx.
    rig.stats->recordError(QStringLiteral("api_http_502"), true);
    ASSERT_TRUE(rig.arrived(1));
    EXPECT_EQ(keysOf(rig.body(0)), contextKeysAnd({ "error_code" }));
    EXPECT_EQ(rig.body(0).value("error_code").toString(), "http_5xx");
}

TEST(AnonymousStats, AStepEnteredTwiceIsReportedOnceAndAdvancingIsReportedEveryTime)
{
    // The sign-in step is reported as "start", not as its enum name.
    const std::pair<OnboardingStep, const char*> names[] = {
        { OnboardingStep::signIn, "start" }, { OnboardingStep::permissions, "permissions" },
        { OnboardingStep::mic, "mic" },      { OnboardingStep::keys, "keys" },
        { OnboardingStep::localModel, "local_model" }, { OnboardingStep::connect, "connect" },
        { OnboardingStep::voice, "voice" },  { OnboardingStep::tryIt, "try_it" },
        { OnboardingStep::done, "done" },
    };
    for (const auto& [step, name] : names)
        EXPECT_EQ(AnonymousStats::stepName(step), name);

    StatsRig rig;
    AnonymousStats::setUserChoice(true, rig.defaults);
    rig.stats->recordOnboardingStep(OnboardingStep::keys, false, true);
    // With the third argument true, a step entered again in the same session is not reported
    // again.
    rig.stats->recordOnboardingStep(OnboardingStep::keys, false, true);
    ASSERT_TRUE(rig.arrived(1));
    EXPECT_EQ(keysOf(rig.body(0)), contextKeysAnd({ "onboarding_step" }));
    EXPECT_EQ(rig.body(0).value("onboarding_step").toString(), "keys");

    // With the third argument false, each call sends, and the step is not remembered. That is why
    // only "keys" is in the session set below.
    rig.stats->recordOnboardingStep(OnboardingStep::tryIt, false, false);
    rig.stats->recordOnboardingStep(OnboardingStep::tryIt, false, false);
    ASSERT_TRUE(rig.arrived(3));
    EXPECT_EQ(rig.body(2).value("onboarding_step").toString(), "try_it");
    EXPECT_EQ(rig.stats->recordedStepsThisSession(), QSet<QString> { "keys" });
}

TEST(AnonymousStats, RetentionPingsGoOutOnceEachOnOrAfterTheirDay)
{
    StatsRig rig;
    AnonymousStats::setUserChoice(true, rig.defaults);
    const QDate first(2026, 3, 10);
    // Moves the clock to `days` after the first day, runs the check, and collects the
    // retention_ping of each request it caused, waiting for each to arrive.
    const auto pingsAfter = [&](int days) {
        const qsizetype before = rig.requests.size();
        rig.setDay(first.addDays(days));
        rig.stats->sendRetentionPingIfDue(false);
        QStringList pings;
        for (qsizetype i = before; i < rig.requests.size(); ++i) {
            EXPECT_TRUE(rig.arrived(int(i + 1)));
            pings.append(rig.body(int(i)).value("retention_ping").toString());
        }
        return pings;
    };

    // Nothing stored: today becomes the first-seen day, nothing is sent.
    EXPECT_EQ(pingsAfter(0), QStringList());
    EXPECT_EQ(rig.defaults.stringValue(AnonymousStats::firstSeenDayKey()), "2026-03-10");
    // A day-0 check on the first-seen day sends nothing. d1 is due from day 1 and d7 from day 7,
    // each once. By day 30 both have gone, so nothing more is sent.
    EXPECT_EQ(pingsAfter(0), QStringList());
    EXPECT_EQ(pingsAfter(1), QStringList { "d1" });
    EXPECT_EQ(keysOf(rig.body(0)), contextKeysAnd({ "retention_ping" }));
    EXPECT_EQ(pingsAfter(1), QStringList());
    EXPECT_EQ(pingsAfter(6), QStringList());
    EXPECT_EQ(pingsAfter(7), QStringList { "d7" });
    EXPECT_EQ(pingsAfter(30), QStringList());

    // An installation first checked ten days on sends both at once.
    StatsRig late;
    AnonymousStats::setUserChoice(true, late.defaults);
    // Stored ten days before the clock's day, so d1 and d7 are both overdue and go out from one
    // call. They may arrive in either order, hence the sort.
    late.defaults.setString(AnonymousStats::firstSeenDayKey(), "2026-02-28");
    late.stats->sendRetentionPingIfDue(true);
    ASSERT_TRUE(late.arrived(2));
    QStringList both { late.body(0).value("retention_ping").toString(), late.body(1).value("retention_ping").toString() };
    both.sort();
    EXPECT_EQ(both, (QStringList { "d1", "d7" }));

    // A day that cannot be read starts the count again from today.
    for (const QString& unreadable : { QStringLiteral("10/03/2026"), QStringLiteral("2026-02-30"), QString() }) {
        // Each unreadable value is overwritten with the clock's day and nothing is sent: a
        // day-first form, an impossible calendar day, and an empty value.
        StatsRig broken;
        AnonymousStats::setUserChoice(true, broken.defaults);
        broken.defaults.setString(AnonymousStats::firstSeenDayKey(), unreadable);
        broken.stats->sendRetentionPingIfDue(false);
        EXPECT_EQ(broken.defaults.stringValue(AnonymousStats::firstSeenDayKey()), "2026-03-10");
        EXPECT_TRUE(broken.requests.isEmpty());
    }
}

TEST(AnonymousStats, AFailedAnswerOrADroppedConnectionIsSilentAndChangesNothing)
{
    // A server error and a dropped connection must both pass without retries or side effects.
    for (const ScriptedResponse& answer : { ScriptedResponse::text(500, "boom"), ScriptedResponse::dropConnection() }) {
        StatsRig rig;
        AnonymousStats::setUserChoice(true, rig.defaults);
        rig.server.respond("POST", statsPath, answer);
        rig.stats->recordFirstLaunch(false);
        ASSERT_TRUE(rig.server.waitForRequests(statsPath, 1));
        // Waiting for the sender to drain gives a retry the chance to appear before the count.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rig.sender.inFlight() == 0; }, 5000));
        // Not retried, and the flag set before the send stays set.
        rig.stats->recordFirstLaunch(false);
        // Still one request: the repeated call was held back by the flag, which was set before the
        // failed send and is not cleared by it.
        EXPECT_EQ(rig.requests.size(), 1);
        EXPECT_TRUE(rig.defaults.boolValue(AnonymousStats::firstLaunchSentKey()));
    }
}

TEST(AnonymousStats, TheTransportKeepsNoCookiesAndFollowsNoRedirect)
{
    StatsRig rig;
    AnonymousStats::setUserChoice(true, rig.defaults);
    // Answers with a redirect that also sets a cookie. Two events are sent, so the second would
    // reveal a stored cookie, and the server would log any request to the redirect target.
    rig.server.respond("POST", statsPath,
                       ScriptedResponse::text(302, "")
                           .withHeader("Location", rig.server.url("/v1/elsewhere").toEncoded())
                           .withHeader("Set-Cookie", "session=abc; Path=/"));
    rig.stats->recordError(QStringLiteral("crash"), false);
    rig.stats->recordError(QStringLiteral("hang"), false);
    ASSERT_TRUE(rig.arrived(2));
    for (const RecordedRequest& request : rig.server.requests(statsPath))
        EXPECT_FALSE(request.hasHeader("Cookie"));
    EXPECT_TRUE(rig.server.requests(QStringLiteral("/v1/elsewhere")).isEmpty());
}

TEST(AnonymousStats, EventsGoOnlyToASecureOrLoopbackBackend)
{
    struct Case {
        std::optional<QUrl> base;
        bool sent;
    };
    // Plain http is refused unless the host is loopback, and ftp is refused outright. No base URL
    // sends nothing.
    const Case cases[] = {
        { std::nullopt, false },
        { QUrl("http://stats.example.org/v1"), false },
        { QUrl("ftp://stats.example.org/v1"), false },
        { QUrl("https://stats.example.org/v1"), true },
        { QUrl("http://localhost:9/v1"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base ? c.base->toString().toStdString() : "none");
        StatsRig rig;
        AnonymousStats::setUserChoice(true, rig.defaults);
        rig.baseURL = c.base;
        rig.stats->recordError(QStringLiteral("crash"), false);
        // Checked at once, without waiting: a refused backend must never reach the send callback.
        ASSERT_EQ(rig.requests.size(), c.sent ? 1 : 0);
        if (c.sent) {
            EXPECT_EQ(rig.requests.first().url().path(), "/v1/api/stats");
        }
    }
}

TEST(AnonymousStats, TheInstallationIDIsAStoredLowerCaseUUID)
{
    StatsRig rig;
    // The first call creates an id, stores it and returns it. The second returns the stored one
    // unchanged.
    const QString created = AnonymousStats::installIDSetting(rig.defaults);
    EXPECT_TRUE(AnonymousStats::isUUIDString(created));
    EXPECT_EQ(created, created.toLower());
    EXPECT_EQ(AnonymousStats::installIDSetting(rig.defaults), created);

    // A UUID in capitals is kept exactly as stored; anything else is replaced.
    rig.defaults.setString(AnonymousStats::installIDKey(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // A stored upper-case UUID is returned as it is. Braces, a non-UUID string or a non-string
    // value are replaced, and the replacement is stored.
    EXPECT_EQ(AnonymousStats::installIDSetting(rig.defaults), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    for (const Defaults::Value& bad : { Defaults::Value(QStringLiteral("not-a-uuid")),
                                        Defaults::Value(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}")),
                                        Defaults::Value(std::in_place_type<bool>, true) }) {
        rig.defaults.setValue(AnonymousStats::installIDKey(), bad);
        const QString replaced = AnonymousStats::installIDSetting(rig.defaults);
        EXPECT_TRUE(AnonymousStats::isUUIDString(replaced));
        EXPECT_EQ(rig.defaults.stringValue(AnonymousStats::installIDKey()), replaced);
    }

    const QString before = AnonymousStats::installIDSetting(rig.defaults);
    // A reset always produces a new lower-case id, and later reads return it.
    const QString reset = AnonymousStats::resetInstallID(rig.defaults);
    EXPECT_NE(reset, before);
    EXPECT_EQ(reset, reset.toLower());
    EXPECT_TRUE(AnonymousStats::isUUIDString(reset));
    EXPECT_EQ(AnonymousStats::installIDSetting(rig.defaults), reset);
}

TEST(AnonymousStats, SharedHelpersForChannelVersionAndBackend)
{
    StatsRig rig;
    EXPECT_EQ(currentUpdateChannel(rig.defaults), "stable");
    setUpdateChannel("beta", rig.defaults);
    EXPECT_EQ(currentUpdateChannel(rig.defaults), "beta");
    // Only "stable" and "beta" are accepted. Setting any other value stores "stable", and a stored
    // "Beta" reads as stable because matching is case-sensitive.
    setUpdateChannel("nightly", rig.defaults);
    EXPECT_EQ(rig.defaults.stringValue(AnonymousStats::updateChannelKey()), "stable");
    rig.defaults.setString(AnonymousStats::updateChannelKey(), "Beta");
    EXPECT_EQ(currentUpdateChannel(rig.defaults), "stable");

    // The channel travels in every document.
    setUpdateChannel("beta", rig.defaults);
    AnonymousStats::setUserChoice(true, rig.defaults);
    // A missing error text still sends, with the code "unknown".
    rig.stats->recordError(std::nullopt, false);
    ASSERT_TRUE(rig.arrived(1));
    EXPECT_EQ(rig.body(0).value("channel").toString(), "beta");
    EXPECT_EQ(rig.body(0).value("error_code").toString(), "unknown");

    BuildSettings build;
    // A default BuildSettings gives "0.0.0", and a build number is added in parentheses after the
    // short version.
    EXPECT_EQ(appVersionString(build), "0.0.0");
    build.shortVersion = "1.4.2";
    EXPECT_EQ(appVersionString(build), "1.4.2");
    build.build = "87";
    EXPECT_EQ(appVersionString(build), "1.4.2 (87)");

    const QUrl application("http://127.0.0.1:8080/v1");
    // An application URL always wins. The build's default is used only when there is none, and
    // only if it is https with a host; the three refused texts fall back to no backend.
    EXPECT_EQ(defaultBackendBaseURL(application, build), application);
    EXPECT_EQ(defaultBackendBaseURL(std::nullopt, build), std::nullopt) << "no built-in backend by default";
    build.defaultBackendURLText = "https://stats.example.org/";
    EXPECT_EQ(defaultBackendBaseURL(std::nullopt, build), QUrl("https://stats.example.org/"));
    EXPECT_EQ(defaultBackendBaseURL(application, build), application);
    for (const char* refused : { "http://stats.example.org/", "stats.example.org", "https://" }) {
        build.defaultBackendURLText = refused;
        EXPECT_EQ(defaultBackendBaseURL(std::nullopt, build), std::nullopt) << refused;
    }
}

TEST(AnonymousStatsPayload, RoundTripsAndLeavesAbsentFieldsOut)
{
    // Only the seven context fields are set, so the optional event fields stay absent from the
    // JSON.
    AnonymousStatsPayload payload { .install_id = "id", .day = "2026-03-10", .app_version = "1.0 (1)",
                                    .platform = "linux", .os_version = "debian 12", .channel = "stable",
                                    .mode = "pro" };
    EXPECT_EQ(keysOf(payload.toJson()), contextKeysAnd({}));
    EXPECT_EQ(AnonymousStatsPayload::fromJson(payload.toJson()), payload);
    payload.dictation_count = 1;
    payload.first_dictation = true;
    payload.latency_bucket = "gt_10s";
    EXPECT_EQ(AnonymousStatsPayload::fromJson(payload.toJson()), payload);
    // Set fields round-trip, and unset optional fields are left out rather than written as null.
    EXPECT_FALSE(payload.toJsonBytes().contains("null"));
}
