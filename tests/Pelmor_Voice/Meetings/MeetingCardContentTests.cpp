// The choices of the expanded meeting card, as tables: headlines, status lines, result
// texts, the countdown, the Korean status texts and the buttons.
#include "Pelmor_Voice/MeetingCardContent.h"

#include "LocalMeetingEngine/MeetingTexts.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Action = MeetingCardAction;

// A 30-minute meeting at a fixed UTC time with a video link, for cases that only need a scheduled
// meeting to be present.
CalendarMeeting meeting(QStringList attendees = {})
{
    CalendarMeeting m;
    m.id = QStringLiteral("m1");
    m.title = QStringLiteral("Weekly sync");
    m.attendees = std::move(attendees);
    m.startsAt = QDateTime(QDate(2026, 3, 2), QTime(14, 30), Qt::UTC);
    m.endsAt = m.startsAt.addSecs(1800);
    m.videoURL = QUrl(QStringLiteral("https://meet.example.com/abc"));
    return m;
}

// Shorthand for a localized card text with an optional argument, so the tables can list expected
// keys compactly.
MeetingCardText key(const char* k, std::optional<QString> argument = std::nullopt)
{
    return MeetingCardText::localized(QString::fromLatin1(k), std::move(argument));
}

TEST(MeetingCardHeadlines, InvitationByWhatIsOfferedSetupByModelsAndAutomaticStart)
{
    MeetingCardState both;
    both.scheduledMeeting = meeting();
    both.suggestedApp = QStringLiteral("Zoom");
    // A scheduled meeting takes precedence over a detected app. With only an app the headline is
    // "Meeting detected", and with neither it falls back to "Record a meeting".
    EXPECT_EQ(MeetingCardContent::invitationHeadline(both, false), QStringLiteral("Meeting starts soon"));
    EXPECT_EQ(MeetingCardContent::invitationHeadline(both, true), QStringLiteral("곧 미팅이 시작돼요"));
    MeetingCardState app;
    app.suggestedApp = QStringLiteral("Zoom");
    EXPECT_EQ(MeetingCardContent::invitationHeadline(app, false), QStringLiteral("Meeting detected"));
    EXPECT_EQ(MeetingCardContent::invitationDetail(QStringLiteral("Zoom"), false),
              QStringLiteral("Zoom is using the microphone."));
    EXPECT_EQ(MeetingCardContent::invitationDetail(QStringLiteral("Zoom"), true),
              QStringLiteral("Zoom에서 마이크를 사용하고 있어요."));
    EXPECT_EQ(MeetingCardContent::invitationHeadline(MeetingCardState{}, false), QStringLiteral("Record a meeting"));
    EXPECT_EQ(MeetingCardContent::invitationHeadline(MeetingCardState{}, true), QStringLiteral("미팅 녹음하기"));

    struct Case {
        bool model;
        bool speaker;
        bool autoStart;
        const char* headline;
        const char* explanationOpening;
    };
    // The speech model decides between setup and the rest. With it, the speaker model decides
    // between ready and adding voice separation. Without it, the speaker flag does not matter.
    // Auto start changes only the wording of the ready explanation.
    const Case cases[] = {
        {true, true, true, "Ready to transcribe", "The speech models are ready on this computer. Detected calls"},
        {true, true, false, "Ready to transcribe", "The speech models are ready on this computer. Recording starts only"},
        {true, false, true, "Add voice separation", "One small download (about 11 MB)"},
        {true, false, false, "Add voice separation", "One small download (about 11 MB)"},
        {false, true, true, "Set up local transcription", "Download the speech models once"},
        {false, false, false, "Set up local transcription", "Download the speech models once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.headline) + (c.autoStart ? " auto" : " manual"));
        MeetingCardState state;
        state.modelReady = c.model;
        state.speakerModelReady = c.speaker;
        state.autoStartEnabled = c.autoStart;
        EXPECT_EQ(MeetingCardContent::setupHeadline(state, false), QString::fromUtf8(c.headline));
        EXPECT_TRUE(MeetingCardContent::setupExplanation(state, false).startsWith(QString::fromUtf8(c.explanationOpening)));
        // Never the machine of another maker.
        for (const bool korean : {false, true}) {
            const QString text = MeetingCardContent::setupExplanation(state, korean);
            EXPECT_FALSE(text.contains(QStringLiteral("Mac"))) << text.toStdString();
            EXPECT_TRUE(text.contains(korean ? QStringLiteral("이 컴퓨터") : QStringLiteral("this computer")));
        }
    }
    EXPECT_EQ(MeetingCardContent::placeLabel(false), QStringLiteral("ON THIS COMPUTER"));
    EXPECT_EQ(MeetingCardContent::placeLabel(true), QStringLiteral("이 컴퓨터에서 처리"));
}

TEST(MeetingCardInvitation, TheDictationNoticeOnlyForTheRefusalAndInKoreanItsOwnSentence)
{
    MeetingCardState state;
    // Only the refusal to start during dictation has a notice. In Korean it gets its own sentence
    // instead of the English text.
    state.statusMessage = MeetingCoordinator::finishDictationText();
    EXPECT_EQ(MeetingCardContent::dictationNotice(state, false), MeetingCoordinator::finishDictationText());
    EXPECT_EQ(MeetingCardContent::dictationNotice(state, true),
              QStringLiteral("진행 중인 받아쓰기가 끝난 뒤 미팅을 시작해 주세요."));
    state.statusMessage = MeetingCoordinator::startFailureText();
    // Any other status message yields no notice at all, in either language.
    EXPECT_FALSE(MeetingCardContent::dictationNotice(state, false));
    EXPECT_FALSE(MeetingCardContent::dictationNotice(state, true));
}

TEST(MeetingCardSetupStatus, ByPhaseProgressAndMessage)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        MeetingPhase phase;
        double progress;
        QString message;
        bool model;
        bool speaker;
        MeetingCardText expected;
    };
    const QString raw = QStringLiteral("Downloading the local speech models…");
    // While preparing, 0.94 and above (1.3 included) shows "preparing", and 0 or below shows
    // "downloading". Values in between show a percent, so 0.9399 gives 94 and NaN, which fails
    // both comparisons, gives 0. A failed message mentioning disk in any case gives lowDisk, even
    // when it also mentions the model. "MODEL" alone gives failed, and any other message is shown
    // as given. Idle with both models ready gives ready; otherwise the message is shown.
    const Case cases[] = {
        {"0.94", MeetingPhase::preparing, 0.94, raw, false, false, key("meeting.model.preparing")},
        {"1.3 still preparing", MeetingPhase::preparing, 1.3, raw, false, false, key("meeting.model.preparing")},
        {"0.9399", MeetingPhase::preparing, 0.9399, raw, false, false, key("meeting.model.progress", QStringLiteral("94"))},
        {"0", MeetingPhase::preparing, 0, raw, false, false, key("meeting.model.downloading")},
        {"-0.1", MeetingPhase::preparing, -0.1, raw, false, false, key("meeting.model.downloading")},
        {"0.004", MeetingPhase::preparing, 0.004, raw, false, false, key("meeting.model.progress", QStringLiteral("0"))},
        {"0.125", MeetingPhase::preparing, 0.125, raw, false, false, key("meeting.model.progress", QStringLiteral("13"))},
        {"NaN", MeetingPhase::preparing, nan, raw, false, false, key("meeting.model.progress", QStringLiteral("0"))},
        {"disk", MeetingPhase::failed, 0, QStringLiteral("Not enough disk space for the model"), false, false,
         key("meeting.model.lowDisk")},
        {"DISK SPACE", MeetingPhase::failed, 0, QStringLiteral("NO DISK SPACE LEFT"), false, false,
         key("meeting.model.lowDisk")},
        {"MODEL", MeetingPhase::failed, 0, QStringLiteral("MODEL failed"), false, false, key("meeting.model.failed")},
        {"neither", MeetingPhase::failed, 0, QStringLiteral("The network went away"), false, false,
         MeetingCardText::plain(QStringLiteral("The network went away"))},
        {"both ready", MeetingPhase::idle, 0, raw, true, true, key("meeting.model.ready")},
        {"speech only", MeetingPhase::idle, 0, QStringLiteral("Something else"), true, false,
         MeetingCardText::plain(QStringLiteral("Something else"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingCardState state;
        state.phase = c.phase;
        state.setupProgress = c.progress;
        state.statusMessage = c.message;
        state.modelReady = c.model;
        state.speakerModelReady = c.speaker;
        EXPECT_EQ(MeetingCardContent::setupStatus(state), c.expected) << MeetingCardContent::setupStatus(state).key.toStdString();
    }
    // The percentage on its own.
    const std::pair<double, const char*> percents[] = {{0.125, "13"}, {0.5, "50"}, {1.3, "100"}, {nan, "0"},
                                                       {-3, "0"},     {0.004, "0"}, {0.005, "1"}};
    for (const auto& [fraction, text] : percents)
        EXPECT_EQ(MeetingCardContent::setupPercent(fraction), QString::fromLatin1(text)) << fraction;
}

TEST(MeetingCardSetupStatus, TheProgressKeyFormatsItsArgumentInBothLanguages)
{
    ShellTestSupport::LanguageScope language;
    MeetingCardState state;
    state.phase = MeetingPhase::preparing;
    state.setupProgress = 0.37;
    // The argument has to reach the formatted text as "37%" in English.
    EXPECT_TRUE(MeetingCardContent::setupStatusText(state).contains(QStringLiteral("37%")))
        << MeetingCardContent::setupStatusText(state).toStdString();
    // After switching to Korean the same state must still carry "37%", now inside the Korean model
    // text.
    setUILanguage(QStringLiteral("ko"));
    EXPECT_TRUE(MeetingCardContent::setupStatusText(state).contains(QStringLiteral("37%")));
    EXPECT_TRUE(MeetingCardContent::setupStatusText(state).contains(QStringLiteral("음성 모델")));
}

TEST(MeetingCardCountdown, WholeSecondsRoundedUpAndNeverBelowZero)
{
    const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    // Remaining milliseconds are rounded up to whole seconds, so 9200 gives 10 and 1 gives 1. Zero
    // and past deadlines give 0, never a negative count. Both languages put that same number into
    // their sentence.
    const std::pair<qint64, int> cases[] = {{10000, 10}, {9200, 10}, {300, 1}, {200, 1}, {1, 1},
                                            {0, 0},      {-400, 0},  {-5000, 0}};
    for (const auto& [msecs, seconds] : cases) {
        const QDateTime deadline = now.addMSecs(msecs);
        EXPECT_EQ(MeetingCardContent::countdownSeconds(deadline, now), seconds) << msecs;
        EXPECT_EQ(MeetingCardContent::autoStopCountdownText(deadline, now, false),
                  QStringLiteral("The call has ended. Saving your notes in %1 s.").arg(seconds));
        EXPECT_EQ(MeetingCardContent::autoStopCountdownText(deadline, now, true),
                  QStringLiteral("통화가 끝났어요. %1초 뒤 녹음을 저장해요.").arg(seconds));
    }
}

TEST(MeetingCardRecording, KoreanReplacesOnlyTheServiceTextsItKnowsWhole)
{
    struct Case {
        QString message;
        QString korean;
    };
    // Korean replaces only exact matches of the known service texts, and the coordinator's
    // starting and saving texts share the service's Korean. A trailing space or a lowercased copy
    // is no longer a match and passes through unchanged, as does any unknown text.
    const Case cases[] = {
        {MeetingTexts::recordingHere(), QStringLiteral("이 컴퓨터에서 녹음 중이에요 (마이크 + 컴퓨터 오디오)")},
        {MeetingTexts::startingRecording(), QStringLiteral("녹음을 시작하고 있어요…")},
        {MeetingTexts::savingRecording(), QStringLiteral("녹음을 저장하고 있어요…")},
        {MeetingCoordinator::savingText(), QStringLiteral("녹음을 저장하고 있어요…")},
        {MeetingCoordinator::startingText(), QStringLiteral("녹음을 시작하고 있어요…")},
        {MeetingTexts::savingRecording() + QLatin1Char(' '), MeetingTexts::savingRecording() + QLatin1Char(' ')},
        {MeetingTexts::recordingHere().toLower(), MeetingTexts::recordingHere().toLower()},
        {QStringLiteral("Audio interrupted"), QStringLiteral("Audio interrupted")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MeetingCardContent::recordingStatusText(c.message, true), c.korean) << c.message.toStdString();
        // In English every message is returned unchanged.
        EXPECT_EQ(MeetingCardContent::recordingStatusText(c.message, false), c.message);
    }
}

TEST(MeetingCardRecording, TitlesDotFooterAndStopByPhase)
{
    struct Case {
        MeetingPhase phase;
        const char* title;
        const char* dot;
        const char* footer;
        bool stopEnabled;
    };
    // Only recording gets its own title, dot and footer, and only finalizing disables Stop. Idle
    // and failed look like starting, and recovering differs only in its title.
    const Case cases[] = {
        {MeetingPhase::idle, "Starting recording", "Preparing", "Your recording stays here", true},
        {MeetingPhase::preparing, "Starting recording", "Preparing", "Your recording stays here", true},
        {MeetingPhase::recording, "Meeting recording", "Recording", "Saved as you go · transcript after the call", true},
        {MeetingPhase::recovering, "Reconnecting audio", "Preparing", "Your recording stays here", true},
        {MeetingPhase::finalizing, "Saving recording", "Preparing", "Your recording stays here", false},
        {MeetingPhase::failed, "Starting recording", "Preparing", "Your recording stays here", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(MeetingCardContent::recordingTitle(c.phase, false), QString::fromUtf8(c.title));
        EXPECT_EQ(MeetingCardContent::recordingDotLabel(c.phase, false), QString::fromUtf8(c.dot));
        EXPECT_EQ(MeetingCardContent::recordingFooter(c.phase, false), QString::fromUtf8(c.footer));
        const MeetingCardButton stop = MeetingCardContent::recordingStopButton(c.phase, false);
        EXPECT_EQ(stop, (MeetingCardButton{QStringLiteral("Stop"), Action::stopRecording, c.stopEnabled}));
    }
    // The Korean footer and the finalizing title are checked separately from the English table.
    EXPECT_EQ(MeetingCardContent::recordingFooter(MeetingPhase::idle, true), QStringLiteral("녹음은 이 컴퓨터에만 저장돼요"));
    EXPECT_EQ(MeetingCardContent::recordingTitle(MeetingPhase::finalizing, true), QStringLiteral("녹음 저장 중"));
}

MeetingTranscriptionState running()
{
    // A running transcription used wherever the cases need some running state.
    return MeetingTranscriptionState::running(0.4, 0);
}

TEST(MeetingCardResult, TitleAndDetailByPhaseTranscriptionAndMessage)
{
    struct Case {
        const char* name;
        MeetingPhase phase;
        MeetingTranscriptionState transcription;
        bool autoStopped;
        QString message;
        const char* title;
        MeetingCardText detail;
    };
    const QString other = QStringLiteral("Something the service said.");
    // A failed phase outranks the transcription and shows the message. Waiting for a model gives
    // "saved" plus the waiting detail. Running gives "callEndedSaved" when stopped automatically
    // and "saved" otherwise, both with the transcribing detail. A failed transcription gives
    // "delayed" with the message. When idle, only an exact transcriptReadyHere or noSpeechDetected
    // becomes a key; a trailing space falls back to the plain message. "callEndedFinished"
    // replaces "finished" when stopped automatically.
    const Case cases[] = {
        {"failed phase", MeetingPhase::failed, running(), true, other, "meeting.result.needsAttention",
         MeetingCardText::plain(other)},
        {"waiting", MeetingPhase::idle, MeetingTranscriptionState::waitingForModel(1), true, other, "meeting.result.saved",
         key("meeting.result.waitingForModel")},
        {"running auto", MeetingPhase::idle, running(), true, other, "meeting.result.callEndedSaved",
         key("meeting.result.transcribing")},
        {"running by hand", MeetingPhase::idle, running(), false, other, "meeting.result.saved",
         key("meeting.result.transcribing")},
        {"transcription failed", MeetingPhase::idle, MeetingTranscriptionState::failed(1), false, other,
         "meeting.result.delayed", MeetingCardText::plain(other)},
        {"idle auto ready", MeetingPhase::idle, MeetingTranscriptionState::idle(), true, MeetingTexts::transcriptReadyHere(),
         "meeting.result.callEndedFinished", key("meeting.result.ready")},
        {"idle no speech", MeetingPhase::idle, MeetingTranscriptionState::idle(), false, MeetingTexts::noSpeechDetected(),
         "meeting.result.finished", key("meeting.result.noSpeech")},
        {"ready plus a space", MeetingPhase::idle, MeetingTranscriptionState::idle(), false,
         MeetingTexts::transcriptReadyHere() + QLatin1Char(' '), "meeting.result.finished",
         MeetingCardText::plain(MeetingTexts::transcriptReadyHere() + QLatin1Char(' '))},
        {"idle other", MeetingPhase::idle, MeetingTranscriptionState::idle(), false, other, "meeting.result.finished",
         MeetingCardText::plain(other)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingCardState state;
        state.phase = c.phase;
        state.transcription = c.transcription;
        state.autoStopped = c.autoStopped;
        state.statusMessage = c.message;
        EXPECT_EQ(MeetingCardContent::resultTitleKey(state), QString::fromLatin1(c.title));
        EXPECT_EQ(MeetingCardContent::resultDetail(state), c.detail);
    }
}

TEST(MeetingCardResult, TheProgressLabelLeavesEmptyTextsOut)
{
    // The two parts are joined with ", ", and an empty part is left out together with its
    // separator.
    EXPECT_EQ(MeetingCardContent::resultProgressLabel(QStringLiteral("37% · 00:06 / 10:00"), QStringLiteral("About 3 min left")),
              QStringLiteral("37% · 00:06 / 10:00, About 3 min left"));
    EXPECT_EQ(MeetingCardContent::resultProgressLabel(QString(), QStringLiteral("Loading speech models…")),
              QStringLiteral("Loading speech models…"));
    EXPECT_EQ(MeetingCardContent::resultProgressLabel(QStringLiteral("50%"), QString()), QStringLiteral("50%"));
}

TEST(MeetingCardButtons, ChoiceAndEnablementOfEveryActionRow)
{
    ShellTestSupport::LanguageScope language;
    // Busy disables only the start and download buttons. Dismissing stays possible throughout.
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "free");
        MeetingCardState state;
        state.busy = busy;
        EXPECT_EQ(MeetingCardContent::invitationActions(state, false),
                  (MeetingCardActions{{QStringLiteral("Not now"), Action::dismissPanel, true},
                                      {QStringLiteral("Start recording"), Action::startRecording, !busy}}));
        EXPECT_EQ(MeetingCardContent::invitationActions(state, true).primary.title, QStringLiteral("녹음 시작"));
        EXPECT_EQ(MeetingCardContent::invitationActions(state, true).secondary.title, QStringLiteral("나중에"));

        // The Close label comes from the localized table, read under the language scope held for
        // this test.
        const MeetingCardButton close{localized(QStringLiteral("meeting.result.close")), Action::dismissPanel, true};
        EXPECT_EQ(MeetingCardContent::setupActions(state, false),
                  (MeetingCardActions{close, {QStringLiteral("Download"), Action::prepareModels, !busy}}));
        // The speech model alone is not enough: Download stays the primary button until the
        // speaker model is ready too.
        state.modelReady = true;
        EXPECT_EQ(MeetingCardContent::setupActions(state, false).primary,
                  (MeetingCardButton{QStringLiteral("Download"), Action::prepareModels, !busy}))
            << "the speaker model is still missing";
        state.speakerModelReady = true;
        EXPECT_EQ(MeetingCardContent::setupActions(state, false),
                  (MeetingCardActions{close, {QStringLiteral("Start recording"), Action::startRecording, !busy}}));
        EXPECT_EQ(MeetingCardContent::setupActions(state, true).primary.title, QStringLiteral("녹음 시작"));
    }

    // Both buttons shown after a call ends are always enabled, and only their labels change with
    // the language.
    EXPECT_EQ(MeetingCardContent::callEndedActions(false),
              (MeetingCardActions{{QStringLiteral("Keep recording"), Action::keepRecording, true},
                                  {QStringLiteral("Stop now"), Action::stopRecording, true}}));
    EXPECT_EQ(MeetingCardContent::callEndedActions(true),
              (MeetingCardActions{{QStringLiteral("계속 녹음"), Action::keepRecording, true},
                                  {QStringLiteral("지금 저장"), Action::stopRecording, true}}));

    // The result's right-hand button: by the transcription, then by a saved recording.
    struct Case {
        MeetingTranscriptionState transcription;
        std::optional<QString> saved;
        const char* key;
        Action action;
    };
    // Waiting for a model always offers setup, whether or not a recording was saved. Otherwise a
    // saved recording offers its transcripts, and without one the button opens settings.
    const Case cases[] = {
        {MeetingTranscriptionState::waitingForModel(1), QStringLiteral("/r"), "meeting.result.setupTranscription",
         Action::prepareModels},
        {MeetingTranscriptionState::waitingForModel(1), std::nullopt, "meeting.result.setupTranscription",
         Action::prepareModels},
        {running(), std::nullopt, "meeting.result.settings", Action::openSettings},
        {MeetingTranscriptionState::idle(), std::nullopt, "meeting.result.settings", Action::openSettings},
        {MeetingTranscriptionState::idle(), QStringLiteral("/r"), "meeting.result.openTranscripts", Action::openTranscripts},
        {MeetingTranscriptionState::failed(1), QStringLiteral("/r"), "meeting.result.openTranscripts",
         Action::openTranscripts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        for (const bool busy : {false, true}) {
            MeetingCardState state;
            state.transcription = c.transcription;
            state.lastSavedURL = c.saved;
            // Unlike the invitation and setup rows, the result buttons stay enabled while busy.
            state.busy = busy;
            const MeetingCardActions actions = MeetingCardContent::resultActions(state);
            EXPECT_EQ(actions.secondary, (MeetingCardButton{localized(QStringLiteral("meeting.result.close")),
                                                            Action::dismissPanel, true}));
            EXPECT_EQ(actions.primary, (MeetingCardButton{localized(QString::fromLatin1(c.key)), c.action, true}));
        }
    }
}

TEST(MeetingCardButtons, MinimisingOnlyInAQuietRecordingWithoutACountdown)
{
    MeetingCardState state;
    state.panelKind = MeetingPanelKind::recording;
    state.phase = MeetingPhase::recording;
    // Minimizing is allowed only for a recording panel in the recording phase with no auto-stop
    // countdown. Each following step breaks exactly one of those three conditions.
    EXPECT_TRUE(MeetingCardContent::minimizable(state));
    state.autoStopDeadline = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(MeetingCardContent::minimizable(state));
    state.autoStopDeadline.reset();
    state.phase = MeetingPhase::recovering;
    EXPECT_FALSE(MeetingCardContent::minimizable(state));
    state.phase = MeetingPhase::recording;
    state.panelKind = MeetingPanelKind::result;
    EXPECT_FALSE(MeetingCardContent::minimizable(state));
}

TEST(MeetingCardStrings, EveryKeyTheCardUsesIsInBothTables)
{
    ShellTestSupport::LanguageScope language;
    const char* keys[] = {"meeting.model.preparing",       "meeting.model.downloading",        "meeting.model.progress",
                          "meeting.model.lowDisk",         "meeting.model.failed",             "meeting.model.ready",
                          "meeting.result.needsAttention", "meeting.result.saved",             "meeting.result.callEndedSaved",
                          "meeting.result.delayed",        "meeting.result.finished",          "meeting.result.callEndedFinished",
                          "meeting.result.waitingForModel", "meeting.result.transcribing",     "meeting.result.ready",
                          "meeting.result.noSpeech",       "meeting.result.close",             "meeting.result.setupTranscription",
                          "meeting.result.settings",       "meeting.result.openTranscripts"};
    // A text equal to its own key counts as missing from that language's table, and no text may
    // mention "Mac".
    for (const char* k : keys) {
        for (const char* code : {"en", "ko"}) {
            setUILanguage(QString::fromLatin1(code));
            const QString text = localized(QString::fromLatin1(k));
            EXPECT_NE(text, QString::fromLatin1(k)) << code << " " << k;
            EXPECT_FALSE(text.contains(QStringLiteral("Mac"))) << code << " " << k;
        }
    }
}

} // namespace
