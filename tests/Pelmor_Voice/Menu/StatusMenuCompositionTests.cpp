// The status menu as values: items per account and engine state, the recent submenu, the
// status item's title and symbol, and the meeting title.
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/StatusMenuComposition.h"

#include <gtest/gtest.h>

namespace {

using Inputs = StatusMenuComposition::MenuInputs;
using C = MenuCommand;

// Collects the commands of entries that have one; headers, separators and command-less rows drop
// out, and so do hidden entries unless visibleOnly is false.
QList<MenuCommand> commands(const QList<StatusMenuEntry>& entries, bool visibleOnly = true)
{
    QList<MenuCommand> out;
    for (const StatusMenuEntry& entry : entries) {
        if (entry.command && (!visibleOnly || entry.visible))
            out.append(*entry.command);
    }
    return out;
}

// Returns the first entry with that command, or nullptr; the tests dereference the result
// directly.
const StatusMenuEntry* find(const QList<StatusMenuEntry>& entries, MenuCommand command)
{
    for (const StatusMenuEntry& entry : entries) {
        if (entry.command == command)
            return &entry;
    }
    return nullptr;
}

// Every record starts at 09:30 UTC on the same day that the recent test uses as now; bytes decides
// the seconds shown in the retry title.
DictationRecoveryRecord recovery(const QString& id, qint64 bytes, bool complete = false, QString finalText = {},
                                 QString rawText = {})
{
    DictationRecoveryRecord record;
    record.id = id;
    record.startedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 30), Qt::UTC);
    record.audioBytes = bytes;
    record.complete = complete;
    record.finalText = finalText;
    record.rawText = rawText;
    return record;
}

// Deliveries differ only in id, text and outcome; mode, time and the optional fields are fixed.
DeliveryRecord delivery(const QString& id, const QString& text, DeliveryOutcome outcome)
{
    return DeliveryRecord(id, text, DictationMode::bilingual, std::nullopt, std::nullopt,
                          QDateTime(QDate(2026, 3, 4), QTime(10, 0), Qt::UTC), outcome);
}

class StatusMenuCompositionTest : public ::testing::Test {
protected:
    // Held for each test's lifetime, so localized strings and the literal English and Korean
    // titles below resolve against a known language.
    ShellTestSupport::LanguageScope language;
};

} // namespace

TEST_F(StatusMenuCompositionTest, TheItemsFollowTheAccountAndTheLocalModels)
{
    struct Case {
        const char* name;
        Inputs inputs;
        QList<MenuCommand> expected;
    };
    // Default inputs are all false or empty; each case below changes only the fields named.
    Inputs signedOut;
    Inputs preparing;
    preparing.meetingPhase = MeetingPhase::preparing;
    Inputs modelReady;
    modelReady.modelReady = true;
    Inputs cloud;
    cloud.signedIn = cloud.authorized = true;
    Inputs guest = cloud;
    guest.guest = true;
    // Signed in but not authorized.
    Inputs consentOwed;
    consentOwed.signedIn = true;
    Inputs withUpdater = cloud;
    withUpdater.updaterExists = true;
    withUpdater.wakeTitle = QStringLiteral("Wake");
    const QList<MenuCommand> tail{C::pasteLast, C::tidyClipboard};
    // The rows show these rules. The local model download appears only when signed out with no
    // model ready and nothing being prepared. The dictation mode toggle appears whenever signed
    // in. The voice refresh appears only when authorized and not a guest. Sign out replaces
    // account settings once authorized. The update check and wake items appear in the
    // updater-and-wake case.
    const QList<Case> cases{
        {"signed out", signedOut,
         {C::downloadLocalModel, C::pasteLast, C::tidyClipboard, C::openWords, C::openSettings, C::toggleMeeting,
          C::openMeetingSettings, C::openMeetingTranscripts, C::openSetup, C::reportBug, C::openAccountSettings, C::quit}},
        {"signed out, models being prepared", preparing,
         {C::pasteLast, C::tidyClipboard, C::openWords, C::openSettings, C::toggleMeeting, C::openMeetingSettings,
          C::openMeetingTranscripts, C::openSetup, C::reportBug, C::openAccountSettings, C::quit}},
        {"signed out, models ready", modelReady,
         {C::pasteLast, C::tidyClipboard, C::openWords, C::openSettings, C::toggleMeeting, C::openMeetingSettings,
          C::openMeetingTranscripts, C::openSetup, C::reportBug, C::openAccountSettings, C::quit}},
        {"cloud", cloud,
         {C::toggleDictationMode, C::pasteLast, C::tidyClipboard, C::refreshVoice, C::openWords, C::openSettings,
          C::toggleMeeting, C::openMeetingSettings, C::openMeetingTranscripts, C::openSetup, C::reportBug, C::signOut,
          C::quit}},
        {"guest", guest,
         {C::toggleDictationMode, C::pasteLast, C::tidyClipboard, C::openWords, C::openSettings, C::toggleMeeting,
          C::openMeetingSettings, C::openMeetingTranscripts, C::openSetup, C::reportBug, C::signOut, C::quit}},
        {"signed in, consent owed", consentOwed,
         {C::toggleDictationMode, C::pasteLast, C::tidyClipboard, C::openWords, C::openSettings, C::toggleMeeting,
          C::openMeetingSettings, C::openMeetingTranscripts, C::openSetup, C::reportBug, C::openAccountSettings,
          C::quit}},
        {"updater and wake", withUpdater,
         {C::toggleDictationMode, C::pasteLast, C::tidyClipboard, C::refreshVoice, C::openWords, C::openSettings,
          C::toggleMeeting, C::openMeetingSettings, C::openMeetingTranscripts, C::toggleWake, C::openSetup,
          C::checkUpdates, C::reportBug, C::signOut, C::quit}},
    };
    // Only visible commands are compared; hidden items such as What's New still sit in the list,
    // as the next test shows.
    for (const Case& c : cases)
        EXPECT_EQ(commands(StatusMenuComposition::menu(c.inputs)), c.expected) << c.name;
}

TEST_F(StatusMenuCompositionTest, HeaderSeparatorsAndKeptItemsHoldTheirPlaces)
{
    Inputs in;
    in.signedIn = in.authorized = true;
    in.appName = QStringLiteral("Pelmor Roduv");
    const QList<StatusMenuEntry> entries = StatusMenuComposition::menu(in);
    // The layout starts with a disabled header, a separator, then What's New and the update check
    // at fixed positions 2 and 3, so later code can update them in place.
    ASSERT_GE(entries.size(), 4);
    EXPECT_EQ(entries[0].kind, StatusMenuEntry::Kind::header);
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_EQ(entries[1].kind, StatusMenuEntry::Kind::separator);
    // What's New and the update item are there, hidden, until a version is known.
    EXPECT_EQ(entries[2].command, C::openWhatsNew);
    EXPECT_FALSE(entries[2].visible);
    EXPECT_EQ(entries[3].command, C::checkUpdates);
    EXPECT_FALSE(entries[3].visible);
    int separators = 0;
    for (const StatusMenuEntry& entry : entries)
        separators += entry.kind == StatusMenuEntry::Kind::separator;
    // The separator count is fixed for this signed-in, authorized layout.
    EXPECT_EQ(separators, 4);
    EXPECT_EQ(find(entries, C::quit)->title, localized("menu.quit", "Pelmor Roduv"));
    EXPECT_EQ(find(entries, C::quit)->shortcut, QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(find(entries, C::openSettings)->shortcut, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The toggle names the mode it switches to: local while cloud is in use, Pro cloud once local
    // dictation is on.
    EXPECT_EQ(find(entries, C::toggleDictationMode)->title, localized("mode.switch.toLocal"));
    in.localDictationOn = true;
    EXPECT_EQ(find(StatusMenuComposition::menu(in), C::toggleDictationMode)->title,
              localized("mode.switch.toProCloud"));

    // A recently updated version reveals What's New with that version. An available version that
    // is also staged for automatic install turns the update item into "update ready" with that
    // version.
    in.recentlyUpdatedVersion = QStringLiteral("2.1");
    in.availableVersion = QStringLiteral("2.2");
    in.stagedAutoInstallVersion = QStringLiteral("2.2");
    const QList<StatusMenuEntry> updated = StatusMenuComposition::menu(in);
    EXPECT_TRUE(updated[2].visible);
    EXPECT_EQ(updated[2].title, localized("menu.updatedWhatsNew", "2.1"));
    EXPECT_TRUE(updated[3].visible);
    EXPECT_EQ(updated[3].title, localized("menu.updateReady", "2.2"));
}

TEST_F(StatusMenuCompositionTest, RecentSubmenuListsSavedDictationsThenTranscripts)
{
    StatusMenuComposition::RecentInputs in;
    in.now = QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);
    in.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    // Recoveries produce rows as follows. The complete record "done" gets none, and neither does
    // "silent" with 0 bytes. "r1", which has raw text, gets retry and copy. "r2", with audio only,
    // gets retry and discard. Transcripts follow after a separator.
    in.recoveries = {recovery("done", 96000, true), recovery("silent", 0), recovery("r1", 95999, false, {}, "raw words"),
                     recovery("r2", 480000)};
    in.transcripts = {delivery("t1", "first", DeliveryOutcome::failed), delivery("t2", "second", DeliveryOutcome::pasted)};

    // The busy flag changes only which rows are enabled, never the order.
    for (const bool busy : {false, true}) {
        in.busy = busy;
        const QList<StatusMenuEntry> entries = StatusMenuComposition::recent(in);
        QList<MenuCommand> order;
        for (const StatusMenuEntry& entry : entries)
            order.append(entry.command.value_or(MenuCommand::quit));
        // separators and the empty row have no command: they show as quit here
        EXPECT_EQ(order, (QList<MenuCommand>{C::copyLatestTranscript, C::quit, C::retrySavedDictation, C::copyRecoveryText,
                                             C::retrySavedDictation, C::discardRecoveryAudio, C::quit, C::copyTranscript,
                                             C::copyTranscript, C::quit, C::clearRecentTranscripts}))
            << "busy=" << busy;
        EXPECT_EQ(entries[2].argument, QStringLiteral("r1"));
        // The start time appears in local time, in the short format of the input's locale (en_US
        // here).
        const QString when = in.locale.toString(in.recoveries[2].startedAt.toLocalTime(), QLocale::ShortFormat);
        // The titles are consistent with 48,000 bytes per second and the fraction dropped: 95,999
        // bytes gives 1 second, and 480,000 gives 10.
        EXPECT_EQ(entries[2].title, localized("dictation.retryMenu", when, 1)) << "95,999 bytes is one second";
        EXPECT_EQ(entries[4].title, localized("dictation.retryMenu",
                                              in.locale.toString(in.recoveries[3].startedAt.toLocalTime(),
                                                                 QLocale::ShortFormat),
                                              10));
        // Retrying or discarding saved audio is blocked while busy.
        EXPECT_EQ(entries[2].enabled, !busy);
        EXPECT_EQ(entries[4].enabled, !busy);
        EXPECT_EQ(entries[5].enabled, !busy) << "discard";
        EXPECT_TRUE(entries[3].enabled) << "copying is never blocked";
        EXPECT_EQ(entries[3].argument, QStringLiteral("r1"));
        EXPECT_TRUE(entries[7].enabled);
        EXPECT_EQ(entries[7].argument, QStringLiteral("t1"));
        EXPECT_EQ(entries[7].toolTip, QStringLiteral("first"));
        // A failed delivery carries a warning symbol with a spoken description, and its tooltip is
        // the full text.
        EXPECT_EQ(entries[7].symbol, QStringLiteral("exclamationmark.triangle"));
        EXPECT_EQ(entries[7].symbolDescription, localized("menu.recent.failed"));
        EXPECT_TRUE(entries[8].symbol.isEmpty()) << "pasted carries no image";
        EXPECT_TRUE(entries[0].enabled);
        EXPECT_TRUE(entries.last().enabled);
        // Copy-latest carries Ctrl+Alt+V.
        EXPECT_EQ(entries[0].shortcut, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V));
    }
}

TEST_F(StatusMenuCompositionTest, AnEmptyRecentSubmenuShowsOnlyDisabledRows)
{
    StatusMenuComposition::RecentInputs in;
    in.now = QDateTime::currentDateTimeUtc();
    const QList<StatusMenuEntry> entries = StatusMenuComposition::recent(in);
    // Five rows: copy-latest, a separator, the command-less empty notice, a separator, and clear.
    // Every row is disabled, since there is nothing to copy or clear.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0].command, C::copyLatestTranscript);
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_EQ(entries[2].title, localized("menu.recent.empty"));
    EXPECT_FALSE(entries[2].enabled);
    EXPECT_FALSE(entries[2].command.has_value());
    EXPECT_EQ(entries[4].command, C::clearRecentTranscripts);
    EXPECT_FALSE(entries[4].enabled);
}

TEST_F(StatusMenuCompositionTest, PercentagesRoundHalfAwayFromZeroWithinBounds)
{
    // Worked cases: 0.004 gives 0.4%, shown as 0. 0.005 gives 0.5%, rounded away from zero to 1.
    // 0.994 gives 99 and 0.995 gives 100. Values above 1 clamp to 100, negative values clamp to 0,
    // and NaN gives 0.
    const QList<std::pair<double, int>> cases{{0.004, 0}, {0.005, 1}, {0.5, 50}, {0.994, 99}, {0.995, 100},
                                              {1.7, 100}, {-0.3, 0},  {std::nan(""), 0}};
    for (const auto& [fraction, percent] : cases)
        EXPECT_EQ(StatusMenuComposition::percentage(fraction), percent) << fraction;
}

TEST_F(StatusMenuCompositionTest, TheMeetingItemTitleFollowsCaptureAndTranscription)
{
    // A fraction of 0.995 shows as 100% under the rounding above.
    const MeetingTranscriptionProgress progress(0.995, 10, 20, 30);
    // While capture is active the title is always stop, whatever the progress.
    EXPECT_EQ(StatusMenuComposition::meetingTitle(true, progress, "x", false), localized("meeting.stop"));
    EXPECT_EQ(StatusMenuComposition::meetingTitle(false, std::nullopt, "x", false), localized("meeting.start"));
    // With progress and no capture, the title shows the rounded percent with the time-left phrase
    // in parentheses; the final true switches the wording to Korean.
    EXPECT_EQ(StatusMenuComposition::meetingTitle(false, MeetingTranscriptionProgress(0.004, 1, 2, 3), "1 min left", false),
              QStringLiteral("Transcribing meeting · 0% (1 min left)"));
    EXPECT_EQ(StatusMenuComposition::meetingTitle(false, progress, "1분 남음", true),
              QStringLiteral("미팅 전사 중 · 100% (1분 남음)"));
}

TEST_F(StatusMenuCompositionTest, TheStatusItemFollowsTheEngineState)
{
    // Stands in for the error presenter: the failed case's title and HUD text come from it, and it
    // always offers a retry.
    const auto presenter = [](const EngineError& error) {
        return std::pair{QStringLiteral("failed: ") + error.description(), HUDAction::retryTranscription};
    };
    struct Case {
        const char* name;
        EngineState state;
        QString title;
        QString symbol;
        HUDState hud;
    };
    // English mode appears to the HUD as "translate" and bilingual as "bilingual". The HUD's
    // second flag is true while listening and false while preparing. Connecting and idle hide the
    // HUD.
    const QList<Case> cases{
        {"preparing", EngineState::preparing(DictationMode::english), localized("menu.preparing"), "mic.fill",
         HUDState::preparing("translate", false)},
        {"listening bilingual", EngineState::listening(DictationMode::bilingual), localized("menu.listening.bilingual"),
         "mic.fill", HUDState::listening("bilingual", true)},
        {"listening english", EngineState::listening(DictationMode::english), localized("menu.listening.translate"),
         "mic.fill", HUDState::listening("translate", true)},
        {"processing", EngineState::processing(DictationMode::bilingual), localized("menu.processing"),
         "ellipsis.circle", HUDState::processing("bilingual")},
        {"pasted", EngineState::pasted("x"), localized("menu.ready"), "mic", HUDState::done()},
        {"held", EngineState::held("x"), localized("menu.pending"), "doc.on.clipboard", HUDState::pending()},
        {"failed", EngineState::failed(EngineError::server("audio_saved")), "failed: server(\"audio_saved\")",
         "exclamationmark.circle", HUDState::error("failed: server(\"audio_saved\")", HUDAction::retryTranscription)},
        {"connecting", EngineState::connecting(), localized("menu.connecting"), "mic", HUDState::hidden()},
        {"idle", EngineState::idle(), localized("mode.status.freeLocal"), "mic", HUDState::hidden()},
    };
    for (const Case& c : cases) {
        StatusMenuComposition::StatusInputs in;
        in.engine = c.state;
        // A copied notice is already showing, and every case replaces it, so the engine state
        // alone decides the HUD.
        in.currentHUD = HUDState::copied();
        const auto out = StatusMenuComposition::status(in, presenter, QStringLiteral("Pelmor Roduv"));
        EXPECT_EQ(out.title, c.title) << c.name;
        EXPECT_EQ(out.symbol, c.symbol) << c.name;
        EXPECT_EQ(out.hud, c.hud) << c.name;
        EXPECT_EQ(out.toolTip, out.title) << c.name;
        EXPECT_EQ(out.headerState, out.title) << c.name;
        // The tooltip and header repeat the title, and the accessible name prefixes it with the
        // app name.
        EXPECT_EQ(out.accessibleName, QStringLiteral("Pelmor Roduv: ") + out.title) << c.name;
        EXPECT_EQ(out.headerAccount, StatusMenuComposition::localModeLabel(false)) << c.name;
    }
}

TEST_F(StatusMenuCompositionTest, TitleOverridesAndKeptHUDNotices)
{
    const auto presenter = [](const EngineError&) { return std::pair{QString("e"), HUDAction::close}; };
    StatusMenuComposition::StatusInputs in;
    in.engine = EngineState::listening(DictationMode::bilingual);
    // Active meeting capture overrides the title and symbol, but the HUD still follows the engine.
    in.meetingCaptureActive = true;
    in.transcription = MeetingTranscriptionProgress(0.5, 1, 2, 3);
    in.timeLeftPhrase = QStringLiteral("1 min left");
    auto out = StatusMenuComposition::status(in, presenter, "P");
    EXPECT_EQ(out.title, localized("meeting.recording"));
    EXPECT_EQ(out.symbol, QStringLiteral("record.circle.fill"));
    EXPECT_EQ(out.hud, HUDState::listening("bilingual", true)) << "the HUD still follows the engine";

    in.meetingCaptureActive = false;
    in.languageCode = QStringLiteral("ko");
    // Without capture, the transcription progress sets the title from the time-left phrase alone,
    // with no percent. The symbol returns to the engine's, and languageCode "ko" picks the Korean
    // wording and local-mode label.
    out = StatusMenuComposition::status(in, presenter, "P");
    EXPECT_EQ(out.title, QStringLiteral("미팅 전사 중 · 1 min left"));
    EXPECT_EQ(out.symbol, QStringLiteral("mic.fill"));
    EXPECT_EQ(out.headerAccount, StatusMenuComposition::localModeLabel(true));

    in.transcription.reset();
    in.engine = EngineState::idle();
    in.signedIn = true;
    in.email = QStringLiteral("mina@example.com");
    in.languageCode = QStringLiteral("en");
    out = StatusMenuComposition::status(in, presenter, "P");
    // Idle and signed in shows Pro cloud with the email as the header account; turning local
    // dictation on switches the title to free local.
    EXPECT_EQ(out.title, localized("mode.status.proCloud"));
    EXPECT_EQ(out.headerAccount, QStringLiteral("mina@example.com"));
    in.localDictationOn = true;
    EXPECT_EQ(StatusMenuComposition::status(in, presenter, "P").title, localized("mode.status.freeLocal"));

    // These notices survive an idle refresh, while done, copied and error are cleared to hidden.
    for (const HUDState& kept : {HUDState::updated("2.0"), HUDState::tidying(), HUDState::tidied(),
                                 HUDState::tidyUnchanged(), HUDState::tidyRestored(), HUDState::diagnosticsNotice()}) {
        in.currentHUD = kept;
        EXPECT_EQ(StatusMenuComposition::status(in, presenter, "P").hud, kept) << kept.caseName().toStdString();
    }
    for (const HUDState& dropped : {HUDState::done(), HUDState::copied(), HUDState::error("x", HUDAction::close)}) {
        in.currentHUD = dropped;
        EXPECT_EQ(StatusMenuComposition::status(in, presenter, "P").hud, HUDState::hidden())
            << dropped.caseName().toStdString();
    }
}

TEST_F(StatusMenuCompositionTest, RuntimeActivityKindFirstMatchWins)
{
    struct Case {
        const char* name;
        bool capture;
        bool busy;
        MeetingTranscriptionState transcription;
        EngineState engine;
        std::optional<QString> expected;
    };
    // Rows are checked in order, and the first that applies wins. Capture and the busy flag both
    // give meeting_recording, even over a running transcription. A running transcription gives
    // meeting_transcription. Otherwise only a preparing, listening or processing engine gives
    // dictation: waiting for the model, held or idle alone give nothing.
    const QList<Case> cases{
        {"capture", true, false, {}, EngineState::listening(DictationMode::english), "meeting_recording"},
        {"busy", false, true, MeetingTranscriptionState::running(0.5, 0), EngineState::idle(), "meeting_recording"},
        {"transcribing", false, false, MeetingTranscriptionState::running(0.5, 0),
         EngineState::listening(DictationMode::english), "meeting_transcription"},
        {"waiting for the model, dictating", false, false, MeetingTranscriptionState::waitingForModel(2),
         EngineState::processing(DictationMode::english), "dictation"},
        {"waiting for the model", false, false, MeetingTranscriptionState::waitingForModel(2), EngineState::idle(),
         std::nullopt},
        {"failed transcription, held", false, false, MeetingTranscriptionState::failed(1), EngineState::held("x"),
         std::nullopt},
        {"preparing", false, false, {}, EngineState::preparing(DictationMode::bilingual), "dictation"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusMenuComposition::runtimeActivityKind(c.capture, c.busy, c.transcription, c.engine), c.expected)
            << c.name;
}
