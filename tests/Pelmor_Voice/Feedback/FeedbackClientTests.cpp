// The feedback client against the loopback backend through the statistics' sender: the
// message and address rules, the body it builds, where the installation id and the token
// may go, and how each kind of answer ends.
#include "FeedbackTestSupport.h"

#include "DictationEngine/Support/Graphemes.h"
#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/AnonymousStatsSender.h"
#include "Pelmor_Voice/FeedbackClient.h"
#include "Platform/Defaults.h"
#include "support/LoopbackServer.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using FeedbackTestSupport::clusters;
using FeedbackTestSupport::outcome;

namespace {

// Scripted answers and the recorded requests are both keyed by this path.
const QString feedbackPath = QStringLiteral("/v1/api/feedback");

// Each rig has its own settings file in a temporary folder, its own loopback server and its own
// sender. The client reads `base` on every send, so a test can change or clear it between sends,
// and `transfers` counts each request the client hands to the transport.
struct FeedbackRig {
    FeedbackRig()
        : defaults(folder.filePath(QStringLiteral("settings.json")))
        , client([this] { return base; },
                 [this](QNetworkRequest request, QByteArray body) {
                     ++transfers;
                     return sender.post(std::move(request), std::move(body));
                 },
                 defaults)
    {
        // Every send is answered 201 unless a test scripts another answer for the path.
        server.respond("POST", feedbackPath, ScriptedResponse::json(201, QJsonObject{{"ok", true}}));
    }

    // The report carries only an id and a message; every other field keeps its default.
    static FeedbackClient::Report report(const QString& message = QStringLiteral("It broke."))
    {
        return FeedbackClient::Report{.id = QStringLiteral("r-1"), .message = message};
    }
    QString send(FeedbackClient::Report report)
    {
        // The task is run to completion and its result compared as a name: "ok", "emptyMessage",
        // "invalidEmail", "networkFailed" or the transport's error.
        return outcome([this, report] { return client.send(report); });
    }
    QJsonObject lastBody() const
    {
        const std::optional<RecordedRequest> request = server.lastRequest(feedbackPath);
        // With no recorded request this gives an empty object, so contains() checks read false.
        return request ? request->json().object() : QJsonObject();
    }

    QTemporaryDir folder;
    Defaults defaults;
    LoopbackServer server;
    AnonymousStatsSender sender;
    std::optional<QUrl> base = server.url(QStringLiteral("/v1"));
    int transfers = 0;
    // The client is declared last so that the settings, server, sender and base it captures are
    // already constructed.
    FeedbackClient client;
};

} // namespace

TEST(FeedbackClient, TheMessageMustHoldThreeToFiveThousandCharactersOnceTrimmed)
{
    struct Case {
        const char* name;
        QString message;
        const char* expected;
    };
    const QString fiveThousand = clusters(5000);
    // The emoji clusters take more UTF-16 units than characters, so passing at 5,000 and failing
    // at 5,001 shows that the limit counts characters.
    ASSERT_GT(fiveThousand.size(), 5001) << "more UTF-16 units than characters";
    const QList<Case> cases{
        {"two characters", QStringLiteral("ok"), "emptyMessage"},
        {"white space only", QStringLiteral("  \n\t \u3000 "), "emptyMessage"},
        {"three characters", QStringLiteral("\n  abc  \n"), "ok"},
        {"5,000 clusters", QStringLiteral("  ") + fiveThousand + QStringLiteral("\n"), "ok"},
        {"5,001 clusters", fiveThousand + QStringLiteral("!"), "emptyMessage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedbackRig rig;
        EXPECT_EQ(rig.send(FeedbackRig::report(c.message)), QString::fromLatin1(c.expected));
        // Only accepted messages are checked for trimming; refused ones must not have reached the
        // transport at all.
        if (QLatin1String(c.expected) == QLatin1String("ok"))
            EXPECT_EQ(rig.lastBody().value("message").toString(), c.message.trimmed()) << "sent trimmed";
        else
            EXPECT_EQ(rig.transfers, 0) << "refused before anything is sent";
    }
}

TEST(FeedbackClient, AnAddressOfSpacesIsNoneAndABadOneSendsNothing)
{
    FeedbackRig rig;
    FeedbackClient::Report report = FeedbackRig::report();
    // An address made only of spaces counts as none: the send succeeds without contact_email.
    report.email = QStringLiteral("    ");
    EXPECT_EQ(rig.send(report), "ok");
    EXPECT_FALSE(rig.lastBody().contains("contact_email"));

    report.email = QStringLiteral(" ada@example.com \n");
    EXPECT_EQ(rig.send(report), "ok");
    EXPECT_EQ(rig.lastBody().value("contact_email").toString(), "ada@example.com");

    report.email = QStringLiteral("a@b");
    const int before = rig.transfers;
    EXPECT_EQ(rig.send(report), "invalidEmail");
    EXPECT_EQ(rig.transfers, before);
    // Only the first two sends reached the server; the invalid address added none.
    EXPECT_EQ(rig.server.requests(feedbackPath).size(), 2);
}

TEST(FeedbackClient, LogsAreCutToTheirFirst32000CharactersAndSentOnlyWhenAttached)
{
    FeedbackRig rig;
    QString logs;
    // JSON-like lines are appended until the text holds at least 40,000 UTF-16 units.
    for (int line = 0; logs.size() < 40'000; ++line)
        logs += QStringLiteral("{\"name\":\"event\",\"n\":%1}\n").arg(line);
    // The text is cut to 39,990 ASCII units and 10 clusters are appended, giving exactly 40,000
    // characters.
    logs = logs.left(39'990) + clusters(10); // the cut must not split the last clusters either
    ASSERT_EQ(Graphemes::count(logs), 40'000);

    FeedbackClient::Report report = FeedbackRig::report();
    report.attachLogs = true;
    report.logs = logs;
    EXPECT_EQ(rig.send(report), "ok");
    // The first 32,000 characters are all ASCII, so they equal the first 32,000 UTF-16 units.
    EXPECT_EQ(rig.lastBody().value("logs").toString(), logs.left(32'000));
    EXPECT_TRUE(rig.lastBody().value("attach_logs").toBool());

    report.attachLogs = false;
    EXPECT_EQ(rig.send(report), "ok");
    EXPECT_FALSE(rig.lastBody().contains("logs"));
    // When logs are not attached, the body still says so with attach_logs set to false.
    EXPECT_EQ(rig.lastBody().value("attach_logs"), QJsonValue(false));

    report.attachLogs = true;
    report.logs = QString();
    EXPECT_EQ(rig.send(report), "ok");
    // Attaching an empty log leaves the logs key out.
    EXPECT_FALSE(rig.lastBody().contains("logs")) << "an empty log is not sent";

    // Counted in characters: 32,000 emoji clusters stay whole.
    report.logs = clusters(32'001);
    EXPECT_EQ(rig.send(report), "ok");
    EXPECT_EQ(rig.lastBody().value("logs").toString(), clusters(32'000));
}

TEST(FeedbackClient, TheBodyCarriesTheContextFieldsOfTheStatistics)
{
    FeedbackRig rig;
    setUpdateChannel(QStringLiteral("beta"), rig.defaults);
    FeedbackClient::Report report = FeedbackRig::report();
    report.category = FeedbackClient::Category::feedback;
    report.localMode = true;
    EXPECT_EQ(rig.send(report), "ok");
    const QJsonObject body = rig.lastBody();
    QStringList keys = body.keys();
    keys.sort();
    // Neither install_id, contact_email nor logs appears, because statistics are off, there is no
    // address and no logs are attached.
    EXPECT_EQ(keys, (QStringList{"app_version", "attach_logs", "category", "channel", "id", "message", "mode",
                                 "os_version", "platform"}));
    EXPECT_EQ(body.value("id").toString(), "r-1");
    EXPECT_EQ(body.value("category").toString(), "feedback");
    EXPECT_EQ(body.value("platform").toString(), "linux");
    EXPECT_EQ(body.value("os_version").toString(), AnonymousStats::osVersionString());
    EXPECT_EQ(body.value("app_version").toString(), appVersionString());
    EXPECT_EQ(body.value("channel").toString(), "beta");
    EXPECT_EQ(body.value("mode").toString(), "local");
    const RecordedRequest request = *rig.server.lastRequest(feedbackPath);
    EXPECT_EQ(request.header("content-type"), "application/json");
    // With no token on the report, no authorization header is sent, and no cookie either.
    EXPECT_FALSE(request.hasHeader("authorization"));
    EXPECT_FALSE(request.hasHeader("cookie"));

    report.localMode = false;
    report.category = FeedbackClient::Category::bug;
    EXPECT_EQ(rig.send(report), "ok");
    EXPECT_EQ(rig.lastBody().value("mode").toString(), "pro");
    EXPECT_EQ(rig.lastBody().value("category").toString(), "bug");
}

TEST(FeedbackClient, TheInstallationIDGoesOnlyWithAnAnonymousReportWhileStatisticsAreOn)
{
    struct Case {
        const char* name;
        bool statistics;
        QString token;
        QString email;
        bool carriesID;
    };
    // The id goes only with statistics on and neither a token nor an address on the report.
    for (const Case& c : {Case{"statistics off", false, {}, {}, false},
                          Case{"on, anonymous", true, {}, {}, true},
                          Case{"on, with a token", true, QStringLiteral("t1"), {}, false},
                          Case{"on, with an address", true, {}, QStringLiteral("ada@example.com"), false}}) {
        SCOPED_TRACE(c.name);
        FeedbackRig rig;
        AnonymousStats::setUserChoice(c.statistics, rig.defaults);
        FeedbackClient::Report report = FeedbackRig::report();
        if (!c.token.isEmpty())
            report.accessToken = c.token;
        if (!c.email.isEmpty())
            report.email = c.email;
        EXPECT_EQ(rig.send(report), "ok");
        EXPECT_EQ(rig.lastBody().contains("install_id"), c.carriesID);
        if (c.carriesID)
            EXPECT_EQ(rig.lastBody().value("install_id").toString(), AnonymousStats::installIDSetting(rig.defaults));
        else
            EXPECT_FALSE(rig.defaults.contains(AnonymousStats::installIDKey())) << "no id is made for nothing";
    }
}

TEST(FeedbackClient, TheTokenGoesOnlyWhereATokenMayGo)
{
    FeedbackRig rig;
    FeedbackClient::Report report = FeedbackRig::report();
    report.accessToken = QString();
    EXPECT_EQ(rig.send(report), "ok");
    EXPECT_FALSE(rig.server.lastRequest(feedbackPath)->hasHeader("authorization")) << "an empty token is none";

    report.accessToken = QStringLiteral("t1");
    EXPECT_EQ(rig.send(report), "ok");
    EXPECT_EQ(rig.server.lastRequest(feedbackPath)->header("authorization"), "Bearer t1");

    // The base is switched to plain http, so the token would travel unencrypted.
    rig.base = QUrl(QStringLiteral("http://example.invalid/v1"));
    const int before = rig.transfers;
    // The client refuses before any transfer and reports it as a network failure.
    EXPECT_EQ(rig.send(report), "networkFailed");
    EXPECT_EQ(rig.transfers, before) << "nothing is sent in the clear";
}

TEST(FeedbackClient, EachAnswerEndsTheSendItsOwnWay)
{
    struct Case {
        const char* name;
        ScriptedResponse response;
        const char* expected;
    };
    // Any status other than 201, including 400, ends as networkFailed.
    for (const Case& c : {Case{"201", ScriptedResponse::json(201, QJsonObject{{"id", "x"}}), "ok"},
                          Case{"400", ScriptedResponse::text(400, "bad"), "networkFailed"},
                          Case{"500", ScriptedResponse::text(500, "down"), "networkFailed"},
                          Case{"a redirect is not followed",
                               ScriptedResponse::text(302, "").withHeader("Location", "/v1/elsewhere"), "networkFailed"},
                          Case{"dropped connection", ScriptedResponse::dropConnection(), "NetworkError"}}) {
        SCOPED_TRACE(c.name);
        FeedbackRig rig;
        rig.server.respond("POST", feedbackPath, c.response);
        const QString ended = rig.send(FeedbackRig::report());
        // A dropped connection ends with the transport's own error, whichever reason Qt names.
        EXPECT_TRUE(ended.startsWith(QString::fromLatin1(c.expected))) << ended.toStdString();
        // The Location path never receives a request, which shows the redirect was not followed.
        EXPECT_TRUE(rig.server.requests(QStringLiteral("/v1/elsewhere")).isEmpty());
    }

    FeedbackRig rig;
    // With no base URL the client ends as networkFailed without attempting a transfer.
    rig.base.reset();
    EXPECT_EQ(rig.send(FeedbackRig::report()), "networkFailed");
    EXPECT_EQ(rig.transfers, 0);
}
