// The hands-free cursor bridge: the live test following the engine, delivered text, and
// the cursor wake link.
#include "../ShellTestSupport.h"

#include "Pelmor_Voice/DictationErrorMessage.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Platform/fake/FakeScheduler.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Phase = HandsFreeCursorBridge::LivePhase;

// Each test gets a new bridge that reads time from the fixture's FakeClock, so a trigger's stamp
// can be compared with clock.now().
class HandsFreeCursorBridgeTest : public ::testing::Test {
protected:
    ShellTestSupport::LanguageScope language;
    FakeClock clock;
    // The clock is declared before the bridge so that it already exists when the bridge is
    // constructed with it.
    HandsFreeCursorBridge bridge { clock };
};

} // namespace

// Each case is run twice: once with the test armed, where the engine state moves the phase and
// level, and once disarmed, where the same event must leave both untouched.
TEST_F(HandsFreeCursorBridgeTest, EngineStatesMoveTheArmedTestOnly)
{
    const EngineError error = EngineError::microphoneDenied();
    struct Case {
        const char* what;
        Phase before;
        QString transcript;
        EngineState state;
        Phase after;
        // The level starts at 0.5 in every case. States that listen keep it, and every other state
        // leaves it at 0.
        float level; // after, from 0.5
    };
    // The transcript decides some outcomes. A paste or hold with text gives succeeded, but a paste
    // with no transcript leaves processing as it was. Idle leaves succeeded and failed alone, but
    // after listening it returns to idle.
    const QList<Case> cases {
        { "preparing listens", Phase::idle(), {}, EngineState::preparing(DictationMode::bilingual), Phase::listening(), 0.5f },
        { "listening after success listens again", Phase::succeeded(), QStringLiteral("hi"),
          EngineState::listening(DictationMode::bilingual), Phase::listening(), 0.5f },
        { "processing", Phase::listening(), {}, EngineState::processing(DictationMode::bilingual), Phase::processing(), 0 },
        { "pasted with text", Phase::processing(), QStringLiteral("hi"), EngineState::pasted(QStringLiteral("hi")),
          Phase::succeeded(), 0 },
        { "pasted without text keeps the phase", Phase::processing(), {}, EngineState::pasted(QStringLiteral("x")),
          Phase::processing(), 0 },
        { "idle after listening without text", Phase::listening(), {}, EngineState::idle(), Phase::idle(), 0 },
        { "held after processing with text", Phase::processing(), QStringLiteral("hi"), EngineState::held(QStringLiteral("hi")),
          Phase::succeeded(), 0 },
        { "connecting is idle", Phase::listening(), {}, EngineState::connecting(), Phase::idle(), 0 },
        { "idle keeps success", Phase::succeeded(), QStringLiteral("hi"), EngineState::idle(), Phase::succeeded(), 0 },
        { "idle keeps a failure", Phase::failed(QStringLiteral("no")), {}, EngineState::idle(),
          Phase::failed(QStringLiteral("no")), 0 },
        { "failed carries the message", Phase::listening(), {}, EngineState::failed(error),
          Phase::failed(dictationErrorMessage(error)), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting first keeps the previous case's transcript and trigger from leaking in. The
        // test is armed again because the previous case's second half disarmed it, and reset keeps
        // the armed flag as it is.
        bridge.resetLiveTest();
        bridge.setTestArmed(true);
        // Text is appended before the phase is set. Appending forces succeeded and a zero level
        // (see the next test), so doing it the other way round would overwrite `before`.
        if (!c.transcript.isEmpty())
            bridge.appendTestTranscript(c.transcript);
        bridge.setLivePhase(c.before);
        bridge.setLiveLevel(0.5f);
        bridge.engineStateChanged(c.state);
        EXPECT_EQ(bridge.livePhase(), c.after);
        EXPECT_EQ(bridge.liveLevel(), c.level);

        // Not armed: nothing moves, whatever the state.
        bridge.setTestArmed(false);
        bridge.setLivePhase(c.before);
        bridge.setLiveLevel(0.5f);
        bridge.engineStateChanged(c.state);
        EXPECT_EQ(bridge.livePhase(), c.before);
        EXPECT_EQ(bridge.liveLevel(), 0.5f);
        EXPECT_FALSE(bridge.isTestArmed()) << "the engine never arms the test";
    }
}

TEST_F(HandsFreeCursorBridgeTest, AppendingJoinsWithOneSpaceAndIgnoresBlanks)
{
    // The spy counts livePhaseChanged emissions, which shows whether blank input emitted anything
    // at all.
    QSignalSpy phases(&bridge, &HandsFreeCursorBridge::livePhaseChanged);
    bridge.appendTestTranscript(QStringLiteral("  \n "));
    EXPECT_EQ(bridge.testTranscript(), QString());
    EXPECT_EQ(bridge.livePhase(), Phase::idle());
    EXPECT_EQ(phases.count(), 0) << "blank text changes nothing, not even the phase";

    // A nonzero level is set first so that the append is seen to bring it down to 0.
    bridge.setLiveLevel(0.3f);
    // " hello\n" is trimmed to "hello". The second "hello" is joined to it with exactly one space,
    // giving "hello hello".
    bridge.appendTestTranscript(QStringLiteral(" hello\n"));
    bridge.appendTestTranscript(QStringLiteral("hello"));
    EXPECT_EQ(bridge.testTranscript(), QStringLiteral("hello hello"));
    EXPECT_EQ(bridge.livePhase(), Phase::succeeded());
    EXPECT_EQ(bridge.liveLevel(), 0.0f);

    // Only the ends are trimmed.
    HandsFreeCursorBridge lines(clock);
    // The newline inside is kept and only the trailing space of "two " is dropped, so the join
    // gives "one\ntwo three".
    lines.appendTestTranscript(QStringLiteral("one\ntwo "));
    lines.appendTestTranscript(QStringLiteral("three"));
    EXPECT_EQ(lines.testTranscript(), QStringLiteral("one\ntwo three"));
}

TEST_F(HandsFreeCursorBridgeTest, ResetClearsTheTestButKeepsItArmed)
{
    bridge.setTestArmed(true);
    // recordTrigger stamps the current fake time and stores the source. Both are read back before
    // the reset clears them.
    bridge.recordTrigger(QStringLiteral("settings_test"));
    EXPECT_EQ(bridge.lastTriggeredAt(), clock.now());
    EXPECT_EQ(bridge.lastTriggerSource(), QStringLiteral("settings_test"));
    bridge.appendTestTranscript(QStringLiteral("hi"));
    bridge.setLiveLevel(0.4f);
    bridge.setLiveNotice(QStringLiteral("notice"));
    bridge.resetLiveTest();
    EXPECT_TRUE(bridge.isTestArmed());
    EXPECT_EQ(bridge.testTranscript(), QString());
    // The trigger time and source are optional: empty after a reset, not zero or blank.
    EXPECT_FALSE(bridge.lastTriggeredAt());
    EXPECT_FALSE(bridge.lastTriggerSource());
    EXPECT_EQ(bridge.livePhase(), Phase::idle());
    EXPECT_EQ(bridge.liveLevel(), 0.0f);
    EXPECT_FALSE(bridge.liveNotice());
}

TEST_F(HandsFreeCursorBridgeTest, CursorLinksAndTheirPhrase)
{
    EXPECT_EQ(HandsFreeCursorBridge::cursorWakeURL(), QUrl(QStringLiteral("pelmorvoice://wake/cursor")));
    struct Case {
        const char* link;
        bool cursor;
        std::optional<QString> phrase;
    };
    const QList<Case> cases {
        { "pelmorvoice://wake/cursor", true, std::nullopt },
        { "pelmorvoice://WAKE/Cursor", true, std::nullopt },
        { "other://wake/cursor?phrase=hi", true, QStringLiteral("hi") },
        { "pelmorvoice://wake/cursor?phrase=%EB%B0%9B%EC%95%84%EC%A0%81%EC%96%B4%20%EC%A4%98", true,
          QStringLiteral("받아적어 줘") },
        { "pelmorvoice://wake/cursor?Phrase=hi", true, std::nullopt },
        { "pelmorvoice://wake/cursor?phrase=one&phrase=two", true, QStringLiteral("one") },
        { "pelmorvoice://wake/cursor?x=1&phrase=two", true, QStringLiteral("two") },
        { "pelmorvoice://wake/cursor?phrase", true, std::nullopt },
        { "pelmorvoice://wake/cursor?phrase=", true, QString() },
        { "pelmorvoice://wake/cursor?phrase&phrase=late", true, std::nullopt },
        { "pelmorvoice://wake/cursors?phrase=hi", false, std::nullopt },
        { "pelmorvoice://wake/command/x?phrase=hi", false, std::nullopt },
        { "pelmorvoice://diagnostic/cursor?phrase=hi", false, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // The links are byte literals, so they are read as UTF-8 before parsing, and QUrl decodes
        // the percent-encoded query.
        const QUrl url(QString::fromUtf8(c.link));
        EXPECT_EQ(HandsFreeCursorBridge::isCursorWakeURL(url), c.cursor);
        // The optional is compared as a whole, so an absent phrase and an empty phrase count as
        // different.
        EXPECT_EQ(HandsFreeCursorBridge::cursorPhrase(url), c.phrase);
    }
}
