/*
 * Tests the logging helpers: how an event name and its fields become one line, how URLs are cut
 * down before they are logged, which subsystem identifier is used, level filtering through a sink
 * the test installs, the journal fields and priorities, and how network failures map to fixed
 * reason codes. Log's minimum level and the installed sink are set through static calls and shared
 * across tests, so the level test sets the minimum itself before writing anything.
 */
#include "Platform/Log.h"
#include "Platform/NetworkError.h"
#include "Platform/fake/TestLogSink.h"
#include "Platform/linux/JournalLogSink.h"
#include "support/TestEnvironment.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <cmath>

TEST(Log, LineFormat)
{
    // Each case pairs the expected text with the line formatLine actually produced, so a failing
    // case prints both side by side.
    struct Case {
        QString expected;
        QString line;
    };
    // Traced from the cases: the event name comes first, then each field as key=value, all joined
    // by single spaces; booleans print as true or false, integers unchanged, and an empty name
    // yields only the fields. Here doubles under the _ms keys keep one decimal, so 150.06 becomes
    // 150.1 and 999.96 becomes 1000.0, while audio_s and seconds keep three, so 1.25 prints as
    // 1.250. NaN prints as nan. In the last case the newline is dropped outright, not replaced, so
    // the rest of the value joins the text before it.
    const Case cases[] = {
        {QStringLiteral("tap_reenabled"), Log::formatLine(QStringLiteral("tap_reenabled"), {})},
        {QStringLiteral("recovery_delivered held=true"), Log::formatLine(QStringLiteral("recovery_delivered"), {{"held", true}})},
        {QStringLiteral("x held=false"), Log::formatLine(QStringLiteral("x"), {{"held", false}})},
        {QStringLiteral("mic_failed code=timeout audio_bytes=48000"),
         Log::formatLine(QStringLiteral("mic_failed"), {{"code", "timeout"}, {"audio_bytes", qint64(48000)}})},
        {QStringLiteral("delivery_check_ms=150.1"), Log::formatLine(QString(), {{"delivery_check_ms", 150.06}})},
        {QStringLiteral("a_ms=0.0 b_ms=-2.5 c_ms=1000.0"),
         Log::formatLine(QString(), {{"a_ms", 0.04}, {"b_ms", -2.46}, {"c_ms", 999.96}})},
        {QStringLiteral("local_dictation_no_speech backend=whisper audio_s=1.250"),
         Log::formatLine(QStringLiteral("local_dictation_no_speech"), {{"backend", "whisper"}, {"audio_s", 1.25}})},
        {QStringLiteral("dictation_cap_reached seconds=600.000"),
         Log::formatLine(QStringLiteral("dictation_cap_reached"), {{"seconds", 600.0}})},
        {QStringLiteral("hotkey_failed status=-9878"), Log::formatLine(QStringLiteral("hotkey_failed"), {{"status", -9878}})},
        {QStringLiteral("x elapsed_ms=nan"), Log::formatLine(QStringLiteral("x"), {{"elapsed_ms", std::nan("")}})},
        // A value from outside cannot start a forged line.
        {QStringLiteral("stt_error message=badinjected_event key=1"),
         Log::formatLine(QStringLiteral("stt_error"), {{"message", QStringLiteral("bad\ninjected_event key=1")}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.line, c.expected);
}

TEST(Log, SafeUrlDropsCredentialsQueryAndFragment)
{
    // Scheme, host, port and path survive; credentials, query and fragment go, as the second URL
    // shows by keeping port 8443 while losing user:pw and token.
    EXPECT_EQ(Log::safeUrl(QUrl(QStringLiteral("pelmorvoice://auth/callback?code=SECRET&state=s#frag"))),
              QStringLiteral("pelmorvoice://auth/callback"));
    EXPECT_EQ(Log::safeUrl(QUrl(QStringLiteral("https://user:pw@api.example.test:8443/v1/api/usage?token=t"))),
              QStringLiteral("https://api.example.test:8443/v1/api/usage"));
}

TEST(Log, SubsystemFallsBackToTheFixedIdentifier)
{
    // An empty identifier falls back to the fixed one, while a non-empty one is returned exactly
    // as given.
    EXPECT_EQ(Log::subsystemFor(QString()), QStringLiteral("ca.pelmorable.pelmor-voice"));
    EXPECT_EQ(Log::subsystemFor(QStringLiteral("ca.pelmorable.pelmor-voice.dev")),
              QStringLiteral("ca.pelmorable.pelmor-voice.dev"));
    // This test process registers no identifier.
    EXPECT_EQ(Log::subsystem(), QStringLiteral("ca.pelmorable.pelmor-voice"));
}

TEST(Log, LevelsBelowTheMinimumAreNotWritten)
{
    // install returns an owning handle; while it lives the sink collects lines, and resetting it
    // takes the sink away again.
    auto sink = TestLogSink::install();
    Logger logger(QStringLiteral("stt"));
    // Trace: with the minimum at Default, info is filtered out and error is written; once the
    // minimum drops to Info the second info is written, so the sink holds stt_failed then
    // stt_ready, which also shows Default ranks above Info.
    Log::setMinimumLevel(LogLevel::Default);
    logger.info(QStringLiteral("stt_ready"));
    logger.error(QStringLiteral("stt_failed"));
    Log::setMinimumLevel(LogLevel::Info);
    logger.info(QStringLiteral("stt_ready"));
    // Lines are looked up by the logger's category, stt here.
    EXPECT_EQ(sink->lines(QStringLiteral("stt")), (QStringList{QStringLiteral("stt_failed"), QStringLiteral("stt_ready")}));
    sink.reset();
    // Logging with no test sink installed must still return normally; the line reaches nothing the
    // test can see.
    logger.info(QStringLiteral("after_uninstall"));
}

TEST(JournalLogSink, FieldsCarrySubsystemCategoryAndPriority)
{
    const LogRecord record{QStringLiteral("ca.pelmorable.pelmor-voice"), QStringLiteral("paste"), LogLevel::Error,
                           QStringLiteral("paste_failed_after_check")};
    // fieldsFor turns a record into KEY=value entries: the message, a numeric priority, and the
    // subsystem and category under PV_ prefixed keys.
    const QByteArrayList fields = JournalLogSink::fieldsFor(record);
    EXPECT_TRUE(fields.contains("MESSAGE=paste_failed_after_check"));
    EXPECT_TRUE(fields.contains("PRIORITY=3"));
    EXPECT_TRUE(fields.contains("PV_SUBSYSTEM=ca.pelmorable.pelmor-voice"));
    EXPECT_TRUE(fields.contains("PV_CATEGORY=paste"));
    // Error maps to 3, Default to 5 and Info to 6, so a lower priority number means a more severe
    // level.
    EXPECT_EQ(JournalLogSink::priorityFor(LogLevel::Default), 5);
    EXPECT_EQ(JournalLogSink::priorityFor(LogLevel::Info), 6);
    // A real write with no journal to take it must return without failing the test.
    JournalLogSink().write(record); // must not fail without a journal
}

TEST(NetworkError, ReasonsAreStable)
{
    // Each reply error is pinned to a fixed negative reason and UnknownNetworkError gives -1; the
    // socket errors map to the same reasons as their reply counterparts.
    EXPECT_EQ(NetworkError::reasonFor(QNetworkReply::TimeoutError), -1001);
    EXPECT_EQ(NetworkError::reasonFor(QNetworkReply::HostNotFoundError), -1003);
    EXPECT_EQ(NetworkError::reasonFor(QNetworkReply::ConnectionRefusedError), -1004);
    EXPECT_EQ(NetworkError::reasonFor(QNetworkReply::RemoteHostClosedError), -1005);
    EXPECT_EQ(NetworkError::reasonFor(QNetworkReply::TemporaryNetworkFailureError), -1009);
    EXPECT_EQ(NetworkError::reasonFor(QNetworkReply::OperationCanceledError), -999);
    EXPECT_EQ(NetworkError::reasonFor(QNetworkReply::SslHandshakeFailedError), -1200);
    EXPECT_EQ(NetworkError::reasonFor(QNetworkReply::UnknownNetworkError), -1);
    EXPECT_EQ(NetworkError::reasonFor(QAbstractSocket::RemoteHostClosedError), -1005);
    EXPECT_EQ(NetworkError::reasonFor(QAbstractSocket::SocketTimeoutError), -1001);
}

TEST(NetworkError, RefusedLoopbackConnectionMapsToCannotConnect)
{
    // Find a port nobody listens on by opening and closing a server.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Listening without a port lets the system pick a free one, which serverPort reports; it is
    // read before close so the number survives.
    const quint16 port = probe.serverPort();
    probe.close();

    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
    // waitUntil returns false if the reply never finishes within its limit, and the ASSERT then
    // stops the test before reading an unfinished reply.
    ASSERT_TRUE(TestEnvironment::waitUntil([reply] { return reply->isFinished(); }));
    // A refused loopback connection must come out as CannotConnectToHost rather than a generic
    // failure.
    EXPECT_EQ(NetworkError::fromReply(*reply).reason(), NetworkError::CannotConnectToHost);
    reply->deleteLater();
}
