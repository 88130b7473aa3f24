/*
 * Derives, as plain values, what the status menu lists, what the recent submenu lists, and what
 * the status item, its header and the HUD show, all from input structs the caller gathers. menu
 * and recent return entries in display order, separators included, which StatusMenu turns into
 * actions. status maps an engine state, plus meeting and account facts, to titles, a symbol and a
 * HUD state. The meeting-title, percentage and runtime-activity helpers are also used by the
 * controller. No state is kept; texts come from localized keys, apart from two two-language
 * phrases picked by a Korean flag.
 */
#include "Pelmor_Voice/StatusMenuComposition.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/RecentTranscripts.h"

#include <cmath>

namespace {

// Entries start with StatusMenuEntry's defaults. Main-menu rows keep the styled font, while
// recent-submenu rows pass false.
StatusMenuEntry item(const QString& title, std::optional<MenuCommand> command, bool styled = true)
{
    StatusMenuEntry entry;
    entry.title = title;
    entry.command = command;
    entry.styled = styled;
    return entry;
}

} // namespace

QList<StatusMenuEntry> StatusMenuComposition::menu(const MenuInputs& in)
{
    QList<StatusMenuEntry> entries;
    // The header entry carries no title or command; StatusMenu replaces it with the header card or
    // plain lines.
    StatusMenuEntry header;
    header.kind = StatusMenuEntry::Kind::header;
    header.enabled = false;
    entries.append(header);
    entries.append(StatusMenuEntry::separator());

    // The What's New and update items are always there so other code can show them later.
    StatusMenuEntry whatsNew = item({}, MenuCommand::openWhatsNew);
    // Without a version the title stays null, so configure keeps whatever text the kept action
    // already had.
    whatsNew.visible = in.recentlyUpdatedVersion.has_value();
    if (in.recentlyUpdatedVersion)
        whatsNew.title = localized(QStringLiteral("menu.updatedWhatsNew"), *in.recentlyUpdatedVersion);
    entries.append(whatsNew);

    // This first checkUpdates entry becomes the kept update item. A staged auto-install turns its
    // title from "available" to "ready".
    StatusMenuEntry update = item({}, MenuCommand::checkUpdates);
    update.visible = in.availableVersion.has_value();
    if (in.availableVersion)
        update.title = localized(in.stagedAutoInstallVersion ? QStringLiteral("menu.updateReady")
                                                             : QStringLiteral("menu.updateAvailable"),
                                 *in.availableVersion);
    entries.append(update);

    // Signed-in users get the mode switch, titled for the mode they would switch to. Signed-out
    // users get the model download only while no local model is ready and no meeting is preparing;
    // otherwise no row is added.
    if (in.signedIn) {
        entries.append(item(localized(in.localDictationOn ? QStringLiteral("mode.switch.toProCloud")
                                                          : QStringLiteral("mode.switch.toLocal")),
                            MenuCommand::toggleDictationMode));
    } else if (!in.modelReady && in.meetingPhase != MeetingPhase::preparing) {
        entries.append(item(localized(QStringLiteral("menu.downloadLocalModel")), MenuCommand::downloadLocalModel));
    }
    entries.append(StatusMenuEntry::separator());

    entries.append(item(localized(QStringLiteral("menu.pasteLast")), MenuCommand::pasteLast));
    // This row has no command, so the submenu row is always listed; its contents come from
    // recent().
    StatusMenuEntry recent = item(localized(QStringLiteral("menu.recent")), std::nullopt);
    recent.kind = StatusMenuEntry::Kind::recentSubmenu;
    entries.append(recent);
    StatusMenuEntry tidy = item(localized(QStringLiteral("menu.tidy")), MenuCommand::tidyClipboard);
    // The shortcut shown on the tidy row comes from the inputs. setTidyShortcut also changes it on
    // the kept action between rebuilds.
    tidy.shortcut = in.tidyShortcut;
    entries.append(tidy);
    // Refresh voice needs an account that is authorized and not a guest.
    if (in.authorized && !in.guest)
        entries.append(item(localized(QStringLiteral("menu.refreshVoice")), MenuCommand::refreshVoice));
    entries.append(item(localized(QStringLiteral("menu.myWords")), MenuCommand::openWords));
    StatusMenuEntry settings = item(localized(QStringLiteral("menu.settings")), MenuCommand::openSettings);
    settings.shortcut = QKeySequence(Qt::CTRL | Qt::Key_Comma);
    entries.append(settings);
    entries.append(StatusMenuEntry::separator());

    // The meeting title arrives ready-made, taken from the text the controller last put on the
    // kept meeting item.
    entries.append(item(in.meetingTitle, MenuCommand::toggleMeeting));
    entries.append(item(localized(QStringLiteral("meeting.settings")), MenuCommand::openMeetingSettings));
    entries.append(item(localized(QStringLiteral("meeting.folder")), MenuCommand::openMeetingTranscripts));
    // The wake row exists only when a title is given. It is the only checkable row here, checked
    // when wake is enabled.
    if (in.wakeTitle) {
        StatusMenuEntry wake = item(*in.wakeTitle, MenuCommand::toggleWake);
        wake.checkable = true;
        wake.checked = in.wakeEnabled;
        entries.append(wake);
    }
    entries.append(item(localized(QStringLiteral("menu.setup")), MenuCommand::openSetup));
    entries.append(StatusMenuEntry::separator());

    // The second checkUpdates entry, present whenever an updater exists.
    if (in.updaterExists)
        entries.append(item(localized(QStringLiteral("menu.updates")), MenuCommand::checkUpdates));
    entries.append(item(localized(QStringLiteral("menu.feedback")), MenuCommand::reportBug));
    // Authorized accounts get sign-out; all others get account settings.
    if (in.authorized)
        entries.append(item(localized(QStringLiteral("menu.signOut")), MenuCommand::signOut));
    else
        entries.append(item(localized(QStringLiteral("menu.account")), MenuCommand::openAccountSettings));
    StatusMenuEntry quit = item(localized(QStringLiteral("menu.quit"), in.appName), MenuCommand::quit);
    quit.shortcut = QKeySequence(Qt::CTRL | Qt::Key_Q);
    entries.append(quit);
    return entries;
}

bool StatusMenuComposition::isListed(const DictationRecoveryRecord& record)
{
    // For example, an incomplete record with 1 byte of audio is listed, while a complete record,
    // or one with 0 bytes, is not.
    return !record.complete && record.audioBytes >= 1;
}

QList<StatusMenuEntry> StatusMenuComposition::recent(const RecentInputs& in)
{
    QList<StatusMenuEntry> entries;
    // With no transcripts, copy-latest and clear are disabled and a disabled placeholder row is
    // added.
    const bool haveTranscripts = !in.transcripts.isEmpty();

    StatusMenuEntry copyLatest = item(localized(QStringLiteral("menu.recent.copyLatest")),
                                      MenuCommand::copyLatestTranscript, false);
    copyLatest.shortcut = QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V);
    copyLatest.enabled = haveTranscripts;
    entries.append(copyLatest);
    entries.append(StatusMenuEntry::separator());

    // Recovery rows come before the transcripts. Each listed record gives a retry row and, when it
    // has text, a copy row.
    bool anyRecovery = false;
    for (const DictationRecoveryRecord& record : in.recoveries) {
        if (!isListed(record))
            continue;
        anyRecovery = true;
        // The start time is shown in local time, in the given locale's short format.
        const QString when = in.locale.toString(record.startedAt.toLocalTime(), QLocale::ShortFormat);
        // The length in whole seconds is the byte count over 48000, truncated toward zero. For
        // example, 120000 bytes shows 2 and 47999 bytes shows 0.
        StatusMenuEntry retry = item(localized(QStringLiteral("dictation.retryMenu"), when,
                                               qint64(record.audioBytes / audioBytesPerSecond)),
                                     MenuCommand::retrySavedDictation, false);
        // The record id is the argument that tells the command which saved dictation to retry or
        // copy.
        retry.argument = record.id;
        // Retry and discard are disabled while busy; the copy row stays enabled.
        retry.enabled = !in.busy;
        entries.append(retry);
        // The final text is preferred and the raw text is the fallback. With neither, no copy row
        // is added.
        const QString text = record.finalText.isEmpty() ? record.rawText : record.finalText;
        if (!text.isEmpty()) {
            StatusMenuEntry copy = item(localized(QStringLiteral("dictation.copySavedText")),
                                        MenuCommand::copyRecoveryText, false);
            copy.argument = record.id;
            entries.append(copy);
        }
    }
    // A single discard row covers all listed recoveries, followed by a separator before the
    // transcripts.
    if (anyRecovery) {
        StatusMenuEntry discard = item(localized(QStringLiteral("dictation.discardRecovery")),
                                       MenuCommand::discardRecoveryAudio, false);
        discard.enabled = !in.busy;
        entries.append(discard);
        entries.append(StatusMenuEntry::separator());
    }

    if (!haveTranscripts) {
        StatusMenuEntry empty = item(localized(QStringLiteral("menu.recent.empty")), std::nullopt, false);
        empty.enabled = false;
        entries.append(empty);
    }
    for (const DeliveryRecord& record : in.transcripts) {
        // Each transcript row copies the record with this id, and its tool tip is the full text.
        StatusMenuEntry copy = item(RecentTranscripts::menuTitle(record, in.now), MenuCommand::copyTranscript, false);
        copy.argument = record.id;
        copy.toolTip = record.text;
        // Failed deliveries get a warning symbol and a localized description of the failure.
        if (record.outcome == DeliveryOutcome::failed) {
            copy.symbol = QStringLiteral("exclamationmark.triangle");
            copy.symbolDescription = localized(QStringLiteral("menu.recent.failed"));
        }
        entries.append(copy);
    }
    entries.append(StatusMenuEntry::separator());
    StatusMenuEntry clear = item(localized(QStringLiteral("menu.recent.clear")), MenuCommand::clearRecentTranscripts,
                                 false);
    clear.enabled = haveTranscripts;
    entries.append(clear);
    return entries;
}

QString StatusMenuComposition::hudModeName(DictationMode mode)
{
    // Every mode other than bilingual maps to "translate".
    return mode == DictationMode::bilingual ? QStringLiteral("bilingual") : QStringLiteral("translate");
}

QString StatusMenuComposition::transcribingPrefix(bool korean)
{
    return korean ? QStringLiteral("미팅 전사 중 · ") : QStringLiteral("Transcribing meeting · ");
}

QString StatusMenuComposition::localModeLabel(bool korean)
{
    return korean ? QStringLiteral("무료 로컬 모드 · 이 기기에서만") : QStringLiteral("Free Local Mode · on this device");
}

int StatusMenuComposition::percentage(double fraction)
{
    // NaN would pass through clamp unchanged, so it is caught first and mapped to 0. Otherwise
    // 0.125 gives 12.5, rounded away from zero to 13; 1.7 clamps to 100; -0.3 clamps to 0.
    if (std::isnan(fraction))
        return 0;
    return int(std::round(std::clamp(fraction, 0.0, 1.0) * 100.0));
}

StatusMenuComposition::StatusAppearance StatusMenuComposition::status(const StatusInputs& in,
                                                                      const FailurePresenter& presentFailure,
                                                                      const QString& appName)
{
    StatusAppearance out;
    // The plain microphone symbol stays for Pasted, Connecting, Idle and any state not matched
    // below.
    out.symbol = QStringLiteral("mic");

    const EngineState::Value& value = in.engine.value();
    // Exactly one branch runs, chosen by the state's variant alternative. The final else covers
    // Idle and any state not listed.
    if (const auto* preparing = std::get_if<EngineState::Preparing>(&value)) {
        out.title = localized(QStringLiteral("menu.preparing"));
        out.hud = HUDState::preparing(hudModeName(preparing->mode), false);
        out.symbol = QStringLiteral("mic.fill");
    } else if (const auto* listening = std::get_if<EngineState::Listening>(&value)) {
        out.title = localized(listening->mode == DictationMode::bilingual ? QStringLiteral("menu.listening.bilingual")
                                                                         : QStringLiteral("menu.listening.translate"));
        out.hud = HUDState::listening(hudModeName(listening->mode), true);
        out.symbol = QStringLiteral("mic.fill");
    } else if (const auto* processing = std::get_if<EngineState::Processing>(&value)) {
        out.title = localized(QStringLiteral("menu.processing"));
        out.hud = HUDState::processing(hudModeName(processing->mode));
        out.symbol = QStringLiteral("ellipsis.circle");
    } else if (std::holds_alternative<EngineState::Pasted>(value)) {
        out.title = localized(QStringLiteral("menu.ready"));
        out.hud = HUDState::done();
    } else if (std::holds_alternative<EngineState::Held>(value)) {
        out.title = localized(QStringLiteral("menu.pending"));
        out.hud = HUDState::pending();
        out.symbol = QStringLiteral("doc.on.clipboard");
    } else if (const auto* failed = std::get_if<EngineState::Failed>(&value)) {
        // The caller's presenter supplies both the title and the HUD button for the error.
        const auto [text, action] = presentFailure(failed->error);
        out.title = text;
        out.hud = HUDState::error(text, action);
        out.symbol = QStringLiteral("exclamationmark.circle");
    } else if (std::holds_alternative<EngineState::Connecting>(value)) {
        out.title = localized(QStringLiteral("menu.connecting"));
        // Connecting and the final else do not choose a new HUD; they take what the current HUD's
        // keptOrHidden returns.
        out.hud = in.currentHUD.keptOrHidden();
    } else {
        out.title = localized(QStringLiteral("menu.ready"));
        out.hud = in.currentHUD.keptOrHidden();
    }

    const bool korean = in.languageCode == QStringLiteral("ko");
    // These overrides run after the engine branch and replace its title; the HUD chosen above
    // stays. Meeting capture wins first, then a running transcription, then the idle mode label.
    if (in.meetingCaptureActive) {
        out.title = localized(QStringLiteral("meeting.recording"));
        out.symbol = QStringLiteral("record.circle.fill");
    } else if (in.transcription) {
        // The prefix is followed by the time-left phrase exactly as given.
        out.title = transcribingPrefix(korean) + in.timeLeftPhrase;
    } else if (in.engine.is<EngineState::Idle>()) {
        // Idle shows Pro Cloud only when signed in with local dictation off; otherwise it shows
        // Free Local.
        out.title = localized(in.signedIn && !in.localDictationOn ? QStringLiteral("mode.status.proCloud")
                                                                  : QStringLiteral("mode.status.freeLocal"));
    }

    // The header, tool tip and accessible name all repeat the final title after the overrides.
    out.headerState = out.title;
    // The account line is the email only when signed in and an email is known; otherwise it is the
    // local-mode label.
    out.headerAccount = in.signedIn && in.email ? in.email : std::optional<QString>(localModeLabel(korean));
    out.toolTip = out.title;
    out.accessibleName = appName + QStringLiteral(": ") + out.title;
    return out;
}

QString StatusMenuComposition::meetingTitle(bool meetingCaptureActive,
                                            const std::optional<MeetingTranscriptionProgress>& progress,
                                            const QString& timeLeftPhrase, bool korean)
{
    if (meetingCaptureActive)
        return localized(QStringLiteral("meeting.stop"));
    if (!progress)
        return localized(QStringLiteral("meeting.start"));
    // For example, a fraction of 0.426 with phrase P gives "Transcribing meeting · 43% (P)".
    return transcribingPrefix(korean) + QString::number(percentage(progress->fraction())) + QStringLiteral("% (")
        + timeLeftPhrase + QStringLiteral(")");
}

std::optional<QString> StatusMenuComposition::runtimeActivityKind(bool meetingCaptureActive, bool coordinatorBusy,
                                                                  const MeetingTranscriptionState& transcription,
                                                                  const EngineState& engine)
{
    // Checked in priority order: recording, then transcription, then a dictation turn. The first
    // that holds names the activity; with none, nothing is returned.
    if (meetingCaptureActive || coordinatorBusy)
        return QStringLiteral("meeting_recording");
    if (std::holds_alternative<MeetingTranscriptionState::Running>(transcription.value))
        return QStringLiteral("meeting_transcription");
    if (isTurnInProgress(engine))
        return QStringLiteral("dictation");
    return std::nullopt;
}

bool StatusMenuComposition::isTurnInProgress(const EngineState& state)
{
    // Connecting, Held, Pasted, Failed and Idle do not count as a turn.
    return state.is<EngineState::Preparing>() || state.is<EngineState::Listening>()
        || state.is<EngineState::Processing>();
}
