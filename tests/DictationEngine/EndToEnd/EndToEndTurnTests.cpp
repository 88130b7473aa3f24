// A whole cloud turn through the real engine, pipeline, speech connection and backend
// client against the loopback backend: spoken audio in, the rewritten text pasted.
#include "DictationEngine/EndToEnd/EndToEndRig.h"

#include "DictationEngine/DictationRecoveryStore.h"
#include "LocalMeetingEngine/support/QStringPrinter.h"
#include "Platform/fake/TestLogSink.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Transport = EndToEndRig::Transport;

const char* nameOf(Transport transport)
{
    switch (transport) {
    case Transport::direct:
        return "direct";
    case Transport::relay:
        return "relay";
    case Transport::bounded:
        return "bounded";
    }
    return "";
}

qsizetype totalSize(const QList<QByteArray>& pieces)
{
    qsizetype total = 0;
    for (const QByteArray& piece : pieces)
        total += piece.size();
    return total;
}

} // namespace

TEST(EndToEndTurn, ASpokenTurnIsTranscribedRewrittenAndPastedOverEveryTransport)
{
    // The fixture is cut into 15 chunks for 1.5 s of audio, so each chunk carries 100 ms of sound.
    const QList<QByteArray> chunks = EndToEndRig::fixtureChunks();
    ASSERT_EQ(chunks.size(), 15) << "the fixture holds 1.5 s of 24 kHz mono audio";
    // Counted once, before the loop, because every transport speaks the same fixture; each pass
    // compares what the speech service received with this total.
    const qsizetype spokenBytes = totalSize(chunks);

    // Each pass builds its own scheduler, log sink and rig, so no connection, timer or log line
    // carries over from one transport to the next.
    for (Transport transport : { Transport::direct, Transport::relay, Transport::bounded }) {
        SCOPED_TRACE(nameOf(transport));
        const auto log = TestLogSink::install();
        FakeScheduler scheduler;
        EndToEndRig rig(scheduler, &scheduler, transport);
        // The first list is the recognised pieces and the second the rewrite's pieces: "hello" and
        // " there" make the "hello there" sent for rewriting, while "Hello" and " there." make the
        // pasted "Hello there.".
        rig.script({ QStringLiteral("hello"), QStringLiteral(" there") },
                   { QStringLiteral("Hello"), QStringLiteral(" there.") });
        ASSERT_TRUE(rig.start());

        // The turn id from the press is kept because every delivery record, upload header and
        // rewrite body below is checked against it.
        const std::optional<QString> id = rig.press();
        ASSERT_TRUE(id);
        rig.speak();
        rig.release();
        // If the paste never comes, the whole log is printed with the failure to show how far the
        // turn got.
        ASSERT_TRUE(rig.settle([&] { return !rig.paster->inserts().isEmpty(); }))
            << log->lines().join(QLatin1Char('\n')).toStdString();

        // The rewrite of the recognised text, pasted into the field captured at the press.
        ASSERT_EQ(rig.paster->inserts().size(), 1);
        EXPECT_EQ(rig.paster->inserts()[0].text, QStringLiteral("Hello there."));
        EXPECT_EQ(rig.paster->inserts()[0].target,
                  (EnginePaster::Target { EndToEndRig::targetApplication(), EndToEndRig::targetField() }));
        ASSERT_EQ(rig.deliveries.size(), 1);
        // Copied so that its own `at` can be put into the expected records; the time is the one
        // field not fixed by the script, and it is checked on its own next.
        const DeliveryRecord sent = rig.deliveries[0];
        EXPECT_EQ(sent, DeliveryRecord(*id, QStringLiteral("Hello there."), DictationMode::bilingual,
                                       QStringLiteral("Text Editor"), QStringLiteral("org.gnome.TextEditor"), sent.at,
                                       DeliveryOutcome::unconfirmed));
        // The delivery is stamped from the fake scheduler's clock, so in virtual time it equals
        // the clock's reading once the turn has settled.
        EXPECT_EQ(sent.at, scheduler.clock().now());

        // The field shows the text: the same delivery, now confirmed.
        ASSERT_TRUE(rig.paster->settle(0, EnginePaster::Check::confirmed));
        // The result is not asserted here; the size check that follows reports the count if the
        // second record never came.
        rig.settle([&] { return rig.deliveries.size() == 2; });
        ASSERT_EQ(rig.deliveries.size(), 2);
        // The confirmation repeats the first record with the same `at`, changing only the outcome
        // from unconfirmed to pasted.
        EXPECT_EQ(rig.deliveries[1], DeliveryRecord(*id, QStringLiteral("Hello there."), DictationMode::bilingual,
                                                    QStringLiteral("Text Editor"),
                                                    QStringLiteral("org.gnome.TextEditor"), sent.at,
                                                    DeliveryOutcome::pasted));
        EXPECT_EQ(rig.engine->lastResult(), QStringLiteral("Hello there."));

        // Every spoken byte reached the speech service.
        if (transport == Transport::bounded) {
            // The bounded transport sends the recording as a single upload rather than through a
            // speech session, so its check is the upload and its turn header.
            const QList<RecordedRequest> uploads = rig.backend.requests(QStringLiteral("api/stt/transcribe"));
            ASSERT_EQ(uploads.size(), 1);
            EXPECT_EQ(uploads[0].header("X-Dictation-ID"), id->toUtf8());
        } else {
            ASSERT_GE(rig.speech.sessions().size(), 1);
            // Comparing byte totals catches lost or doubled chunks on the direct and relay paths,
            // whatever the chunk boundaries the session saw.
            EXPECT_EQ(totalSize(RealtimeSTTService::appendedAudio(*rig.speech.session(0))), spokenBytes);
            EXPECT_TRUE(rig.speech.problems().isEmpty()) << rig.speech.problems().join(QLatin1Char('\n')).toStdString();
        }

        // The rewrites were made for this turn; the last one is of the final text (a
        // live text may have been speculated before it, depending on how the pieces came).
        const QList<RecordedRequest> rewrites = rig.backend.requests(QStringLiteral("api/rewrite"));
        // At least one: the final rewrite is always expected, and a speculative one may come
        // before it.
        ASSERT_GE(rewrites.size(), 1);
        for (const RecordedRequest& rewrite : rewrites) {
            EXPECT_EQ(rewrite.header("X-Dictation-ID"), id->toUtf8());
            EXPECT_EQ(rewrite.header("X-Dictation-App"), QByteArray("org.gnome.TextEditor"));
            // In this turn nothing fails, so every rewrite attempt is on the primary tier.
            EXPECT_TRUE(rewrite.header("X-Rewrite-Attempt").endsWith(":primary"));
            EXPECT_EQ(rewrite.json().object().value(QStringLiteral("turn_id")).toString(), *id);
        }
        EXPECT_EQ(rewrites.last().json().object().value(QStringLiteral("text")).toString(), QStringLiteral("hello there"));

        EXPECT_TRUE(log->contains(QStringLiteral("rewrite_adopt job="), QStringLiteral("rewrite")));
        EXPECT_TRUE(log->contains(QStringLiteral("result mode=bilingual"), QStringLiteral("engine")));
        ASSERT_EQ(rig.releaseToReadyMs.size(), 1);
        EXPECT_GE(rig.releaseToReadyMs[0], 0);
    }
}

// After the same one-piece turn, a relay session is expected to close once the result is in, while
// a direct session must still be open 200 later.
TEST(EndToEndTurn, ARelayConnectionServesOneTurnWhileADirectOneStaysOpen)
{
    for (Transport transport : { Transport::direct, Transport::relay }) {
        SCOPED_TRACE(nameOf(transport));
        FakeScheduler scheduler;
        EndToEndRig rig(scheduler, &scheduler, transport);
        rig.script({ QStringLiteral("one more") }, { QStringLiteral("One more.") });
        ASSERT_TRUE(rig.start());
        ASSERT_TRUE(rig.press());
        rig.speak();
        rig.release();
        ASSERT_TRUE(rig.settle([&] { return !rig.paster->inserts().isEmpty(); }));
        ASSERT_TRUE(rig.speech.session(0));
        if (transport == Transport::relay) {
            EXPECT_TRUE(rig.speech.session(0)->waitForDisconnected()) << "closed after the turn's result";
        } else {
            // A condition that never holds makes settle run its full 200, giving a direct
            // connection the time to close if it were going to.
            rig.settle([] { return false; }, 200);
            EXPECT_TRUE(rig.speech.session(0)->isConnected());
        }
    }
}

TEST(EndToEndTurn, AFailedRewriteFallsBackAndAFailedFallbackDeliversTheTranscript)
{
    // fallbackAnswers chooses whether the fallback tier answers; pasted is the text expected in
    // the field and fallbacks the count expected in the engine's result line.
    struct Case {
        const char* name;
        bool fallbackAnswers;
        QString pasted;
        const char* fallbacks;
    };
    const Case cases[] = {
        { "the primary tier fails", true, QStringLiteral("Hello there."), "fallbacks=1" },
        // The rewrite fell back, then its chunk was delivered raw.
        { "both tiers fail", false, QStringLiteral("hello there"), "fallbacks=2" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto log = TestLogSink::install();
        FakeScheduler scheduler;
        EndToEndRig rig(scheduler, &scheduler, Transport::direct);
        // One piece: a speculation, if any, is of the final text and is adopted.
        rig.script({ QStringLiteral("hello there") }, {});
        const bool fallbackAnswers = test.fallbackAnswers;
        // The flag is copied into the handler; the primary tier always gets a 502, and the
        // fallback tier streams "Hello there." only in the first case.
        rig.backend.answerRewrite([fallbackAnswers](const RecordedRequest& request) {
            if (fallbackAnswers && request.header("X-Rewrite-Attempt").endsWith(":fallback"))
                return EngineBackendRoutes::rewriteStream({ QStringLiteral("Hello there.") });
            return EngineBackendRoutes::failure(502, QStringLiteral("upstream_unavailable"));
        });
        ASSERT_TRUE(rig.start());
        ASSERT_TRUE(rig.press());
        rig.speak();
        rig.release();
        ASSERT_TRUE(rig.settle([&] { return !rig.paster->inserts().isEmpty(); }));

        // In the second case both tiers failed, so the raw transcript "hello there" is pasted
        // unchanged.
        EXPECT_EQ(rig.paster->inserts()[0].text, test.pasted);
        QStringList tiers;
        for (const RecordedRequest& request : rig.backend.requests(QStringLiteral("api/rewrite")))
            tiers.append(QString::fromUtf8(request.header("X-Rewrite-Attempt")).section(QLatin1Char(':'), -1));
        // In both cases exactly one primary attempt is followed by exactly one fallback attempt; a
        // failed fallback is not retried.
        EXPECT_EQ(tiers, (QStringList { QStringLiteral("primary"), QStringLiteral("fallback") }));
        const QStringList results = log->lines(QStringLiteral("engine")).filter(QStringLiteral("result mode="));
        ASSERT_EQ(results.size(), 1);
        EXPECT_TRUE(results[0].contains(QString::fromUtf8(test.fallbacks))) << results[0].toStdString();
        EXPECT_TRUE(log->contains(QStringLiteral("rewrite_fallback job="), QStringLiteral("rewrite")));
    }
}

TEST(EndToEndTurn, ATurnWithoutSpeechIsReportedAndNothingIsPasted)
{
    FakeScheduler scheduler;
    EndToEndRig rig(scheduler, &scheduler, Transport::direct);
    // A single empty piece is a turn with nothing recognised; the rewrite text is scripted but
    // must never be asked for.
    rig.script({ QString() }, { QStringLiteral("unused") });
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.press());
    rig.speak();
    rig.release();
    ASSERT_TRUE(rig.settle([&] { return !rig.failures.isEmpty(); }));
    EXPECT_EQ(rig.failures, QStringList { QStringLiteral("no_speech") });
    // Extra time lets a late paste or delivery show up before the checks that nothing happened.
    rig.settle([] { return false; }, 100);
    EXPECT_TRUE(rig.paster->inserts().isEmpty());
    EXPECT_TRUE(rig.deliveries.isEmpty());
    // No text means no rewrite request at all.
    EXPECT_TRUE(rig.backend.requests(QStringLiteral("api/rewrite")).isEmpty());
}

TEST(EndToEndTurn, ASlowDiskNeitherDelaysThePressNorLosesOrReordersAudio)
{
    // A pressToListeningMs of -1 marks a run whose press failed, so the ASSERT_GE checks later
    // fail for it.
    struct Run {
        double pressToListeningMs = -1.0;
        QByteArray saved;
        QString pasted;
    };
    // inMemory uses the rig's own recovery store; the two disk kinds use separate folders so their
    // files never mix.
    enum class Store { inMemory, fastDisk, slowDisk };
    QTemporaryDir folder;
    const auto runTurn = [&](Store kind) {
        Run run;
        FakeScheduler scheduler;
        std::shared_ptr<DictationRecoveryStore> disk;
        if (kind != Store::inMemory) {
            disk = std::make_shared<DictationRecoveryStore>(
                folder.filePath(kind == Store::slowDisk ? QStringLiteral("slow") : QStringLiteral("fast")),
                scheduler.clock());
            // Every fsync as slow as a busy network file system.
            disk->setSyncDelay(std::chrono::milliseconds(kind == Store::slowDisk ? 100 : 0));
        }
        EndToEndRig rig(scheduler, &scheduler, Transport::direct, disk);
        rig.script({ QStringLiteral("hello"), QStringLiteral(" there") },
                   { QStringLiteral("Hello"), QStringLiteral(" there.") });
        EXPECT_TRUE(rig.start());
        const std::optional<QString> id = rig.press();
        EXPECT_TRUE(id);
        if (!id)
            return run;
        run.pressToListeningMs = rig.pressToListeningMs;
        rig.speak();
        rig.release();
        // Read before the delivery can remove the entry: the main thread waits here, so
        // nothing else is queued for the disk after the release's own work.
        EXPECT_TRUE(rig.paster->inserts().isEmpty());
        // The audio is read from whichever store the turn wrote to: the disk store when one was
        // given, otherwise the rig's in-memory one.
        RecoveryStore& store = disk ? static_cast<RecoveryStore&>(*disk) : *rig.recovery;
        // A missing entry becomes an empty array, which the check that memory.saved is not empty
        // turns into a failure for the baseline.
        run.saved = store.readAudio(*id).value_or(QByteArray());
        EXPECT_TRUE(rig.settle([&] { return !rig.paster->inserts().isEmpty(); }));
        if (!rig.paster->inserts().isEmpty())
            run.pasted = rig.paster->inserts()[0].text;
        return run;
    };

    const Run memory = runTurn(Store::inMemory);
    const Run fast = runTurn(Store::fastDisk);
    const Run slow = runTurn(Store::slowDisk);

    ASSERT_GE(slow.pressToListeningMs, 0.0) << "the press shows listening at once";
    ASSERT_GE(fast.pressToListeningMs, 0.0);
    // A fsync of the record alone would take 100 ms.
    EXPECT_LT(slow.pressToListeningMs, fast.pressToListeningMs + 25.0);
    EXPECT_LT(slow.pressToListeningMs, 50.0);

    ASSERT_FALSE(memory.saved.isEmpty());
    // Matching bytes on all three stores show that the slow sync neither dropped nor reordered any
    // chunk.
    EXPECT_EQ(fast.saved, memory.saved);
    EXPECT_EQ(slow.saved, memory.saved);
    EXPECT_EQ(slow.pasted, QStringLiteral("Hello there."));
    EXPECT_EQ(slow.pasted, memory.pasted);
}
