/*
 * Tests how engine output becomes what the user sees and what gets counted. Free functions turn
 * engine errors and notices into localized text and HUD actions, and `hudStateForEngineState`
 * picks the HUD's next state from the engine state and the HUD's current one. The `Events` fixture
 * connects an `EngineEventHandler` to a fake scheduler, a HUD and a transcript store in a
 * temporary folder, and collects what the handler reports through its counter and error callbacks.
 * Saved records are confirmed through the `deliveryRecorded` signal, so the tests run the fake
 * scheduler until the expected number of saves has arrived.
 */
#include "Pelmor_Voice/DictationErrorMessage.h"
#include "Pelmor_Voice/EngineEventHandler.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/RecentTranscripts.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Platform/fake/FakeScheduler.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Builds a delivery record whose text is "text of " plus the id, stamped with the current UTC
// time; unless told otherwise its outcome is pasted.
DeliveryRecord delivery(const QString& id, DeliveryOutcome outcome = DeliveryOutcome::pasted)
{
    return DeliveryRecord(id, QStringLiteral("text of ") + id, DictationMode::bilingual, QStringLiteral("Editor"),
                          QStringLiteral("editor"), QDateTime::currentDateTimeUtc(), outcome);
}

// The declaration order matters: `recent` needs `folder`, and `handler` needs `scheduler`, `hud`
// and `recent`, so each is declared after what it uses.
struct Events {
    Events()
        : recent(folder.filePath(QStringLiteral("recent-transcripts.json")))
        , handler(scheduler, hud, recent, [this] { return localMode; })
    {
        // Each counted turn adds its latency (which may be absent) and its local flag, so the
        // tests can compare the two lists in order.
        handler.setDictationCounter([this](std::optional<double> latency, bool local) {
            counted.append(latency);
            countedLocal.append(local);
        });
        handler.setErrorRecorder([this](const std::optional<QString>& code, bool) { errors.append(code); });
    }

    // Runs the pending scheduler work on each poll until `saves` reaches `count`; returns false if
    // that takes longer than 5000 ms.
    bool waitForSaves(int count)
    {
        return TestEnvironment::waitUntil(
            [&] {
                scheduler.runPending();
                return saves >= count;
            },
            5000);
    }

    ShellTestSupport::LanguageScope language;
    QTemporaryDir folder;
    FakeScheduler scheduler;
    HUD hud { scheduler };
    RecentTranscripts recent;
    EngineEventHandler handler;
    bool localMode = false;
    QList<std::optional<double>> counted;
    QList<bool> countedLocal;
    QList<std::optional<QString>> errors;
    // Only counts saves if a test connects `deliveryRecorded` and increments it.
    int saves = 0;
};

} // namespace

// Maps each error to its text, HUD action and failed HUD state. A server code with no text of its
// own, including "Audio_Saved", which differs from a known code only in letter case, gets
// `error.couldNotFinish` filled in with the error's description, for example
// `server("Audio_Saved")`. The code match is therefore case-sensitive.
TEST(EngineFailureText, EveryErrorHasItsTextAndAction)
{
    ShellTestSupport::LanguageScope language;
    struct Case {
        EngineError error;
        QString key;
        std::optional<QString> argument;
        HUDAction action;
    };
    const Case cases[] = {
        { EngineError::network("timeout"), "error.connectionLost", std::nullopt, HUDAction::close },
        { EngineError::server("audio_saved"), "dictation.audioSaved", std::nullopt, HUDAction::retryTranscription },
        { EngineError::server("audio_partial_saved"), "dictation.partialSaved", std::nullopt,
          HUDAction::retryTranscription },
        { EngineError::server("interrupted_saved"), "dictation.interruptedSaved", std::nullopt,
          HUDAction::retryTranscription },
        { EngineError::server("local_empty_saved"), "dictation.localEmptySaved", std::nullopt,
          HUDAction::retryTranscription },
        { EngineError::server("local_storage_unavailable"), "dictation.storageUnavailable", std::nullopt,
          HUDAction::close },
        { EngineError::server("local_model_missing"), "dictation.localModelMissing", std::nullopt,
          HUDAction::openLocalModel },
        { EngineError::server("secure_field"), "error.password", std::nullopt, HUDAction::close },
        { EngineError::server("Audio_Saved"), "error.couldNotFinish", QStringLiteral("server(\"Audio_Saved\")"),
          HUDAction::close },
        { EngineError::server("rate_limited"), "error.couldNotFinish", QStringLiteral("server(\"rate_limited\")"),
          HUDAction::close },
        { EngineError::notSignedIn(), "error.couldNotFinish", QStringLiteral("notSignedIn"), HUDAction::close },
        { EngineError::microphoneDenied(), "error.micPermission", std::nullopt, HUDAction::microphoneSettings },
        { EngineError::accessibilityMissing(), "error.axPermission", std::nullopt, HUDAction::accessibilitySettings },
        { EngineError::inputMonitoringMissing(), "error.axPermission", std::nullopt,
          HUDAction::accessibilitySettings },
        { EngineError::noSpeech(), "error.noSpeech", std::nullopt, HUDAction::close },
        { EngineError::tooShort(), "error.tooShort", std::nullopt, HUDAction::close },
        { EngineError::quotaExceeded(), "error.quota", std::nullopt, HUDAction::close },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.description().toStdString());
        const QString expected = c.argument ? localized(c.key, *c.argument) : localized(c.key);
        EXPECT_NE(expected, c.key) << "the string table has a text";
        EXPECT_EQ(dictationErrorMessage(c.error), expected);
        EXPECT_EQ(hudAction(c.error), c.action);
        // A failed engine state becomes an error HUD showing exactly the same text and action as
        // the two functions above.
        EXPECT_EQ(hudStateForEngineState(EngineState::failed(c.error), HUDState::hidden()),
                  HUDState::error(expected, c.action));
    }
}

TEST(EngineNoticeText, EachNoticeSetsItsLine)
{
    ShellTestSupport::LanguageScope language;
    // `finishingSoon(30)` puts its seconds into the text, as checked below. `recoveryAvailable`
    // reuses the `dictation.audioSaved` text instead of having its own.
    const std::pair<DictationNotice, QString> cases[] = {
        { DictationNotice::finishingSoon(30), localized("dictation.finishingSoon", 30) },
        { DictationNotice::recordingLocally(), localized("dictation.recordingLocally") },
        { DictationNotice::retrying(), localized("dictation.retrying") },
        { DictationNotice::saveFailed(), localized("dictation.saveFailed") },
        { DictationNotice::recoveryAvailable(), localized("dictation.audioSaved") },
        { DictationNotice::recoveredHeld(), localized("dictation.recoveredHeld") },
    };
    for (const auto& [notice, text] : cases) {
        EXPECT_EQ(recordingNoticeText(notice), text);
        EXPECT_FALSE(text.startsWith(QStringLiteral("dictation."))) << "the string table has a text";
    }
    EXPECT_TRUE(localized("dictation.finishingSoon", 30).contains(QStringLiteral("30")));
    // No notice means no text, and giving the handler no notice clears the HUD's notice line.
    EXPECT_EQ(recordingNoticeText(std::nullopt), std::nullopt);

    Events events;
    events.handler.handleRecordingNotice(DictationNotice::retrying());
    EXPECT_EQ(events.hud.model().notice(), localized("dictation.retrying"));
    events.handler.handleRecordingNotice(std::nullopt);
    EXPECT_EQ(events.hud.model().notice(), std::nullopt);
}

TEST(EngineStateOnHUD, TurnStatesShowAndIdleKeepsTheHUDsOwnStates)
{
    ShellTestSupport::LanguageScope language;
    EXPECT_EQ(hudStateForEngineState(EngineState::preparing(DictationMode::english), HUDState::hidden()),
              HUDState::preparing("english", false));
    EXPECT_EQ(hudStateForEngineState(EngineState::listening(DictationMode::bilingual), HUDState::hidden()),
              HUDState::listening("bilingual", true));
    EXPECT_EQ(hudStateForEngineState(EngineState::processing(DictationMode::bilingual), HUDState::hidden()),
              HUDState::processing("bilingual"));
    EXPECT_EQ(hudStateForEngineState(EngineState::pasted("hi"), HUDState::hidden()), HUDState::done());
    EXPECT_EQ(hudStateForEngineState(EngineState::held("hi"), HUDState::hidden()), HUDState::pending());

    // `idle` and `connecting` leave these HUD-owned states alone; `idle` replaces the result of a
    // finished turn, like done, error or copied, with hidden.
    const HUDState kept[] = { HUDState::updated("2.0"), HUDState::tidying(), HUDState::tidied(),
                              HUDState::tidyUnchanged(), HUDState::tidyRestored(), HUDState::diagnosticsNotice() };
    for (const HUDState& current : kept) {
        EXPECT_EQ(hudStateForEngineState(EngineState::idle(), current), current);
        EXPECT_EQ(hudStateForEngineState(EngineState::connecting(), current), current);
    }
    const HUDState replaced[] = { HUDState::done(), HUDState::listening("bilingual", true), HUDState::pending(),
                                  HUDState::error("x", HUDAction::close), HUDState::copied() };
    for (const HUDState& current : replaced)
        EXPECT_EQ(hudStateForEngineState(EngineState::idle(), current), HUDState::hidden());
}

// The latency map holds 40 entries. The 41st insertion does not push out the oldest: it empties
// the whole map, the new entry included.
TEST(EngineEvents, LatencyMapEmptiesAtItsFortyFirstEntry)
{
    Events events;
    for (int index = 1; index <= 40; ++index)
        events.handler.handleDiagnostic(DiagnosticEvent("dictation_success", QString::number(index), 100.0, 10.0 * index));
    EXPECT_EQ(events.handler.lastTurnLatencyMS().size(), 40);
    events.handler.handleDiagnostic(DiagnosticEvent("dictation_success", "41", 100.0, 5.0));
    EXPECT_TRUE(events.handler.lastTurnLatencyMS().isEmpty()) << "the 41st entry empties it, itself included";

    // Without a turn id or a latency nothing is stored.
    events.handler.handleDiagnostic(DiagnosticEvent("dictation_success", std::nullopt, 100.0, 5.0));
    events.handler.handleDiagnostic(DiagnosticEvent("dictation_success", "x", 100.0, std::nullopt));
    EXPECT_TRUE(events.handler.lastTurnLatencyMS().isEmpty());
}

// After 200 turn ids, the 201st delivery empties the id set but is still counted (201 counts). Id
// "1" then counts again, which makes 202.
TEST(EngineEvents, CountedTurnsEmptyAtTheTwoHundredFirst)
{
    Events events;
    for (int index = 1; index <= 200; ++index)
        events.handler.handleDelivery(delivery(QString::number(index)));
    EXPECT_EQ(events.handler.recordedDictationTurnIDs().size(), 200);
    events.handler.handleDelivery(delivery("201"));
    EXPECT_TRUE(events.handler.recordedDictationTurnIDs().isEmpty());
    EXPECT_EQ(events.counted.size(), 201);
    // An old id counts again once the set was emptied.
    events.handler.handleDelivery(delivery("1"));
    EXPECT_EQ(events.counted.size(), 202);
}

TEST(EngineEvents, ADeliveryIsCountedOnceWithItsLatencyAndRecordedOnce)
{
    Events events;
    // Every delivery here must report that its record was saved; each report raises `saves` for
    // `waitForSaves`.
    QObject::connect(&events.handler, &EngineEventHandler::deliveryRecorded, [&](const QString&, bool saved) {
        EXPECT_TRUE(saved);
        ++events.saves;
    });
    // A latency of 420 ms is recorded for t1 before t1 is delivered.
    events.handler.handleDiagnostic(DiagnosticEvent("dictation_success", "t1", 900.0, 420.0));

    EXPECT_TRUE(events.handler.handleDelivery(delivery("t1")));
    // A second delivery of t1, this time failed: it is not counted again, but it still reports an
    // error and replaces the stored record.
    EXPECT_TRUE(events.handler.handleDelivery(delivery("t1", DeliveryOutcome::failed)));
    EXPECT_TRUE(events.handler.handleDelivery(delivery("t2", DeliveryOutcome::failed)));
    ASSERT_TRUE(events.waitForSaves(3));

    // t1 is counted with its 420 ms and t2 with no latency because it had no diagnostic; the
    // repeated t1 adds nothing.
    EXPECT_EQ(events.counted, (QList<std::optional<double>> { 420.0, std::nullopt }));
    EXPECT_FALSE(events.handler.lastTurnLatencyMS().contains("t1")) << "consumed by the first delivery";
    EXPECT_EQ(events.errors, (QList<std::optional<QString>> { QStringLiteral("paste_failed"), QStringLiteral("paste_failed") }))
        << "every failed delivery, a repeated id too";
    ASSERT_EQ(events.recent.items().size(), 2);
    // The newest record comes first, so t2 sits ahead of t1.
    EXPECT_EQ(events.recent.items()[0].id, "t2");
    EXPECT_EQ(events.recent.items()[1].id, "t1");
    EXPECT_EQ(events.recent.items()[1].outcome, DeliveryOutcome::failed) << "the repeat replaced the record in place";

    // On disk as well, once.
    RecentTranscripts reloaded(events.recent.path());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return reloaded.isLoaded(); }, 5000));
    EXPECT_EQ(reloaded.items().size(), 2);
}

TEST(EngineEvents, SyntheticDeliveriesAreNeitherCountedNorKept)
{
    Events events;
    // An id starting with "diagnostic:" is still accepted (true), but it is not counted, not
    // reported as an error, not remembered and not stored, even with a failed outcome.
    EXPECT_TRUE(events.handler.handleDelivery(delivery("diagnostic:1", DeliveryOutcome::failed)));
    events.scheduler.runPending();
    EXPECT_TRUE(events.counted.isEmpty());
    EXPECT_TRUE(events.errors.isEmpty());
    EXPECT_TRUE(events.handler.recordedDictationTurnIDs().isEmpty());
    EXPECT_TRUE(events.recent.items().isEmpty());
}

TEST(EngineEvents, AStoreWithoutAFileCannotKeepTheText)
{
    ShellTestSupport::LanguageScope language;
    FakeScheduler scheduler;
    HUD hud(scheduler);
    // With no path the store lives only in memory, and `handleDelivery` answers false.
    RecentTranscripts memoryOnly(std::nullopt);
    EngineEventHandler handler(scheduler, hud, memoryOnly, [] { return true; });
    EXPECT_FALSE(handler.handleDelivery(delivery("t1")))
        << "the engine keeps the turn's audio when the text is not safe on disk";
}

TEST(EngineEvents, FailureCodesOfDiagnosticsAndTheAccountReachTheStatistics)
{
    Events events;
    events.localMode = true;
    // Local mode here. `dictation_fail` passes on its code, `client_error` without a code passes
    // on an absent code, `turn_started` reports nothing, and `handleClientError` adds its own
    // code.
    events.handler.handleDiagnostic(DiagnosticEvent("dictation_fail", "t1", std::nullopt, std::nullopt, QStringLiteral("no_speech")));
    events.handler.handleDiagnostic(DiagnosticEvent("client_error"));
    events.handler.handleDiagnostic(DiagnosticEvent("turn_started", "t2"));
    events.handler.handleClientError(QStringLiteral("api_http_500"));
    EXPECT_EQ(events.errors, (QList<std::optional<QString>> { QStringLiteral("no_speech"), std::nullopt,
                                                              QStringLiteral("api_http_500") }));
}

TEST(EngineEvents, LevelsFromAnyThreadReachTheHUDWithoutTheMainLoop)
{
    Events events;
    // The level is set on another thread; after `join` it can be read directly, with no event loop
    // run in between.
    std::thread audio([&] { events.handler.handleLevel(0.6f); });
    audio.join();
    EXPECT_EQ(events.handler.lastLevel(), 0.6f) << "stored at once, no event queued per sample";
}
