// The keys screen's key test, its remedy for an Fn hold that never arrives, and the
// keyboard layout's claim on the keys of hold triggers with its fix.
#include "Pelmor_Voice/OnboardingModel.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/PermissionCoach.h"
#include "Platform/Clock.h"
#include "Platform/KeyboardLayout.h"
#include "Platform/Log.h"
#include "Platform/SettingsLauncher.h"

#include <QPointer>

#include <algorithm>

namespace {

// The key test listens for one gesture at a time through the engine's trigger capture and reports
// whether the user pressed a stored trigger, some other key, or nothing. startKeyTest tags each
// listening period with m_keyTestToken, and keyTestResult drops any answer whose token is stale.
// After a timeout or a foreign key, keyTestResult starts again with one attempt fewer. When the
// first bilingual trigger is an Fn hold that never arrives, missedFn is set and
// replaceFnWithRightOption rewrites every Fn hold to right Option. The second half asks the
// keyboard layout whether it claims the key codes of hold triggers, keeps the answer in m_fnUsage,
// and fixFnUsage opens the desktop's keyboard settings or shows help while handing the permission
// coach a probe for the claim.
constexpr quint32 escapeKeyCode = 53;
// Replaces the engine's pending capture; the empty handler is never called.
constexpr double abandonCaptureTimeoutSeconds = 0.01;

const Logger& logger()
{
    static const Logger log(QStringLiteral("keys"));
    return log;
}

// True only for a plain escape key with no modifiers; a modified escape counts as an ordinary key.
bool isEscape(const TriggerKind& gesture)
{
    const auto* key = gesture.as<TriggerKind::Key>();
    return key && key->keyCode == escapeKeyCode && key->modifiers == 0;
}

// Gestures nobody can adopt as a trigger: typing keys, and keys without a stored code.
bool isUnadoptable(const TriggerKind& gesture)
{
    const auto* key = gesture.as<TriggerKind::Key>();
    if (key && key->keyCode == TriggerKind::unusableKeyCode)
        return true;
    // A typing key is one for which typingKeyWarning has a message to show.
    return typingKeyWarning(gesture).has_value();
}

// Only modifier holds whose key set includes fn count; control holds and plain keys give false.
bool holdsFn(const TriggerKind& trigger)
{
    const auto* hold = trigger.as<TriggerKind::ModifierHold>();
    return hold && hold->keys.contains(ModifierKey::fn);
}

} // namespace

void OnboardingModel::setKeyTest(KeyTestState state)
{
    assign(m_keyTest, std::move(state), &OnboardingModel::keyTestChanged);
}

void OnboardingModel::startKeyTest(int attemptsLeft)
{
    // No test runs in preview, or while a capture owns the engine's pending capture.
    if (m_isPreview || m_capturing)
        return;
    // Without a bilingual trigger there is nothing to test against. attemptsLeft bounds the chain
    // of retries: starting at 3 allows at most three periods, since each retry passes one fewer
    // and 0 stops.
    if (triggersFor(DictationMode::bilingual).isEmpty() || attemptsLeft <= 0)
        return;
    // Each period gets a fresh token, so a result from any earlier period fails the check in
    // keyTestResult.
    const quint64 token = ++m_keyTestToken;
    KeyTestState state = m_keyTest;
    state.listening = true;
    setKeyTest(std::move(state));
    // keyTestResult compares against this start time to tell a real timeout from an empty answer
    // given at once.
    const double startedAt = m_monitor.scheduler().clock().uptime();
    QPointer<OnboardingModel> self(this);
    // A stopped engine answers at once, inside this call.
    m_engine.captureTrigger(keyTestPeriodSeconds,
                            [self, token, startedAt, attemptsLeft](const std::optional<TriggerKind>& heard) {
                                if (self)
                                    self->keyTestResult(heard, token, startedAt, attemptsLeft);
                            });
}

void OnboardingModel::stopKeyTest()
{
    // The token is bumped first so that the pending period's result is dropped even if it still
    // arrives.
    ++m_keyTestToken;
    // The capture is replaced only when it belongs to this test; during a real capture, replacing
    // it would abandon the user's capture.
    if (m_keyTest.listening && !m_capturing)
        m_engine.captureTrigger(abandonCaptureTimeoutSeconds, {});
    KeyTestState state = m_keyTest;
    state.listening = false;
    setKeyTest(std::move(state));
}

void OnboardingModel::keyTestResult(const std::optional<TriggerKind>& heard, quint64 token, double startedAt,
                                    int attemptsLeft)
{
    if (token != m_keyTestToken)
        return; // a newer period, a stop or a capture came in between
    KeyTestState state = m_keyTest;
    state.listening = false;
    // Listening is cleared before any early return, so the screen never stays in the listening
    // state once an answer is in.
    setKeyTest(state);
    // Escape ends the test without a retry.
    if (heard && isEscape(*heard))
        return;
    if (!heard) {
        // Too soon for a timeout: the engine is not listening; trying again would spin.
        if (m_monitor.scheduler().clock().uptime() - startedAt <= keyTestMinimumPeriodSeconds)
            return;
        const QList<TriggerKind> bilingual = triggersFor(DictationMode::bilingual);
        // missedFn is only raised when the first bilingual trigger holds fn and the state has not
        // already passed.
        if (!bilingual.isEmpty() && holdsFn(bilingual.first()) && !state.ok) {
            state.missedFn = true;
            setKeyTest(state);
        }
        // A timeout keeps listening, with one attempt fewer, until attemptsLeft runs out.
        startKeyTest(attemptsLeft - 1);
        return;
    }
    const QString gesture = heard->gestureID();
    // Gestures are compared by gestureID against triggers of every mode, so pressing any stored
    // trigger passes.
    const bool isTrigger = std::any_of(m_triggers.cbegin(), m_triggers.cend(),
                                       [&gesture](const TriggerKind& trigger) { return trigger.gestureID() == gesture; });
    if (isTrigger) {
        // A pass clears the offered key and missedFn and does not restart, so the test stops after
        // success.
        setKeyTest(KeyTestState { false, true, std::nullopt, false });
        return;
    }
    // Only adoptable keys are offered to useHeardKey. Typing keys and unusable codes are
    // forgotten, but they still count as a failed attempt.
    state.other = isUnadoptable(*heard) ? std::nullopt : heard;
    state.ok = false;
    setKeyTest(std::move(state));
    // A wrong key keeps the test going with one attempt fewer.
    startKeyTest(attemptsLeft - 1);
}

void OnboardingModel::restartKeyTestIfAutomatic()
{
    // No restart during a capture or while a period is already listening, which would start a
    // second period alongside it.
    if (m_keyTestAuto && !m_capturing && !m_keyTest.listening)
        startKeyTest(keyTestAutoAttempts);
}

void OnboardingModel::useHeardKey()
{
    if (!m_keyTest.other)
        return;
    const TriggerKind heard = *m_keyTest.other;
    // The offered key is cleared first so it cannot be applied twice; the other fields are kept.
    setKeyTest(KeyTestState { m_keyTest.listening, m_keyTest.ok, std::nullopt, m_keyTest.missedFn });
    const QList<TriggerKind> bilingual = triggersFor(DictationMode::bilingual);
    // The heard key replaces the first bilingual trigger; with none, applyCapturedTrigger appends
    // it.
    const std::optional<TriggerKind> replacing
        = bilingual.isEmpty() ? std::nullopt : std::optional<TriggerKind>(bilingual.first());
    // moving is false, so a key already owned by another mode becomes a pending move instead of
    // being taken from it.
    applyCapturedTrigger(heard.withMode(DictationMode::bilingual), DictationMode::bilingual, replacing, false);
}

// A pure rewrite that leaves non-Fn triggers as they are and keeps each hold's mode and duration.
// For example, a hold of {fn, shift} becomes {shift, rightOption}, in the order allModifierKeys
// gives, and a hold of {fn, rightOption} becomes {rightOption}.
QList<TriggerKind> OnboardingModel::triggersWithFnReplaced(const QList<TriggerKind>& triggers)
{
    QList<TriggerKind> rewritten;
    QSet<QString> gestures;
    for (const TriggerKind& trigger : triggers) {
        TriggerKind result = trigger;
        if (const auto* hold = trigger.as<TriggerKind::ModifierHold>(); hold && hold->keys.contains(ModifierKey::fn)) {
            QList<ModifierKey> keys;
            for (const ModifierKey key : allModifierKeys()) {
                // rightOption is kept if it was held or if fn was held; fn itself is never kept.
                const bool held = key == ModifierKey::rightOption
                    ? hold->keys.contains(ModifierKey::rightOption) || hold->keys.contains(ModifierKey::fn)
                    : key != ModifierKey::fn && hold->keys.contains(key);
                if (held)
                    keys.append(key);
            }
            result = TriggerKind::modifierHold(std::move(keys), hold->mode, hold->holdMilliseconds);
        }
        const QString gesture = result.gestureID();
        // Rewriting can make two triggers share a gesture ID, as holds of {fn} and {rightOption}
        // may; only the first is kept.
        if (gestures.contains(gesture))
            continue; // the first of two equal gestures stays
        gestures.insert(gesture);
        rewritten.append(std::move(result));
    }
    return rewritten;
}

void OnboardingModel::replaceFnWithRightOption()
{
    // Every mode's triggers are rewritten, then saved and applied.
    setTriggers(triggersWithFnReplaced(m_triggers));
    saveAndApplyTriggers();
    const QList<TriggerKind> bilingual = triggersFor(DictationMode::bilingual);
    std::optional<QString> name;
    std::optional<QString> confirmation;
    if (!bilingual.isEmpty()) {
        // The confirmation names the new first bilingual trigger; with no bilingual trigger, both
        // the name and the confirmation are cleared.
        name = displayName(bilingual.first(), m_keyboardLayout.get());
        confirmation = localized(QStringLiteral("keys.capture.confirmedHold"), *name);
    }
    assign(m_captured, name, &OnboardingModel::capturedChanged);
    assign(m_capturedConfirmation, confirmation, &OnboardingModel::capturedConfirmationChanged);
    // The period still listening tested the old keys.
    stopKeyTest();
    // A fresh state drops ok, the offered key and missedFn, so the Fn remedy no longer shows.
    setKeyTest(KeyTestState {});
    restartKeyTestIfAutomatic();
}

// ---- the keyboard layout's claim

bool OnboardingModel::usesFnHold() const
{
    return std::any_of(m_triggers.cbegin(), m_triggers.cend(), [](const TriggerKind& trigger) {
        return trigger.is<TriggerKind::ControlHold>() || trigger.is<TriggerKind::ModifierHold>();
    });
}

std::optional<FnKeyUsage> OnboardingModel::fnConflict() const
{
    // A conflict is reported only while some hold trigger exists and the layout claims something.
    if (!usesFnHold() || m_fnUsage == FnKeyUsage::nothing)
        return std::nullopt;
    return m_fnUsage;
}

// Gives the key codes a hold presses. Plain keys give an empty list, and so does a hold of fn
// alone.
QList<quint16> OnboardingModel::heldKeyCodes(const TriggerKind& trigger)
{
    // One code serves both a ControlHold and the control key of a modifier hold.
    constexpr quint16 control = 59;
    if (trigger.is<TriggerKind::ControlHold>())
        return { control };
    const auto* hold = trigger.as<TriggerKind::ModifierHold>();
    if (!hold)
        return {};
    QList<quint16> codes;
    for (const ModifierKey key : hold->keys) {
        switch (key) {
        case ModifierKey::fn:
            break; // never reaches X11: no key to claim
        case ModifierKey::control:
            codes.append(control);
            break;
        case ModifierKey::option:
            codes.append(58);
            break;
        case ModifierKey::command:
            codes.append(55);
            break;
        case ModifierKey::shift:
            codes.append(56);
            break;
        case ModifierKey::rightOption:
            codes.append(61);
            break;
        case ModifierKey::rightCommand:
            codes.append(54);
            break;
        }
    }
    return codes;
}

FnKeyUsage OnboardingModel::keymapFnUsage(const QList<TriggerKind>& triggers, KeyboardLayout* layout)
{
    // With no layout there is nothing to ask, and that counts as no conflict.
    if (!layout)
        return FnKeyUsage::nothing;
    for (const TriggerKind& trigger : triggers) {
        const QList<quint16> keys = heldKeyCodes(trigger);
        // The first trigger whose keys the layout claims decides. An unknown answer counts as no
        // claim, and holds with no codes are skipped.
        if (!keys.isEmpty() && layout->claimsHold(keys).value_or(false))
            return FnKeyUsage::inputSource;
    }
    return FnKeyUsage::nothing;
}

void OnboardingModel::refreshFnUsage()
{
    // Preview never reads the keymap.
    if (m_isPreview)
        return;
    assign(m_fnUsage, keymapFnUsage(m_triggers, m_keyboardLayout.get()), &OnboardingModel::fnUsageChanged);
    // The fix's instructions have done their work.
    if (m_fnUsage == FnKeyUsage::nothing && m_keyMessage == localized(QStringLiteral("keys.fn.help")))
        setKeyMessage(std::nullopt);
}

// Every link carries the same help key, so a failed open can still explain. Other desktops get no
// program and fall back to help only.
SettingsLink OnboardingModel::keyboardSettingsLink(DesktopKind desktop)
{
    if (desktop == DesktopKind::gnome)
        return { QStringLiteral("gnome-control-center"), { QStringLiteral("keyboard") }, QStringLiteral("keys.fn.help") };
    if (desktop == DesktopKind::kde)
        return { QStringLiteral("systemsettings"), { QStringLiteral("kcm_keyboard") }, QStringLiteral("keys.fn.help") };
    return { {}, {}, QStringLiteral("keys.fn.help") };
}

// Either service may be null; fixFnUsage then skips the open or the coach.
void OnboardingModel::setFnFixServices(SettingsLauncher* launcher, PermissionCoach* coach)
{
    m_fnFixLauncher = launcher;
    m_fnFixCoach = coach;
}

void OnboardingModel::fixFnUsage(std::optional<DesktopKind> desktop)
{
    // An explicit desktop overrides the detected one.
    const SettingsLink link = keyboardSettingsLink(desktop.value_or(PermissionMonitor::currentDesktop()));
    // Without a launcher, the open counts as failed and the help text is shown.
    const bool opened = m_fnFixLauncher && PermissionMonitor::openSettingsLink(link, *m_fnFixLauncher);
    logger().info("fn_fix_opened", { { "settings", opened ? "opened" : "help" } });
    // Where no settings program opened, the status line says what to change.
    setKeyMessage(opened ? std::nullopt : std::optional<QString>(localized(link.helpKey)));
    if (!m_fnFixCoach)
        return;
    // The probe reads the keymap itself, so it tells the truth after this model is gone.
    QPointer<OnboardingModel> self(this);
    const std::shared_ptr<KeyboardLayout> layout = m_keyboardLayout;
    // Triggers are copied as they are now, so once the model is gone the probe checks these keys.
    const QList<TriggerKind> triggers = m_triggers;
    m_fnFixCoach->setFnFixed([self, layout, triggers] {
        if (self) {
            // While the model lives, refreshing also updates fnUsage and can clear the help
            // message.
            self->refreshFnUsage();
            return self->fnUsage() == FnKeyUsage::nothing;
        }
        return keymapFnUsage(triggers, layout.get()) == FnKeyUsage::nothing;
    });
    m_fnFixCoach->show(std::nullopt);
}
