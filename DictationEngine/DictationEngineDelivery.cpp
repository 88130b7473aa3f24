// Delivery of a turn's text on the engine: whether Return may follow, the insertion
// into the captured field or the hold on the clipboard, the reports to the application,
// the saved audio's clean-up, the paste check with auto-enter, and the re-paste.
#include "DictationEngine/DictationEngine.h"

#include "DictationEngine/AutoEnterPolicy.h"
#include "DictationEngine/EndPhrase.h"
#include "DictationEngine/RecoveryStore.h"
#include "DictationEngine/Support/EngineLog.h"
#include "Platform/Clock.h"
#include "Platform/Pasteboard.h"
#include "Platform/SyntheticKeyboard.h"

namespace {

// Turns the paster's later check of a paste into the outcome reported to the application: only
// `confirmed` counts as pasted, `unconfirmed` stays unconfirmed and `failed` is a failed delivery.
DeliveryOutcome outcomeOf(EnginePaster::Check check)
{
    switch (check) {
    case EnginePaster::Check::confirmed:
        return DeliveryOutcome::pasted;
    case EnginePaster::Check::unconfirmed:
        return DeliveryOutcome::unconfirmed;
    case EnginePaster::Check::failed:
        return DeliveryOutcome::failed;
    }
    // Each of the three checks returns inside the switch; this is reached only with a value
    // outside the enumeration.
    Q_UNREACHABLE();
    return DeliveryOutcome::failed;
}

} // namespace

// Decides the text to deliver and whether Return follows it. Hands-free turns, turns from recovery
// and an engine without a configuration get the text unchanged and no Return. A spoken send
// command, from `endWord` or the configured phrases, is tried first; otherwise Return follows only
// for modes listed in auto-enter.
DictationEngine::SubmitResolution DictationEngine::resolveSubmit(const QString& text, DictationMode mode,
                                                                 const std::optional<QString>& bundleID,
                                                                 bool handsFree, bool fromRecovery,
                                                                 const std::optional<QString>& endWord) const
{
    const SubmitResolution plain { text, false, false, false };
    if (handsFree || fromRecovery || !m_configuration)
        return plain;
    const EngineConfiguration& configuration = *m_configuration;
    // An end word is tried even with send-by-voice off, and then it replaces the configured
    // phrases.
    if (endWord || configuration.sendByVoiceEnabled) {
        const bool allApps = configuration.sendByVoiceAllApps;
        if (AutoEnterPolicy::allowsReturn(bundleID, configuration.autoEnterExtraBundleIDs, allApps)) {
            const QStringList phrases = endWord ? QStringList { *endWord } : configuration.sendByVoicePhrases;
            const EndPhrase::SendCommandMatch match = EndPhrase::sendCommandMatch(text, phrases);
            // A match that leaves no text (the user said only the send phrase) still counts as
            // matched but asks for no Return, so an empty field is not submitted.
            if (match.matched)
                return SubmitResolution { match.text, !match.text.isEmpty(), true, allApps };
        }
    }
    // Here `allApps` is false, so per-mode auto-enter reaches only the apps the policy admits by
    // default or through the extra bundle IDs.
    const bool submit = configuration.autoEnterModes.contains(mode)
                        && AutoEnterPolicy::allowsReturn(bundleID, configuration.autoEnterExtraBundleIDs, false);
    return SubmitResolution { text, submit, false, false };
}

// Hands-free text first loses its end command; when nothing remains, no delivery is made or
// reported and `then` still runs. For hands-free turns `then` runs once the insertion is
// scheduled, before it happens; for others, after the insert result was acted on.
void DictationEngine::deliver(const QString& text, const EnginePaster::Target& target,
                              const std::optional<QString>& turnID, DictationMode mode, bool handsFree,
                              bool handsFreeSubmit, bool submit, bool allApps, bool keepState,
                              std::function<void()> then)
{
    QString delivered = text;
    if (handsFree) {
        delivered = EndPhrase::removingEndCommand(text);
        if (delivered.isEmpty()) {
            if (!keepState)
                setState(EngineState::idle());
            EngineLog::engine().info(QStringLiteral("handsfree_empty_after_end_phrase"));
            if (then)
                then();
            return;
        }
    }
    auto context = std::make_shared<DeliveryContext>();
    context->turnID = turnID;
    context->text = delivered;
    context->mode = mode;
    context->target = target;
    // `at` dates the delivery records; `startUptime` is the base of the `delivery_check_ms`
    // measure in `reportDelivery`.
    context->at = m_scheduler.clock().now();
    context->startUptime = m_scheduler.clock().uptime();

    // The application has the text before anything is inserted.
    reportDelivery(m_self, context, DeliveryOutcome::unconfirmed);

    if (handsFree) {
        scheduleHandsFreeInsertion(std::move(context), handsFreeSubmit, keepState);
        if (then)
            then();
        return;
    }
    startInsertion(std::move(context), submit, allApps, keepState, std::move(then));
}

// Two callbacks follow one insertion: `completion` runs when the paster's later paste check ends,
// reporting its outcome and possibly pressing Return; the task's own continuation acts on the
// immediate insert result. Both use the same context, so clean-up of the saved audio happens once
// across them.
void DictationEngine::startInsertion(std::shared_ptr<DeliveryContext> context, bool submit, bool allApps,
                                     bool keepState, std::function<void()> then)
{
    std::weak_ptr<DictationEngine*> self = m_self;
    const quint64 generation = m_lifecycle.generation;
    std::shared_ptr<EnginePaster> paster = m_paster;
    EnginePaster::Completion completion = [self, context, submit, allApps](EnginePaster::Check check) {
        reportDelivery(self, context, outcomeOf(check));
        if (const auto engine = self.lock())
            (*engine)->handlePasteCheck(context, check, submit, allApps);
    };
    auto body = [self, generation, paster, context, completion, keepState,
                 then](CancellationToken) -> QCoro::Task<void> {
        const EnginePaster::InsertResult result = co_await paster->insert(context->text, context->target, completion);
        const auto engine = self.lock();
        if (!engine)
            co_return;
        // A stop during the insertion leaves the engine's state alone.
        const bool keep = keepState || !alive(self, generation);
        (*engine)->actOnInsertResult(result, context, keep);
        // `then` runs only after the insert result was handled, and not at all when the engine was
        // destroyed during the insertion.
        if (then)
            then();
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

// Only a paste into another app or an insertion the own-window handler accepts shows `pasted`,
// which falls back to `idle` after 0.4 s; every other result holds the text on the clipboard.
void DictationEngine::actOnInsertResult(const EnginePaster::InsertResult& result,
                                        const std::shared_ptr<DeliveryContext>& context, bool keepState)
{
    if (result.is<EnginePaster::InsertResult::Pasted>()) {
        if (!keepState) {
            setState(EngineState::pasted(context->text));
            afterDelay(pastedDisplaySeconds, [this] { idleAfterDelivery(); });
        }
        // Correction learning watches the pasted field of a dictated turn.
        if (context->turnID) {
            if (const std::optional<EnginePaster::Insertion> insertion = m_paster->lastInsertion()) {
                // Without a target application the watch gets no process id.
                const std::optional<qint64> pid
                    = context->target.app ? std::optional<qint64>(context->target.app->processID) : std::nullopt;
                m_pasteWatcher->addWatch(*context->turnID, pid, *insertion);
            }
        }
        return;
    }
    if (result.is<EnginePaster::InsertResult::OwnWindow>()) {
        if (m_insertIntoOwnWindow && m_insertIntoOwnWindow(context->text)) {
            // The own-window insertion bypasses the clipboard, so the transcript is put there only
            // when the user asked to keep it.
            if (m_paster->keepTranscriptOnClipboard()) {
                m_services.pasteboard->clear();
                m_services.pasteboard->writeText(context->text);
            }
            if (!keepState) {
                setState(EngineState::pasted(context->text));
                afterDelay(pastedDisplaySeconds, [this] { idleAfterDelivery(); });
            }
            // This path reports `pasted` from here, since the paster did not insert the text.
            reportDelivery(m_self, context, DeliveryOutcome::pasted);
            return;
        }
        holdText(context, keepState);
        return;
    }
    if (result.is<EnginePaster::InsertResult::SecureField>()) {
        EngineLog::paste().info(QStringLiteral("paste_held"), { { "reason", "secure_field" } });
        context->secureField = true;
        holdText(context, keepState);
        return;
    }
    if (const auto* refused = result.as<EnginePaster::InsertResult::Refused>())
        EngineLog::paste().info(QStringLiteral("paste_held"), { { "reason", refused->reason } });
    holdText(context, keepState);
}

// The clipboard is cleared before writing, so the held text replaces whatever was there.
void DictationEngine::holdText(const std::shared_ptr<DeliveryContext>& context, bool keepState)
{
    std::shared_ptr<Pasteboard> pasteboard = m_services.pasteboard;
    pasteboard->clear();
    pasteboard->writeText(context->text);
    if (context->secureField) {
        // Text meant for a password field leaves the clipboard after a while, unless the
        // user has copied something else since.
        const qint64 written = pasteboard->changeCount();
        // The timer captures only the pasteboard, not the engine, so the clearing still happens
        // after a stop. Comparing change counts means any copy made by the user in the 60 s keeps
        // the clipboard as it is.
        m_scheduler.after(secureHoldClipboardSeconds, [pasteboard, written] {
            if (pasteboard->changeCount() == written)
                pasteboard->clear();
        });
    }
    if (!keepState)
        setState(EngineState::held(context->text));
    // A held text is reported as a failed delivery, even though the user has it on the clipboard.
    reportDelivery(m_self, context, DeliveryOutcome::failed);
}

// Static and weakly bound because the application's delivery handler may destroy the engine; the
// lock is checked again after it. Re-pastes carry no turn id and report nothing. Example:
// `startUptime` 100.0 and uptime 100.25 log 250 ms.
void DictationEngine::reportDelivery(const std::weak_ptr<DictationEngine*>& self,
                                     const std::shared_ptr<DeliveryContext>& context, DeliveryOutcome outcome)
{
    const auto held = self.lock();
    if (!held || !context->turnID)
        return;
    DictationEngine* engine = *held;
    const QString id = *context->turnID;
    EngineLog::paste().info(QString(), { { "delivery_check_ms", (engine->m_scheduler.clock().uptime()
                                                                  - context->startUptime)
                                                                     * 1000.0 },
                                         { "outcome", rawValue(outcome) } });
    bool kept = false;
    if (engine->m_onDelivery) {
        const std::optional<RunningApplication>& app = context->target.app;
        DeliveryRecord record(id, context->text, context->mode, app ? app->name : std::nullopt,
                              app ? app->identifier : std::nullopt, context->at, outcome);
        record.secureField = context->secureField;
        kept = engine->m_onDelivery(record);
        if (!self.lock())
            return;
    }
    // The saved audio goes only once per context, and only when the application kept the record or
    // the paste was confirmed; a kept first `unconfirmed` report is enough.
    if (context->cleaned || !(kept || outcome == DeliveryOutcome::pasted))
        return;
    // A turn with no entry counts as complete.
    if (!engine->m_completeAudio.value(id, true)) {
        // The text came from part of the audio only: the full recording stays saved
        // for a retry, whatever became of the text.
        context->cleaned = true;
        EngineLog::engine().notice(QStringLiteral("dictation_recovery_kept_incomplete"));
        engine->notify(DictationNotice::recoveryAvailable());
        return;
    }
    // When either call throws, `cleaned` and the `m_completeAudio` entry stay, so a later report
    // for the same context tries the clean-up again.
    try {
        engine->m_recovery->update(id, std::nullopt, std::nullopt, std::nullopt, true);
        engine->m_recovery->remove(id);
    } catch (const std::exception&) {
        EngineLog::engine().error(QStringLiteral("dictation_recovery_cleanup_deferred"));
        return;
    }
    engine->m_completeAudio.remove(id);
    context->cleaned = true;
}

// A late failed check turns a shown `pasted` or `idle` into `held`, but not while a turn is
// recording, whose state must not be overwritten. A process id of zero or below is treated as
// unknown.
void DictationEngine::handlePasteCheck(const std::shared_ptr<DeliveryContext>& context, EnginePaster::Check check,
                                       bool submit, bool allApps)
{
    if (check == EnginePaster::Check::failed && !m_active
        && (m_state.is<EngineState::Pasted>() || m_state.is<EngineState::Idle>())) {
        setState(EngineState::held(context->text));
        EngineLog::paste().info(QStringLiteral("paste_failed_after_check"));
    }
    const std::optional<RunningApplication>& app = context->target.app;
    std::optional<qint64> pid;
    if (app && app->processID > 0)
        pid = app->processID;
    autoEnterAfterPaste(context->mode, app ? app->identifier : std::nullopt, pid, check, submit, allApps);
}

// Returns whether Return was sent. The refusals come in a fixed order and each is logged with its
// reason; without a process id the focus check is skipped.
bool DictationEngine::autoEnterAfterPaste(DictationMode mode, const std::optional<QString>& bundleID,
                                          std::optional<qint64> pid, EnginePaster::Check check, bool submit,
                                          bool allApps)
{
    const Logger& log = EngineLog::paste();
    const QString skipped = QStringLiteral("auto_enter_skipped");
    if (!submit)
        return false;
    if (check == EnginePaster::Check::failed) {
        log.info(skipped, { { "reason", "paste_failed" } });
        return false;
    }
    if (m_active) {
        log.info(skipped, { { "reason", "recording_active" } });
        return false;
    }
    if (pid && frontmostPID() != pid) {
        log.info(skipped, { { "reason", "focus_changed" } });
        return false;
    }
    // Without a configuration no extra apps are allowed.
    const QSet<QString> extra = m_configuration ? m_configuration->autoEnterExtraBundleIDs : QSet<QString>();
    if (!AutoEnterPolicy::allowsReturn(bundleID, extra, allApps)) {
        log.info(skipped, { { "reason", "app_not_allowed" } });
        return false;
    }
    postReturnKey();
    log.notice(QStringLiteral("auto_enter_sent"),
               { { "mode", rawValue(mode) },
                 { "app", bundleID.value_or(QStringLiteral("nil")) },
                 { "check", check == EnginePaster::Check::confirmed ? "confirmed" : "unconfirmed" } });
    return true;
}

// A Return handler set by the application replaces the synthetic keyboard; with neither, nothing
// is pressed.
void DictationEngine::postReturnKey()
{
    if (m_postReturnKey) {
        m_postReturnKey();
        return;
    }
    std::shared_ptr<SyntheticKeyboard> keyboard = m_services.keyboard;
    if (!keyboard)
        return;
    auto body = [keyboard](CancellationToken) -> QCoro::Task<void> { co_await keyboard->sendReturn(); };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

// Only a `pasted` state goes idle, so a newer turn's state or a hold survives the delay.
void DictationEngine::idleAfterDelivery()
{
    if (m_state.is<EngineState::Pasted>())
        setState(EngineState::idle());
}

// Re-pastes the last result into the field that has the focus now. It does nothing while a turn is
// active, also checked again after the target capture. The context has no turn id, so nothing is
// reported, no correction watch starts and Return is never pressed.
void DictationEngine::pasteLastResult()
{
    if (m_lastResult.isEmpty() || m_active)
        return;
    const QString text = m_lastResult;
    std::weak_ptr<DictationEngine*> self = m_self;
    std::shared_ptr<EnginePaster> paster = m_paster;
    // The field that has the focus now, not the one of the turn that made the text.
    auto body = [self, paster, text](CancellationToken) -> QCoro::Task<void> {
        const EnginePaster::Target target = co_await paster->captureTarget();
        const auto engine = self.lock();
        if (!engine || (*engine)->m_active)
            co_return;
        auto context = std::make_shared<DeliveryContext>();
        context->text = text;
        context->target = target;
        context->at = (*engine)->m_scheduler.clock().now();
        context->startUptime = (*engine)->m_scheduler.clock().uptime();
        (*engine)->startInsertion(std::move(context), false, false, false);
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}
