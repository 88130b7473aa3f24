// One backend transfer: head, lines and body as they arrive, and how it can end.
#include "TaskRunner.h"

#include "DictationEngine/BackendReply.h"
#include "support/LoopbackServer.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace {

// Reads every line of `reply` after its head; lines joined by "|".
QCoro::Task<QString> allLines(std::shared_ptr<BackendReply> reply, qsizetype maxBytes)
{
    // Waits for the status and headers before any line is read.
    co_await reply->waitForHead();
    QStringList lines;
    // readLine yields an empty optional at the end of the body; a line longer than maxBytes fails
    // the task with the given code.
    while (const auto line = co_await reply->readLine(maxBytes, QStringLiteral("line_too_long")))
        lines.append(QString::fromUtf8(*line));
    co_return lines.join(QLatin1Char('|'));
}

class BackendReplyTest : public ::testing::Test {
protected:
    // A positive transferTimeoutMs sets the request's transfer timeout; 0 leaves it unset.
    std::shared_ptr<BackendReply> get(const QString& path, int transferTimeoutMs = 0)
    {
        QNetworkRequest request(server.url(path));
        if (transferTimeoutMs > 0)
            request.setTransferTimeout(transferTimeoutMs);
        // Sends a GET with no body and a fresh cancellation token.
        return std::make_shared<BackendReply>(network, request, "GET", std::nullopt, CancellationToken());
    }

    LoopbackServer server;
    QNetworkAccessManager network;
};

} // namespace

TEST_F(BackendReplyTest, LinesSplitOnLineBreaksWhereverTheChunksFall)
{
    server.respond("GET", "/lines", ScriptedResponse::chunked({{"one\r\ntw"}, {"o\n\nthr", 20}, {"ee", 20}}));
    const auto outcome = runToEnd(allLines(get("/lines"), 100));
    // CRLF and LF both end a line, a line split across chunks is joined back together, and "\n\n"
    // yields an empty line.
    EXPECT_EQ(outcome.value, QStringLiteral("one|two||three")) << "a last line without a break still counts";
}

TEST_F(BackendReplyTest, LineLimitHolds)
{
    server.respond("GET", "/long", ScriptedResponse::chunked({{QByteArray(10, 'a') + "\n"}, {QByteArray(11, 'b')}}));
    // Ten bytes is the most allowed, so the 11-byte last line fails even without a line break.
    EXPECT_EQ(runToEnd(allLines(get("/long"), 10)).failure, "line_too_long");
    server.respond("GET", "/exact", ScriptedResponse::text(200, QByteArray(10, 'a') + "\n" + QByteArray(10, 'b')));
    // Lines of exactly ten bytes pass, so the line break is not counted against the limit.
    EXPECT_EQ(runToEnd(allLines(get("/exact"), 10)).value, QString(10, 'a') + "|" + QString(10, 'b'));
}

TEST_F(BackendReplyTest, BodyLimitTruncatesAndStops)
{
    server.respond("GET", "/body", ScriptedResponse::text(200, QByteArray(5000, 'z')));
    const auto read = [&](qsizetype limit) {
        return runToEnd([](std::shared_ptr<BackendReply> reply, qsizetype limit) -> QCoro::Task<BackendReply::Body> {
            co_await reply->waitForHead();
            co_return co_await reply->readBody(limit);
        }(get("/body"), limit));
    };
    const auto whole = read(5000);
    ASSERT_TRUE(whole.succeeded());
    // A limit equal to the body length does not count as truncation.
    EXPECT_FALSE(whole.value->truncated);
    EXPECT_EQ(whole.value->bytes.size(), 5000);

    const auto cut = read(4999);
    ASSERT_TRUE(cut.succeeded());
    EXPECT_TRUE(cut.value->truncated);
    // One byte under the body length keeps the first 4,999 bytes and sets truncated.
    EXPECT_EQ(cut.value->bytes, QByteArray(4999, 'z'));
}

TEST_F(BackendReplyTest, SilentServerTimesOut)
{
    server.respond("GET", "/silent", ScriptedResponse::text(200, "late").delayedBy(3000));
    // The 200 ms transfer timeout fires long before the reply, which is delayed by 3 s.
    EXPECT_EQ(runToEnd(allLines(get("/silent", 200), 100)).failure, "network_-1001");
}

TEST_F(BackendReplyTest, StatusAndHeadersOfTheAnswer)
{
    server.respond("GET", "/teapot", ScriptedResponse::text(418, "short and stout").withHeader("X-Rewrite-Mode", "tidy"));
    const auto reply = get("/teapot");
    ASSERT_TRUE(runToEnd(reply->waitForHead()).succeeded());
    EXPECT_EQ(reply->status(), 418);
    // A non-2xx status is not success, yet the head still resolves.
    EXPECT_FALSE(reply->isSuccess());
    // Header names match regardless of case.
    EXPECT_TRUE(reply->hasHeader("x-rewrite-mode"));
    EXPECT_EQ(reply->header("X-Rewrite-Mode"), "tidy");
    EXPECT_FALSE(reply->hasHeader("X-Missing"));
}
