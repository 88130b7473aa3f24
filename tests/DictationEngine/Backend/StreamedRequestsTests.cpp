// Segment transcription and rewrite requests against the loopback server: the
// answers as they stream in, their caps, failures, token retries and cancellation.
#include "FakeAccountService.h"
#include "TaskRunner.h"

#include "DictationEngine/RequestContext.h"
#include "DictationEngine/RewriteProgress.h"
#include "DictationEngine/ServerClient.h"
#include "Platform/Clock.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Derived with withTurn, withRewrite or withProgress when a test needs more.
const RequestContext noContext;

// Frames one event as the prefix, compact JSON and a blank line. Passing "data:" without the space
// tests that the client accepts both spellings.
QByteArray sseLine(const QJsonObject& event, const char* prefix = "data: ")
{
    return prefix + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray deltaEvent(const QString& piece)
{
    return sseLine(QJsonObject{{"type", "delta"}, {"delta", piece}});
}

QByteArray completeEvent(const QString& text)
{
    return sseLine(QJsonObject{{"type", "complete"}, {"text", text}});
}

// Sends each chunk as its own part of a chunked text/event-stream answer, each with the same
// delayMs. A test can change a single part's delay afterwards through `parts`.
ScriptedResponse eventStream(const QList<QByteArray>& chunks, int delayMs = 0)
{
    QList<ResponsePart> parts;
    for (const QByteArray& chunk : chunks)
        parts.append({chunk, delayMs});
    return ScriptedResponse::chunked(parts, "text/event-stream");
}

// A clock that counts how often it is read: each progress mark reads it once.
class CountingClock final : public Clock {
public:
    // Returns 100, 101, 102 and so on, so each read both advances the time and increments `reads`.
    // The counter is mutable and atomic so that the const override can count.
    double uptime() const override { return 100.0 + reads++; }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    mutable std::atomic<int> reads{0};
};

class StreamedRequestsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    // Only two tokens are scripted here, which is enough for one rejection and one retry.
    void resetClient()
    {
        account = std::make_shared<FakeAccountService>(QStringList{"tok-first", "tok-second"});
        client = ServerClient::create(backend.baseURL(), account);
    }

    // Transcribes `pcm`, collecting the pieces handed to the callback.
    TaskOutcome<QString> transcribe(const QByteArray& pcm = QByteArray(4800, '\x01'),
                                    const RequestContext& context = noContext,
                                    CancellationToken cancellation = CancellationToken())
    {
        // Cleared on each call so that `deltas` holds only this transcription's pieces.
        deltas.clear();
        return runToEnd(client->transcribe(
            pcm, [this](const QString& piece) { deltas.append(piece); }, context, cancellation));
    }

    TaskOutcome<QString> rewrite(const QString& text = QStringLiteral("hello world"),
                                 const RequestContext& context = noContext)
    {
        // With these arguments the request body has mode bilingual and no app, context or screen
        // terms, as RewriteJoinsThePiecesAndTrimsTheResult checks.
        return runToEnd(client->rewrite(text, false, false, std::nullopt, {}, {}, context, CancellationToken()));
    }

    // Folds an outcome into one comparable string: "(still running)", "ok:" followed by the text,
    // or the failure code.
    static QString resultOf(const TaskOutcome<QString>& outcome)
    {
        if (!outcome.finished)
            return QStringLiteral("(still running)");
        return outcome.succeeded() ? QStringLiteral("ok:") + *outcome.value : outcome.failure;
    }

    // Same declaration order rule as the other fixture: server, then routes, then the client that
    // reads the routes' base URL.
    LoopbackServer server;
    EngineBackendRoutes backend{server};
    std::shared_ptr<FakeAccountService> account =
        std::make_shared<FakeAccountService>(QStringList{"tok-first", "tok-second"});
    std::shared_ptr<ServerClient> client = ServerClient::create(backend.baseURL(), account);
    QStringList deltas;
};

} // namespace

// --- transcription

TEST_F(StreamedRequestsTest, TranscriptionReturnsTheCompleteTextAfterHandingOverEachDelta)
{
    // Two deltas and a complete event whose text differs from their join, sent with a delay per
    // part so they arrive apart.
    backend.answerTranscription({EngineBackendRoutes::transcriptionStream({"안녕", " hello"}, "안녕하세요 hello.", 30)});
    const QByteArray pcm(48000, '\x07');
    const RequestContext turn = noContext.withTurn(DiagnosticContext::Turn{"TURN-3", QStringLiteral("org.example.Mail")});

    const auto outcome = transcribe(pcm, turn);
    EXPECT_EQ(resultOf(outcome), "ok:안녕하세요 hello.") << "the complete event's text, not the joined deltas";
    EXPECT_EQ(deltas, (QStringList{"안녕", " hello"}));

    const RecordedRequest request = *backend.lastRequest("api/stt/transcribe");
    EXPECT_EQ(request.method, "POST");
    // The PCM bytes are sent unchanged as the whole body.
    EXPECT_EQ(request.body, pcm);
    EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-first");
    EXPECT_EQ(request.header("X-Dictation-ID"), "TURN-3");
    EXPECT_EQ(request.header("X-Dictation-App"), "org.example.Mail");
    EXPECT_FALSE(request.hasHeader("X-Rewrite-Attempt"));
    EXPECT_EQ(request.header("X-Pelmor-Roduv-Transport"), "relay-v1,bounded-pcm-v1");
}

// Skipped lines: a comment, an event line, non-JSON data, a JSON array, the "progress" type, a
// non-string delta, and a complete event without text. Both "data:" and "data: " and CRLF endings
// are read, and the later complete event with text gives the result.
TEST_F(StreamedRequestsTest, TranscriptionReadsOnlyDataLinesWithJSONObjects)
{
    backend.answerTranscription({eventStream({
        ": keep-alive comment\n",
        "event: transcript\n",
        "data: not json\n",
        "data: [1, 2]\n",
        sseLine(QJsonObject{{"type", "progress"}, {"delta", "ignored"}}),
        sseLine(QJsonObject{{"type", "delta"}, {"delta", 5}}),
        sseLine(QJsonObject{{"type", "delta"}, {"delta", "one"}}, "data:"),
        "data:{\"type\":\"delta\",\"delta\":\" two\"}\r\n\r\n",
        sseLine(QJsonObject{{"type", "complete"}}),
        sseLine(QJsonObject{{"type", "complete"}, {"text", "one two"}}, "data:"),
    })});
    EXPECT_EQ(resultOf(transcribe()), "ok:one two");
    EXPECT_EQ(deltas, (QStringList{"one", " two"}));
}

// Each piece is one character of two UTF-16 units, so 16,000 characters fill 32,000 units and the
// cap must count characters. At 10,000 plus 6,000 the total sits exactly at the cap. The extra "x"
// takes it to 16,001, and that delta is never handed over.
TEST_F(StreamedRequestsTest, TranscriptionCapsTheTextAt16000Characters)
{
    // "e" with a combining accent is one character of two UTF-16 units.
    const auto characters = [](int count) { return QString(QStringLiteral("e\u0301")).repeated(count); };
    struct Case {
        const char* name;
        QList<QByteArray> stream;
        QString outcome;
        int deltasHandedOver;
    };
    const QList<Case> cases{
        {"10,000 and 6,000 pass", {deltaEvent(characters(10000)), deltaEvent(characters(6000)), completeEvent("done")},
         "ok:done", 2},
        {"one more character fails",
         {deltaEvent(characters(10000)), deltaEvent(characters(6000)), deltaEvent("x"), completeEvent("done")},
         "stt_incomplete", 2},
        {"a complete text of 16,000 passes", {completeEvent(characters(16000))}, "ok:" + characters(16000), 0},
        {"a complete text of 16,001 is ignored", {completeEvent(characters(16001))}, "stt_incomplete", 0},
        {"ignored, then a usable one", {completeEvent(characters(16001)), completeEvent("short")}, "ok:short", 0},
        {"the stream ends without a result", {deltaEvent("partial")}, "stt_incomplete", 1},
        {"an empty stream", {}, "stt_incomplete", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.answerTranscription({eventStream(c.stream)});
        EXPECT_EQ(resultOf(transcribe()), c.outcome);
        EXPECT_EQ(deltas.size(), c.deltasHandedOver);
    }
}

TEST_F(StreamedRequestsTest, TranscriptionErrorEventsCarryTheirCode)
{
    struct Case {
        QJsonObject event;
        QString outcome;
    };
    for (const Case& c : {
             Case{QJsonObject{{"type", "error"}}, "stt_unavailable"},
             Case{QJsonObject{{"type", "error"}, {"code", 42}}, "stt_unavailable"},
             Case{QJsonObject{{"type", "error"}, {"code", ""}}, "stt_unavailable"},
             Case{QJsonObject{{"type", "error"}, {"code", "audio_too_long"}}, "audio_too_long"},
             Case{QJsonObject{{"type", "error"}, {"code", "bad\ncode\u001b[31m"}}, "badcode[31m"},
         }) {
        backend.answerTranscription({eventStream({deltaEvent("a"), sseLine(c.event), completeEvent("never")})});
        EXPECT_EQ(resultOf(transcribe()), c.outcome);
    }
}

TEST_F(StreamedRequestsTest, TranscriptionPlainJSONAnswers)
{
    // {"text":"aaa…"} of exactly `size` bytes.
    const auto jsonOfSize = [](int size) {
        const QByteArray frame = R"({"text":""})";
        return ScriptedResponse::text(200, QByteArray(R"({"text":")") + QByteArray(size - frame.size(), 'a') + "\"}",
                                      "application/json");
    };
    struct Case {
        const char* name;
        ScriptedResponse answer;
        QString outcome;
    };
    const QList<Case> cases{
        {"empty text", EngineBackendRoutes::transcriptionJson(""), "ok:"},
        {"text", EngineBackendRoutes::transcriptionJson("회의 시작"), "ok:회의 시작"},
        {"128,000 bytes", jsonOfSize(128000), "ok:" + QString(128000 - 11, 'a')},
        {"128,001 bytes", jsonOfSize(128001), "stt_incomplete"},
        {"500 with a code", EngineBackendRoutes::failure(500, "stt_backend_down"), "stt_backend_down"},
        {"429 quota", EngineBackendRoutes::failure(429, "quota_exceeded"), "quota_exceeded"},
        {"429 plain", ScriptedResponse::text(429, "slow down"), "rate_limited"},
        {"503 HTML", EngineBackendRoutes::htmlFailure(503), "http_503"},
        {"not JSON", ScriptedResponse::text(200, "hello"), "DecodingError"},
        {"no text", ScriptedResponse::json(200, QJsonObject{{"transcript", "x"}}), "DecodingError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.answerTranscription({c.answer});
        EXPECT_EQ(resultOf(transcribe()), c.outcome);
    }
}

// The stream content type is ignored on failure statuses. The body is still parsed as an error,
// and HTML falls back to http_<status>.
TEST_F(StreamedRequestsTest, FailedEventStreamAnswerKeepsTheServerCode)
{
    // A failure sent with the stream's content type still has its error body read.
    struct Case {
        int status;
        QByteArray body;
        QString outcome;
    };
    for (const Case& c : {Case{429, R"({"error":{"code":"quota_exceeded"}})", "quota_exceeded"},
                          Case{429, "", "rate_limited"}, Case{422, R"({"error":{"code":"stt_rejected"}})", "stt_rejected"},
                          Case{502, "<html>bad gateway</html>", "http_502"}}) {
        backend.answerTranscription({ScriptedResponse::text(c.status, c.body, "text/event-stream")});
        EXPECT_EQ(resultOf(transcribe()), c.outcome) << c.status;
    }
}

// The retry sends all 96,000 bytes again, not whatever was left after the refusal.
TEST_F(StreamedRequestsTest, TranscriptionRetriesARejectedTokenOnceWithTheWholeAudio)
{
    backend.acceptTokens({"tok-second"});
    const QByteArray pcm(96000, '\x05');
    EXPECT_EQ(resultOf(transcribe(pcm)), "ok:hello");
    const QList<RecordedRequest> requests = backend.requests("api/stt/transcribe");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-first");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-second");
    EXPECT_EQ(requests[1].body, pcm) << "the audio is sent again in full";
    EXPECT_EQ(account->invalidated(), QStringList{"tok-first"});

    // A new account, but the routes keep their recorded requests, so two refused attempts bring
    // the count from 2 to 4.
    resetClient();
    backend.acceptTokens({"tok-never"});
    EXPECT_EQ(resultOf(transcribe(pcm)), "not_signed_in");
    EXPECT_EQ(backend.requests("api/stt/transcribe").size(), 4) << "exactly two more requests";
}

// Each 428 marks consent once, even the rewrite's empty 428 that fails as http_428. That makes the
// count 2 after both.
TEST_F(StreamedRequestsTest, ConsentRequiredIsMarkedOnce)
{
    backend.answerTranscription({EngineBackendRoutes::failure(428, "consent_required")});
    EXPECT_EQ(resultOf(transcribe()), "consent_required");
    EXPECT_EQ(account->consentRequiredCount(), 1);

    backend.answerRewrite({ScriptedResponse::text(428, "")});
    EXPECT_EQ(resultOf(rewrite()), "http_428");
    EXPECT_EQ(account->consentRequiredCount(), 2);
}

// A line of over 70 KiB split across two chunks, so the length limit has to hold for a line still
// being assembled, not just for each chunk. The rewrite gets the same line in one chunk.
TEST_F(StreamedRequestsTest, OverlongEventLineFailsInsteadOfGrowing)
{
    const QByteArray longLine = "data: " + QByteArray(70 * 1024, 'x');
    backend.answerTranscription({eventStream({longLine.left(40000), longLine.mid(40000), "\n\n"})});
    EXPECT_EQ(resultOf(transcribe()), "stt_incomplete");

    backend.answerRewrite({eventStream({longLine + "\n\n"})});
    EXPECT_EQ(resultOf(rewrite()), "rewrite_incomplete");
}

TEST_F(StreamedRequestsTest, AStreamPastItsTotalCapEndsIncomplete)
{
    // Lines of nothing are each within the line limit; the stream as a whole is not.
    const auto blankLinesThen = [](qint64 total, const QByteArray& last) {
        QList<QByteArray> chunks;
        for (qint64 sent = 0; sent < total; sent += 1 << 20)
            chunks.append(QByteArray(1 << 20, '\n'));
        chunks.append(last);
        return chunks;
    };
    const qint64 transcriptCap = ServerClient::maxStreamBytes(ServerClient::maxTranscriptCharacters);
    backend.answerTranscription({eventStream(blankLinesThen(transcriptCap, completeEvent("never")))});
    EXPECT_EQ(resultOf(transcribe()), "stt_incomplete");

    const QString text = QStringLiteral("hello world");
    // The rewrite stream cap is derived from the input's length, so it is computed from the same
    // text that is sent.
    const qint64 rewriteCap = ServerClient::maxStreamBytes(ServerClient::maxRewriteLength(text.size()));
    backend.answerRewrite({eventStream(blankLinesThen(
        rewriteCap, sseLine(QJsonObject{{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", "never"}}},
                                                                           {"finish_reason", "stop"}}}}})))});
    EXPECT_EQ(resultOf(rewrite(text)), "rewrite_incomplete");

    // Below the cap, blank lines are only blank lines.
    backend.answerTranscription({eventStream({QByteArray(1 << 20, '\n'), completeEvent("kept")})});
    EXPECT_EQ(resultOf(transcribe()), "ok:kept");
}

TEST_F(StreamedRequestsTest, ConnectionLostMidStreamIsATransportFailure)
{
    // droppedAfter(1) cuts the connection after the first part. The delta already handed over
    // stays handed over, and the result is a network code.
    backend.answerTranscription({eventStream({deltaEvent("half"), completeEvent("never")}, 20).droppedAfter(1)});
    EXPECT_EQ(resultOf(transcribe()), "network_-1005");
    EXPECT_EQ(deltas, QStringList{"half"});

    backend.answerRewrite({EngineBackendRoutes::rewriteStream({"Hel", "lo"}, "stop", {}, 20).droppedAfter(1)});
    EXPECT_EQ(resultOf(rewrite()), "network_-1005");
}

TEST_F(StreamedRequestsTest, TheResultEndsTheTransfer)
{
    // After the result nothing more is read: the call does not wait for the stream's end.
    ScriptedResponse slowTail = eventStream({completeEvent("early"), deltaEvent("late")});
    // The trailing delta waits 60,000 ms, so a call that kept reading would far outlast the 20,000
    // limit given to runToEnd.
    slowTail.parts[1].delayMs = 60000;
    backend.answerTranscription({slowTail});
    EXPECT_EQ(resultOf(runToEnd(client->transcribe(QByteArray(10, 'a'), {}, noContext, CancellationToken()), 20000)),
              "ok:early");
    // The client closes the transfer itself instead of leaving the connection open until the tail
    // arrives.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return server.openConnectionCount() == 0; }, 5000))
        << "the transfer was stopped";
}

TEST_F(StreamedRequestsTest, CancellingStopsAStreamInFlight)
{
    ScriptedResponse slow = eventStream({deltaEvent("first"), deltaEvent("second"), completeEvent("done")});
    // The second delta is held back for a minute, so the call is certain to be mid-stream when it
    // is cancelled.
    slow.parts[1].delayMs = 60000;
    backend.answerTranscription({slow});

    CancellationToken token;
    auto outcome = std::make_shared<TaskOutcome<QString>>();
    auto pieces = std::make_shared<QStringList>();
    [](std::shared_ptr<ServerClient> client, CancellationToken token, std::shared_ptr<QStringList> pieces,
       std::shared_ptr<TaskOutcome<QString>> into) -> QCoro::Task<void> {
        try {
            // Named first: g++ 12 destroys a lambda temporary inside co_await twice.
            std::function<void(const QString&)> onDelta = [pieces](const QString& piece) { pieces->append(piece); };
            into->value = co_await client->transcribe(QByteArray(10, 'a'), onDelta, RequestContext(), token);
        } catch (...) {
            into->failure = failureCode(std::current_exception());
        }
        into->finished = true;
    }(client, token, pieces, outcome);

    // Cancels only after the first piece has arrived, so the cancel lands between deltas.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !pieces->isEmpty(); }, 5000));
    EXPECT_FALSE(outcome->finished);
    token.cancel();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome->finished; }, 5000));
    EXPECT_EQ(outcome->failure, "CancellationError");
    // The held second delta never reaches the callback after cancellation.
    EXPECT_EQ(*pieces, QStringList{"first"});
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return server.openConnectionCount() == 0; }, 5000));
}

// --- rewrite

TEST_F(StreamedRequestsTest, RewriteJoinsThePiecesAndTrimsTheResult)
{
    // The joined text " Hello, world!\n" is trimmed at both ends to "Hello, world!".
    backend.answerRewrite({EngineBackendRoutes::rewriteStream({" Hello", ", world", "!\n"}, "stop", {}, 10)});
    EXPECT_EQ(resultOf(rewrite()), "ok:Hello, world!");

    const RecordedRequest request = *backend.lastRequest("api/rewrite");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.json().object(),
              (QJsonObject{{"mode", "bilingual"}, {"text", "hello world"}, {"tier", "primary"}, {"final", true}}))
        << "outside a turn, without app, context or screen terms";
    for (const char* header : {"X-Dictation-ID", "X-Dictation-App", "X-Rewrite-Attempt", "X-Rewrite-Purpose"})
        EXPECT_FALSE(request.hasHeader(header)) << header;
}

TEST_F(StreamedRequestsTest, RewriteInsideATurnCarriesItsContext)
{
    // The body's tier comes out as "fallback", the part of the attempt after the colon. With no
    // rewrite context it is "primary".
    const RequestContext attempt = noContext.withTurn(DiagnosticContext::Turn{"TURN-8", QStringLiteral("org.example.Chat")})
                                       .withRewrite(DiagnosticContext::Rewrite{"JOB-2:fallback", "final"});
    // With the first two flags set the mode becomes english, and the app, context lines and screen
    // terms appear as body members.
    const auto outcome = runToEnd(client->rewrite("안녕 world", true, true, QStringLiteral("org.example.Chat"),
                                                  {"earlier words"}, {"Pelmor", "Roduv"}, attempt, CancellationToken()));
    EXPECT_EQ(resultOf(outcome), "ok:Hello.");

    const RecordedRequest request = *backend.lastRequest("api/rewrite");
    EXPECT_EQ(request.json().object(), (QJsonObject{
                                           {"mode", "english"},
                                           {"text", "안녕 world"},
                                           {"tier", "fallback"},
                                           {"final", true},
                                           {"turn_id", "TURN-8"},
                                           {"app", "org.example.Chat"},
                                           {"context", QJsonArray{"earlier words"}},
                                           {"screen_terms", QJsonArray{"Pelmor", "Roduv"}},
                                       }));
    EXPECT_EQ(request.header("X-Dictation-ID"), "TURN-8");
    EXPECT_EQ(request.header("X-Dictation-App"), "org.example.Chat");
    EXPECT_EQ(request.header("X-Rewrite-Attempt"), "JOB-2:fallback");
    EXPECT_EQ(request.header("X-Rewrite-Purpose"), "final");
}

// Rewrite streams need a finish reason of "stop" and some text that is not whitespace. [DONE] is
// skipped, so only a later stop counts. Any error member, even null, fails the stream. Unlike
// transcription, "data:" without the space is skipped, as are non-object choices and non-string
// content.
TEST_F(StreamedRequestsTest, RewriteStreamRules)
{
    const QByteArray finishStop = EngineBackendRoutes::rewriteChunk(QString(), QStringLiteral("stop"));
    struct Case {
        const char* name;
        QList<QByteArray> stream;
        QString outcome;
    };
    const QList<Case> cases{
        {"finish reason other than stop", {EngineBackendRoutes::rewriteChunk("Hello"),
                                           EngineBackendRoutes::rewriteChunk(QString(), QStringLiteral("length"))},
         "rewrite_incomplete"},
        {"only blanks and line breaks", {EngineBackendRoutes::rewriteChunk(" \n\t "), finishStop}, "rewrite_incomplete"},
        {"[DONE] before any finish", {EngineBackendRoutes::rewriteChunk("Hello"), "data: [DONE]\n\n"},
         "rewrite_incomplete"},
        {"no finishing entry", {EngineBackendRoutes::rewriteChunk("Hello")}, "rewrite_incomplete"},
        {"an error member", {EngineBackendRoutes::rewriteChunk("Hel"), "data: {\"error\":{\"message\":\"x\"}}\n\n", finishStop},
         "rewrite_stream_error"},
        {"a null error member still fails", {"data: {\"error\":null}\n\n", finishStop}, "rewrite_stream_error"},
        {"finish in the same entry as the last piece",
         {EngineBackendRoutes::rewriteChunk("Hi"), EngineBackendRoutes::rewriteChunk(" there", QStringLiteral("stop"))},
         "ok:Hi there"},
        {"lines without the blank, comments and junk are skipped",
         {"data:{\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}\n\n", ": ping\n", "data: {oops\n",
          "data: {\"choices\":\"nope\"}\n\n", "data: {\"choices\":[7,{\"delta\":{\"content\":5}}]}\n\n",
          EngineBackendRoutes::rewriteChunk("kept"), finishStop},
         "ok:kept"},
        {"[DONE] is skipped, then the finish counts", {EngineBackendRoutes::rewriteChunk("A"), "data: [DONE]\n\n", finishStop},
         "ok:A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.answerRewrite({eventStream(c.stream)});
        EXPECT_EQ(resultOf(rewrite()), c.outcome);
    }
}

// A result of exactly the cap passes, even when split in two pieces.
TEST_F(StreamedRequestsTest, RewriteTextIsCappedRelativeToItsInput)
{
    const QString input = QStringLiteral("short input");
    const qsizetype cap = ServerClient::maxRewriteLength(input.size());
    const QString fits(cap, QLatin1Char('a'));

    backend.answerRewrite({EngineBackendRoutes::rewriteStream({fits.left(cap / 2), fits.mid(cap / 2)})});
    EXPECT_EQ(resultOf(rewrite(input)), "ok:" + fits);

    // Many ordinary lines that add up past the cap.
    QStringList pieces;
    // Adds (cap / 1000 + 1) pieces of 1000, which always totals more than the cap. For example, a
    // cap of 2500 gives 3000 characters.
    for (qsizetype sent = 0; sent <= cap; sent += 1000)
        pieces.append(QString(1000, QLatin1Char('b')));
    backend.answerRewrite({EngineBackendRoutes::rewriteStream(pieces)});
    EXPECT_EQ(resultOf(rewrite(input)), "rewrite_incomplete");
}

// Tidy succeeds only when the answer echoes its mode as exactly "tidy", compared with case.
// Otherwise it fails as server_outdated. A dictation rewrite ignores the header.
TEST_F(StreamedRequestsTest, TidyNeedsTheServerToEchoItsMode)
{
    struct Case {
        const char* name;
        QByteArray mode;
        QString tidy, dictation;
    };
    for (const Case& c : {Case{"no header", {}, "server_outdated", "ok:Hello."},
                          Case{"another mode", "bilingual", "server_outdated", "ok:Hello."},
                          Case{"differs in case", "Tidy", "server_outdated", "ok:Hello."},
                          Case{"tidy", "tidy", "ok:Hello.", "ok:Hello."}}) {
        SCOPED_TRACE(c.name);
        backend.answerRewrite({EngineBackendRoutes::rewriteStream({"Hello."}, "stop", c.mode)});
        EXPECT_EQ(resultOf(runToEnd(client->tidy("hello", true, CancellationToken()))), c.tidy);
        EXPECT_EQ(resultOf(rewrite()), c.dictation);
    }

    backend.answerRewrite({EngineBackendRoutes::rewriteStream({"Hello."}, "stop", "tidy")});
    ASSERT_EQ(resultOf(runToEnd(client->tidy("helo wrld", false, CancellationToken()))), "ok:Hello.");
    const RecordedRequest request = *backend.lastRequest("api/rewrite");
    // The tidy body has no turn members, and with the flag false it asks for english output.
    EXPECT_EQ(request.json().object(), (QJsonObject{{"mode", "tidy"},
                                                    {"output_language", "english"},
                                                    {"text", "helo wrld"},
                                                    {"tier", "primary"},
                                                    {"final", true}}));
    EXPECT_FALSE(request.hasHeader("X-Dictation-ID"));
}

// Each failure takes exactly one request, with no retry. A 1 MiB error page still reduces to
// http_500.
TEST_F(StreamedRequestsTest, RewriteFailuresKeepTheServerCode)
{
    struct Case {
        const char* name;
        ScriptedResponse answer;
        QString outcome;
    };
    const QList<Case> cases{
        {"quota", EngineBackendRoutes::failure(429, "quota_exceeded"), "quota_exceeded"},
        {"quota sent as a stream", ScriptedResponse::text(429, R"({"error":{"code":"quota_exceeded"}})", "text/event-stream"),
         "quota_exceeded"},
        {"rate limited", ScriptedResponse::text(429, ""), "rate_limited"},
        {"unsafe tidy", EngineBackendRoutes::failure(422, "tidy_unsafe"), "tidy_unsafe"},
        {"HTML 503", EngineBackendRoutes::htmlFailure(503), "http_503"},
        {"a huge error page", ScriptedResponse::text(500, QByteArray(1 << 20, 'x')), "http_500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.answerRewrite({c.answer});
        const int before = int(backend.requests("api/rewrite").size());
        EXPECT_EQ(resultOf(rewrite()), c.outcome);
        EXPECT_EQ(backend.requests("api/rewrite").size(), before + 1);
    }
}

TEST_F(StreamedRequestsTest, RewriteRetriesARejectedTokenOnce)
{
    backend.acceptTokens({"tok-second"});
    EXPECT_EQ(resultOf(rewrite()), "ok:Hello.");
    const QList<RecordedRequest> requests = backend.requests("api/rewrite");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-second");
    // The retry resends an identical body with only the token changed.
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_EQ(account->invalidated(), QStringList{"tok-first"});

    resetClient();
    backend.acceptTokens({"tok-never"});
    // tidy follows the same single retry path, so two refusals take the count from 2 to 4.
    EXPECT_EQ(resultOf(runToEnd(client->tidy("x", false, CancellationToken()))), "not_signed_in");
    EXPECT_EQ(backend.requests("api/rewrite").size(), 4);
}

// The clock is read on accepting the answer and for "a" and "b". The empty piece and the bare stop
// entry read nothing, so there are 3 reads in all.
TEST_F(StreamedRequestsTest, RewriteMarksProgressOnTheHeadAndEveryPiece)
{
    CountingClock clock;
    const auto progress = std::make_shared<RewriteProgress>(clock, false);
    backend.answerRewrite({eventStream({EngineBackendRoutes::rewriteChunk("a"), EngineBackendRoutes::rewriteChunk(""),
                                        EngineBackendRoutes::rewriteChunk("b"),
                                        EngineBackendRoutes::rewriteChunk(QString(), QStringLiteral("stop"))})});
    EXPECT_EQ(resultOf(rewrite("ab", noContext.withProgress(progress))), "ok:ab");
    EXPECT_EQ(clock.reads, 3) << "once when the answer was accepted, once per piece with text";
    EXPECT_TRUE(progress->lastToken());

    // A refused answer shows no progress.
    CountingClock refusedClock;
    const auto refused = std::make_shared<RewriteProgress>(refusedClock);
    // The 503 carries the code "busy", which becomes the failure. No answer was accepted, so no
    // progress is marked.
    backend.answerRewrite({EngineBackendRoutes::failure(503, "busy")});
    EXPECT_EQ(resultOf(rewrite("ab", noContext.withProgress(refused))), "busy");
    EXPECT_FALSE(refused->lastToken());
}

// Through the EngineBackend interface, usage and edit reports swallow their failures, but adding
// vocabulary passes "vocab_full" back. Each route gets exactly one request, with no retry.
TEST_F(StreamedRequestsTest, EngineReportsIgnoreFailuresButVocabularyDoesNot)
{
    backend.answerUsage({EngineBackendRoutes::htmlFailure(503)});
    backend.answerHistory({ScriptedResponse::dropConnection()});
    backend.answerVocabulary({EngineBackendRoutes::failure(400, "vocab_full")});
    EngineBackend& engineSide = *client;
    EXPECT_TRUE(runToEnd(engineSide.reportUsage(1.0, 1)).succeeded());
    EXPECT_TRUE(runToEnd(engineSide.reportEdit("T", "edited")).succeeded());
    EXPECT_EQ(runToEnd(engineSide.addVocabulary({"Pelmor"})).failure, "vocab_full");
    EXPECT_EQ(engineSide.baseURL(), backend.baseURL());
    EXPECT_EQ(backend.requests("api/usage").size(), 1);
    EXPECT_EQ(backend.requests("api/vocab").size(), 1);
}
