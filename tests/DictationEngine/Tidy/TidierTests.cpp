// The tidy against the loopback backend: tiers, deadlines (in virtual time), failure
// mapping, pieces of long text and cancellation.
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/Tidier.h"
#include "DictationEngine/TidyError.h"
#include "DictationEngine/fake/FakeAccessTokenProvider.h"
#include "Platform/CancellationError.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/TestLogSink.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/ResponseHold.h"
#include "support/TestEnvironment.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The input holds an e-mail address and a number, so the output test can catch an answer that
// drops either; goodAnswer keeps both and passes.
const QString input = QStringLiteral("pls send the report to kim@example.com by 5");
const QString goodAnswer = QStringLiteral("Please send the report to kim@example.com by 5.");
// Drops the address: the output test rejects it.
const QString unsafeAnswer = QStringLiteral("Please send the report by 5.");

// Streams the text as one answer that ends with finish reason "stop" and echoes the mode "tidy"; a
// stream without that echo is read as an outdated server, as
// AnAnswerThatDoesNotEchoTheTidyModeIsAnOutdatedServer shows.
ScriptedResponse tidyAnswer(const QString& text)
{
    return EngineBackendRoutes::rewriteStream({text}, QStringLiteral("stop"), "tidy");
}

// What one tier's request gets.
struct TierAnswer {
    // kind picks which fields are read: text for an answer, httpStatus and code for a status
    // failure; a timeout reads none of them.
    enum Kind { answer, timeout, status } kind = answer;
    QString text;           // answer
    int httpStatus = 0;     // status
    QString code;           // status

    // The factories fill the fields in declaration order and leave the unused ones at their
    // defaults.
    static TierAnswer with(const QString& text) { return {answer, text, 0, {}}; }
    static TierAnswer timesOut() { return {timeout, {}, 0, {}}; }
    static TierAnswer failsWith(int httpStatus, const QString& code) { return {status, {}, httpStatus, code}; }
};

class TidierTest : public ::testing::Test {
protected:
    // A server that failed to listen stops the test here instead of surfacing later as request
    // failures.
    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    void TearDown() override
    {
        hold->release(); // let held answers go so no connection lingers
        // Pumping for 50 ms lets the released answers finish before the members are destroyed.
        drain();
    }

    // Scripts the rewrite route by tier; a tier without a script answers `goodAnswer`.
    void answerTiers(const TierAnswer& primary, const TierAnswer& fallback)
    {
        // The tier is read from each request's body; any value other than "fallback", including a
        // missing one, is served the primary script.
        backend.answerRewrite([this, primary, fallback](const RecordedRequest& request) {
            const bool isFallback = request.json().object().value("tier").toString() == "fallback";
            const TierAnswer& tier = isFallback ? fallback : primary;
            switch (tier.kind) {
            case TierAnswer::answer:
                return tidyAnswer(tier.text);
            case TierAnswer::timeout:
                // A timeout is a good answer held back by the hold, so the tier ends only when
                // virtual time passes its deadline or the hold is released.
                return tidyAnswer(goodAnswer).heldBy(hold);
            case TierAnswer::status:
                break;
            }
            // A status script falls out of the switch and is sent as an HTTP failure carrying its
            // error code.
            return EngineBackendRoutes::failure(tier.httpStatus, tier.code);
        });
    }

    // Runs tidier.tidy as a task on the fake scheduler; the caller's token goes to spawn, and the
    // body passes on the cancellation it receives, which is how the cancellation test's
    // caller.cancel() reaches the tidy.
    TaskHandle<TidyResult> start(const std::optional<QString>& text, CancellationToken token = CancellationToken())
    {
        auto body = [this, text](CancellationToken cancellation) { return tidier.tidy(text, cancellation); };
        return TaskHandle<TidyResult>::spawn(scheduler, std::move(body), std::move(token));
    }

    // Runs the sockets and the virtual-time work until `done`.
    bool settle(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        // Each poll first runs the fake scheduler's pending work and then checks done; the result
        // says whether done became true within timeoutMs of real time.
        return TestEnvironment::waitUntil(
            [&] {
                scheduler.runPending();
                return done();
            },
            timeoutMs);
    }
    // A condition that never holds makes settle just pump sockets and the scheduler for ms
    // milliseconds.
    void drain(int ms = 50) { settle([] { return false; }, ms); }

    // Requests since the last `forgetRequests`.
    QList<RecordedRequest> rewriteRequestList() const
    {
        // mid skips the requests counted by forgetRequests, so each case of a table sees only its
        // own requests.
        return backend.requests("api/rewrite").mid(forgottenRequests);
    }
    void forgetRequests() { forgottenRequests = backend.requests("api/rewrite").size(); }
    int rewriteRequests() const { return int(rewriteRequestList().size()); }
    // A request without the key adds an empty string, so the list always has one entry per
    // request.
    QStringList requestedValues(const QString& key) const
    {
        QStringList values;
        for (const RecordedRequest& request : rewriteRequestList())
            values.append(request.json().object().value(key).toString());
        return values;
    }
    QStringList requestedTiers() const { return requestedValues(QStringLiteral("tier")); }
    QStringList requestedTexts() const { return requestedValues(QStringLiteral("text")); }
    QStringList tidyLogLines() const
    {
        // Only lines logged under "rewrite" that begin with "tidy_" are compared, so other logging
        // does not disturb the expected lists.
        return log->lines(QStringLiteral("rewrite")).filter(QRegularExpression(QStringLiteral("^tidy_")));
    }

    // Reduces a task's end to one string: "pending", "ok:<text>:changed" or "ok:<text>:unchanged",
    // a TidyError's description, "cancelled", or the failure code of any other exception.
    static QString outcomeOf(const TaskHandle<TidyResult>& task)
    {
        if (!task.isFinished())
            return QStringLiteral("pending");
        try {
            // finishedValue throws the task's error, and the catches below map it to its string.
            const TidyResult result = task.finishedValue();
            return QStringLiteral("ok:%1:%2").arg(result.text, result.changed ? "changed" : "unchanged");
        } catch (const TidyError& error) {
            return error.description();
        } catch (const CancellationError&) {
            return QStringLiteral("cancelled");
        } catch (...) {
            return failureCode(std::current_exception());
        }
    }

    // Runs a tidy of `text` to its end, moving virtual time past a held tier's deadline.
    QString tidyThrough(const TierAnswer& primary, const TierAnswer& fallback, const QString& text = input)
    {
        answerTiers(primary, fallback);
        const auto task = start(text);
        // For each tier in turn, the loop waits until the task ends or that tier's request has
        // arrived, which is when the request count exceeds the tier index. A tier scripted to time
        // out then gets virtual time advanced by its own deadline. Example: when the primary times
        // out, one request arrives, time moves by primaryDeadline, and the fallback request makes
        // the count 2.
        const TierAnswer* tiers[] = {&primary, &fallback};
        const double deadlines[] = {tidier.primaryDeadline(), tidier.fallbackDeadline()};
        for (int tier = 0; tier < 2; ++tier) {
            settle([&] { return task.isFinished() || rewriteRequests() > tier; });
            if (task.isFinished())
                break;
            if (tiers[tier]->kind == TierAnswer::timeout)
                scheduler.advance(deadlines[tier]);
        }
        // Whatever the tiers did, this waits for the task to finish before reading its outcome.
        settle([&] { return task.isFinished(); });
        return outcomeOf(task);
    }

    // Members are built in declaration order, so the server exists before backend and tidier use
    // it; they are destroyed in reverse, so the tidier goes before the server.
    std::shared_ptr<TestLogSink> log = TestLogSink::install();
    LoopbackServer server;
    EngineBackendRoutes backend{server};
    FakeScheduler scheduler;
    // Two tokens let the 401 retry use a fresh one; NotSignedInMakesNoFallbackRequest expects only
    // the first to be invalidated.
    std::shared_ptr<FakeAccessTokenProvider> tokens =
        std::make_shared<FakeAccessTokenProvider>(QStringList{"tok-1", "tok-2"});
    Tidier tidier{backend.baseURL(), tokens, scheduler};
    // TierOutcomes replaces the hold for each case, so answers held in one case never belong to
    // the next.
    std::shared_ptr<ResponseHold> hold = std::make_shared<ResponseHold>();
    // How many rewrite requests the helpers above skip.
    qsizetype forgottenRequests = 0;
};

} // namespace

// A passing primary answer ends the tidy without a fallback request; the checks below show the
// body fields and the bearer token each request carries.
TEST_F(TidierTest, APrimaryAnswerThatPassesIsTheResult)
{
    EXPECT_EQ(tidyThrough(TierAnswer::with(goodAnswer), TierAnswer::with("unused")),
              "ok:" + goodAnswer + ":changed");
    EXPECT_EQ(requestedTiers(), QStringList{"primary"});

    const QJsonObject body = backend.lastRequest("api/rewrite")->json().object();
    EXPECT_EQ(body.value("mode").toString(), "tidy");
    EXPECT_EQ(body.value("output_language").toString(), "english");
    EXPECT_EQ(body.value("text").toString(), input);
    EXPECT_EQ(body.value("final").toBool(), true);
    EXPECT_EQ(backend.lastRequest("api/rewrite")->header("Authorization"), "Bearer tok-1");
}

// The request carries the trimmed text, and an answer equal to it is reported as unchanged.
TEST_F(TidierTest, TheInputIsTrimmedAndAnUnchangedAnswerIsNotChanged)
{
    EXPECT_EQ(tidyThrough(TierAnswer::with(input), TierAnswer::with("unused"), "\n  " + input + "  \n"),
              "ok:" + input + ":unchanged");
    EXPECT_EQ(requestedTexts(), QStringList{input});
}

// Each case scripts both tiers and checks the outcome, the tiers asked and the tidy_ log lines.
// When the primary is rejected or fails, the outcome is the fallback's own result: a timeout, a
// code, "unsafe" or a good answer. Quota and an outdated server on the primary end at once with no
// fallback. A 429 whose code is not quota_exceeded is logged and reported as rate_limited.
TEST_F(TidierTest, TierOutcomes)
{
    struct Case {
        const char* name;
        TierAnswer primary;
        TierAnswer fallback;
        QString outcome;
        QStringList tiers;
        QStringList logLines;
    };
    const Case cases[] = {
        {"rejected, then a good fallback", TierAnswer::with(unsafeAnswer), TierAnswer::with(goodAnswer),
         "ok:" + goodAnswer + ":changed", {"primary", "fallback"}, {"tidy_output_rejected tier=primary"}},
        {"rejected, then a fallback that times out", TierAnswer::with(unsafeAnswer), TierAnswer::timesOut(),
         "failed(timeout)", {"primary", "fallback"},
         {"tidy_output_rejected tier=primary", "tidy_failed tier=fallback code=timeout"}},
        {"timed out, then a rejected fallback", TierAnswer::timesOut(), TierAnswer::with(unsafeAnswer), "unsafe",
         {"primary", "fallback"}, {"tidy_failed tier=primary code=timeout", "tidy_output_rejected tier=fallback"}},
        {"timed out, then a good fallback", TierAnswer::timesOut(), TierAnswer::with(goodAnswer),
         "ok:" + goodAnswer + ":changed", {"primary", "fallback"}, {"tidy_failed tier=primary code=timeout"}},
        {"both rejected", TierAnswer::with(unsafeAnswer), TierAnswer::with(unsafeAnswer), "unsafe",
         {"primary", "fallback"}, {"tidy_output_rejected tier=primary", "tidy_output_rejected tier=fallback"}},
        {"both fail: the last code", TierAnswer::failsWith(503, "model_busy"), TierAnswer::failsWith(500, "boom"),
         "failed(boom)", {"primary", "fallback"},
         {"tidy_failed tier=primary code=model_busy", "tidy_failed tier=fallback code=boom"}},
        {"a server failure, then a rejected fallback", TierAnswer::failsWith(500, "boom"),
         TierAnswer::with(unsafeAnswer), "unsafe", {"primary", "fallback"},
         {"tidy_failed tier=primary code=boom", "tidy_output_rejected tier=fallback"}},
        {"a rejected answer, then the server's own tidy_unsafe", TierAnswer::with(unsafeAnswer),
         TierAnswer::failsWith(422, "tidy_unsafe"), "unsafe", {"primary", "fallback"},
         {"tidy_output_rejected tier=primary", "tidy_failed tier=fallback code=tidy_unsafe"}},
        {"quota on the primary ends at once", TierAnswer::failsWith(429, "quota_exceeded"),
         TierAnswer::with(goodAnswer), "quotaExceeded", {"primary"}, {}},
        {"quota on the fallback", TierAnswer::with(unsafeAnswer), TierAnswer::failsWith(429, "quota_exceeded"),
         "quotaExceeded", {"primary", "fallback"}, {"tidy_output_rejected tier=primary"}},
        {"an outdated server ends at once", TierAnswer::failsWith(426, "server_outdated"),
         TierAnswer::with(goodAnswer), "serverOutdated", {"primary"}, {}},
        {"rate limiting is an ordinary failure", TierAnswer::failsWith(429, "slow_down"),
         TierAnswer::failsWith(429, "slow_down"), "failed(rate_limited)", {"primary", "fallback"},
         {"tidy_failed tier=primary code=rate_limited", "tidy_failed tier=fallback code=rate_limited"}},
    };
    // The per-case resets keep one case's requests, log lines and held answers out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgetRequests();
        log->clear();
        hold = std::make_shared<ResponseHold>();

        EXPECT_EQ(tidyThrough(c.primary, c.fallback), c.outcome);
        EXPECT_EQ(requestedTiers(), c.tiers);
        EXPECT_EQ(tidyLogLines(), c.logLines);

        // Releasing and draining ends any held connection before the next case installs its own
        // script.
        hold->release();
        drain();
    }
}

// This stream is built without the "tidy" echo; the tidy ends as serverOutdated on the primary and
// gets no fallback.
TEST_F(TidierTest, AnAnswerThatDoesNotEchoTheTidyModeIsAnOutdatedServer)
{
    backend.answerRewrite({EngineBackendRoutes::rewriteStream({goodAnswer})});
    const auto task = start(input);
    settle([&] { return task.isFinished(); });
    EXPECT_EQ(outcomeOf(task), "serverOutdated");
    EXPECT_EQ(requestedTiers(), QStringList{"primary"});
}

// A 401 is retried once on the same tier after the first token is invalidated; a second 401 ends
// as notSignedIn without trying the fallback.
TEST_F(TidierTest, NotSignedInMakesNoFallbackRequest)
{
    backend.acceptTokens({"someone-else"}); // every request gets 401
    const auto task = start(input);
    settle([&] { return task.isFinished(); });
    EXPECT_EQ(outcomeOf(task), "notSignedIn");
    EXPECT_EQ(requestedTiers(), (QStringList{"primary", "primary"})) << "one retry with a fresh token, no fallback";
    EXPECT_EQ(tokens->invalidated(), QStringList{"tok-1"});

    // The drain confirms that no late third request follows.
    drain();
    EXPECT_EQ(rewriteRequests(), 2);
}

TEST_F(TidierTest, TheDeadlinesAre25And30Seconds)
{
    answerTiers(TierAnswer::timesOut(), TierAnswer::timesOut());
    const auto task = start(input);
    ASSERT_TRUE(settle([&] { return rewriteRequests() == 1; }));

    // 24.5 seconds leave the primary within its 25; the next 0.5 reaches the deadline and the
    // fallback is sent.
    scheduler.advance(24.5);
    drain(100);
    EXPECT_EQ(rewriteRequests(), 1) << "the primary tier still has time";
    scheduler.advance(0.5);
    ASSERT_TRUE(settle([&] { return rewriteRequests() == 2; }));
    EXPECT_EQ(requestedTiers(), (QStringList{"primary", "fallback"}));

    // The fallback's 30 seconds count from its own start: 29.5 more leave the task running, and 30
    // end it with a timeout.
    scheduler.advance(29.5);
    drain(100);
    EXPECT_FALSE(task.isFinished()) << "the fallback tier still has time";
    scheduler.advance(0.5);
    settle([&] { return task.isFinished(); });
    EXPECT_EQ(outcomeOf(task), "failed(timeout)");
}

// Each invalid input ends the task before any request. In the last case, "e" with its 5,000 marks
// is one character of 5,001 units: within the character limit but wider than a 5,000-unit piece.
TEST_F(TidierTest, InputErrorsComeBeforeAnyRequest)
{
    struct Case {
        std::optional<QString> text;
        QString outcome;
    };
    const Case cases[] = {
        {std::nullopt, "empty"},
        {QStringLiteral(" \n \t "), "empty"},
        {QString(24'001, QLatin1Char('a')), "tooLong(24000)"},
        {QStringLiteral("x ") + QStringLiteral("e") + QString(5'000, QChar(0x301)), "tooLong(5000)"},
    };
    for (const Case& c : cases) {
        const auto task = start(c.text);
        settle([&] { return task.isFinished(); });
        EXPECT_EQ(outcomeOf(task), c.outcome);
    }
    drain();
    EXPECT_EQ(rewriteRequests(), 0);
}

TEST_F(TidierTest, FiveThousandUnitsGoInOneRequestAndOneMoreInPieces)
{
    // Echoes each piece with a full stop, so the joined result shows the pieces.
    backend.answerRewrite([](const RecordedRequest& request) {
        return tidyAnswer(request.json().object().value("text").toString() + ".");
    });

    // 999 × 5 + 5 = 5,000 units, exactly one piece, sent unchanged.
    const QString words = QString("word ").repeated(999) + "wordy"; // 5,000 units
    auto task = start(words);
    settle([&] { return task.isFinished(); });
    EXPECT_EQ(outcomeOf(task), "ok:" + words + ".:changed");
    EXPECT_EQ(requestedTexts(), QStringList{words});

    forgetRequests();
    // One more unit makes 5,001, so the text is cut after the last space that fits. The first
    // piece has 4,995 units and is trimmed to 4,994, "wordys" is the second, and the two answers
    // are joined with a blank line.
    task = start(words + "s");
    settle([&] { return task.isFinished(); });
    const QString first = QString("word ").repeated(999).trimmed();
    EXPECT_EQ(requestedTexts(), (QStringList{first, "wordys"})) << "cut after the last whitespace, each trimmed";
    EXPECT_EQ(requestedTiers(), (QStringList{"primary", "primary"}));
    EXPECT_EQ(outcomeOf(task), "ok:" + first + ".\n\nwordys.:changed");
}

TEST_F(TidierTest, AFailingPieceFailsTheWholeText)
{
    // Any piece beginning with "b" gets a quota failure; the others are echoed.
    backend.answerRewrite([](const RecordedRequest& request) {
        const QString text = request.json().object().value("text").toString();
        if (text.startsWith("b"))
            return EngineBackendRoutes::failure(429, "quota_exceeded");
        return tidyAnswer(text);
    });
    // 4,001 units ("a"s and a space) fit in a piece, but adding the "b" run would pass 5,000, so
    // the text splits into three pieces; a quota failure on the second means the third is never
    // requested.
    const auto task = start(QString(4'000, 'a') + " " + QString(4'000, 'b') + " " + QString(4'000, 'c'));
    settle([&] { return task.isFinished(); });
    EXPECT_EQ(outcomeOf(task), "quotaExceeded");
    EXPECT_EQ(requestedTexts(), (QStringList{QString(4'000, 'a'), QString(4'000, 'b')}))
        << "the pieces go one after another; nothing after the failure";
}

TEST_F(TidierTest, AJoinedResultThatFailsTheOutputTestIsUnsafe)
{
    // Each piece's answer is as long as its own test allows (4,000 × 1.15 + 40); the two
    // together are longer than the whole text's limit (8,001 × 1.15 + 40 = 9,241).
    backend.answerRewrite([](const RecordedRequest& request) {
        return tidyAnswer(request.json().object().value("text").toString() + QString(640, 'z'));
    });
    // The whole text is 8,001 characters; the two 4,640-character answers alone make 9,280, over
    // the 9,241 limit, so the joined result is rejected although each piece passed.
    const auto task = start(QString(4'000, 'a') + " " + QString(4'000, 'b'));
    settle([&] { return task.isFinished(); });
    EXPECT_EQ(requestedTexts(), (QStringList{QString(4'000, 'a'), QString(4'000, 'b')}));
    EXPECT_EQ(outcomeOf(task), "unsafe");
}

TEST_F(TidierTest, AWhitespaceOnlyPieceIsSkippedRatherThanFailingTheText)
{
    backend.answerRewrite([](const RecordedRequest& request) {
        return tidyAnswer(request.json().object().value("text").toString().toUpper());
    });
    // "a", 10,000 spaces, "b": the middle piece is nothing but spaces.
    const auto task = start("a" + QString(10'000, ' ') + "b");
    settle([&] { return task.isFinished(); });
    // Pieces are trimmed and the middle one, made only of spaces, is skipped, so only "a" and "b"
    // are sent and their upper-cased answers are joined with a blank line.
    EXPECT_EQ(outcomeOf(task), "ok:A\n\nB:changed");
    EXPECT_EQ(requestedTexts(), (QStringList{"a", "b"}));
}

TEST_F(TidierTest, CancellingTheCallerEndsTheTidyWithoutAFallback)
{
    answerTiers(TierAnswer::timesOut(), TierAnswer::with(goodAnswer));
    CancellationToken caller;
    const auto task = start(input, caller);
    ASSERT_TRUE(settle([&] { return rewriteRequests() == 1; }));

    // Cancelling while the primary's answer is held ends the task as cancelled; advancing 60
    // seconds afterwards, past both deadlines, still brings no fallback request.
    caller.cancel();
    settle([&] { return task.isFinished(); });
    EXPECT_EQ(outcomeOf(task), "cancelled");
    scheduler.advance(60);
    drain(100);
    EXPECT_EQ(requestedTiers(), QStringList{"primary"});
}
