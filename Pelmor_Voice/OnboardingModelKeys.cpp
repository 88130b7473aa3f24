// The keys screen's side of the onboarding model: capturing a trigger or a tidy key through
// the engine, checking it against the other keys, and storing it or saying why not.
#include "Pelmor_Voice/OnboardingModel.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/StoredEngineSettings.h"

#include <QPointer>

#include <algorithm>

namespace {

// Capturing a dictation trigger or a tidy key goes through the engine's pending captureTrigger.
// beginCapture stops the key test, bumps m_captureToken and clears the screen's messages and
// questions. Each completion handler ignores an answer whose token is stale, then calls
// clearCapture. applyCapturedTrigger checks a trigger against unusable codes, typing keys, tidy
// keys, other triggers and the engine's refusal before saving it, and turns a key owned by another
// mode into a pending move. Tidy captures release the held tidy keys while listening and check the
// new key with tidyShortcutProblem.
constexpr quint32 escapeKeyCode = 53;
// Replaces the engine's pending capture; the empty handler is never called.
constexpr double abandonCaptureTimeoutSeconds = 0.01;

// Only a plain escape; it cancels a capture without any message.
bool isEscape(const TriggerKind& gesture)
{
    const auto* key = gesture.as<TriggerKind::Key>();
    return key && key->keyCode == escapeKeyCode && key->modifiers == 0;
}

// Holds never match; only plain keys reported with TriggerKind::unusableKeyCode do.
bool isUnusableKey(const TriggerKind& gesture)
{
    const auto* key = gesture.as<TriggerKind::Key>();
    return key && key->keyCode == TriggerKind::unusableKeyCode;
}

} // namespace

void OnboardingModel::beginCapture()
{
    // A running test period is abandoned, so its late answer fails its own token check.
    stopKeyTest();
    // Any earlier capture's answer now fails the token check in its completion handler.
    ++m_captureToken;
    assign(m_capturing, true, &OnboardingModel::capturingChanged);
    assign(m_captured, std::optional<QString>(), &OnboardingModel::capturedChanged);
    assign(m_capturedConfirmation, std::optional<QString>(), &OnboardingModel::capturedConfirmationChanged);
    setKeyMessage(std::nullopt);
    // The pending move and reset confirmation are cleared so no earlier question stays on screen.
    setPendingMove(std::nullopt);
    assign(m_confirmingReset, false, &OnboardingModel::confirmingResetChanged);
}

void OnboardingModel::startCapture(DictationMode mode, std::optional<TriggerKind> replacing)
{
    beginCapture();
    assign(m_capturingMode, std::optional<DictationMode>(mode), &OnboardingModel::capturingModeChanged);
    assign(m_capturingReplacement, replacing, &OnboardingModel::capturingReplacementChanged);
    // The token is read after beginCapture bumped it.
    const quint64 token = m_captureToken;
    QPointer<OnboardingModel> self(this);
    m_engine.captureTrigger(captureTimeoutSeconds,
                            [self, token, mode, replacing](const std::optional<TriggerKind>& gesture) {
                                if (self)
                                    self->captureCompleted(gesture, token, mode, replacing);
                            });
}

void OnboardingModel::captureCompleted(const std::optional<TriggerKind>& gesture, quint64 token, DictationMode mode,
                                       const std::optional<TriggerKind>& replacing)
{
    if (token != m_captureToken)
        return; // a newer capture or a cancel came in between
    // Capture state is cleared first, whatever the outcome.
    clearCapture();
    // A timeout shows a message, then falls through to restart the test.
    if (!gesture) {
        setKeyMessage(localized(QStringLiteral("keys.capture.timeout")));
    } else if (!isEscape(*gesture)) {
        applyCapturedTrigger(gesture->withMode(mode), mode, replacing, false);
        // A stored key restarted the test; a key pressed again as itself leaves it stopped.
        if (!m_keyMessage && !m_pendingMove)
            return;
    }
    // Reached on a timeout, on escape, or when the key was refused or left as a pending move.
    restartKeyTestIfAutomatic();
}

void OnboardingModel::applyCapturedTrigger(const TriggerKind& trigger, DictationMode mode,
                                           const std::optional<TriggerKind>& replacing, bool moving)
{
    // The name is computed up front for every message below.
    const QString name = displayName(trigger, m_keyboardLayout.get());
    if (isUnusableKey(trigger)) {
        setKeyMessage(localized(QStringLiteral("keys.capture.unusable")));
        return;
    }
    if (const std::optional<QString> warning = typingKeyWarning(trigger)) {
        setKeyMessage(warning);
        return;
    }
    // A plain key with the same code and modifiers as a tidy key is refused.
    if (const auto* key = trigger.as<TriggerKind::Key>(); key && m_tidyKeys.contains(TidyShortcut { key->keyCode, key->modifiers })) {
        setKeyMessage(localized(QStringLiteral("ob.keys.usedForTidy"), name));
        return;
    }

    QList<TriggerKind> placed = m_triggers;
    const QString gesture = trigger.gestureID();
    // Triggers of every mode are matched by gestureID.
    const auto existing = std::find_if(placed.cbegin(), placed.cend(),
                                       [&gesture](const TriggerKind& other) { return other.gestureID() == gesture; });
    if (existing != placed.cend()) {
        const TriggerKind owner = *existing;
        // Within the same mode, the key is either confirmed as pressed again or refused as already
        // in use.
        if (owner.mode() == mode) {
            if (replacing && replacing->gestureID() == gesture) {
                // The key being replaced, pressed again: it stays as it is.
                assign(m_captured, std::optional<QString>(name), &OnboardingModel::capturedChanged);
                assign(m_capturedConfirmation,
                       std::optional<QString>(localized(QStringLiteral("keys.capture.confirmedHold"), name)),
                       &OnboardingModel::capturedConfirmationChanged);
                setKeyMessage(std::nullopt);
            } else {
                setKeyMessage(localized(QStringLiteral("ob.keys.already"), name));
            }
            return;
        }
        // Without moving, the user is asked first. The move records the trigger, the mode, the
        // replacement and the owner's mode.
        if (!moving) {
            setPendingMove(PendingKeyMove { trigger, mode, replacing, owner.mode() });
            setKeyMessage(std::nullopt);
            return;
        }
        // When moving, the key is taken from its other mode before it is placed.
        placed.removeAll(owner);
    }

    // A replaced trigger keeps its slot. Example: with placed [A, B] and replacing A, the new key
    // goes to index 0. If the replacement is gone, the key goes before the first trigger of its
    // mode, or at the end when the mode has none, since then firstOfMode equals cend.
    const qsizetype replaced = replacing ? placed.indexOf(*replacing) : -1;
    if (replaced >= 0) {
        placed[replaced] = trigger;
    } else if (replacing) {
        const auto firstOfMode = std::find_if(placed.cbegin(), placed.cend(),
                                              [mode](const TriggerKind& other) { return other.mode() == mode; });
        placed.insert(firstOfMode - placed.cbegin(), trigger);
    } else {
        placed.append(trigger);
    }

    setPendingMove(std::nullopt);
    // A key another client holds as a hot key would never start dictation: keep the list
    // the engine had and say so, rather than store a key that cannot work.
    if (m_engine.updateTriggers(placed).contains(trigger)) {
        // The second update restores the engine to the stored list; m_triggers is never changed on
        // this path.
        m_engine.updateTriggers(m_triggers);
        setKeyMessage(localized(QStringLiteral("keys.capture.taken"), name));
        return;
    }
    setTriggers(std::move(placed));
    // Triggers are stored only after the engine has accepted them.
    StoredEngineSettings::saveTriggers(m_triggers, m_defaults);
    setKeyMessage(std::nullopt);

    assign(m_captured, std::optional<QString>(name), &OnboardingModel::capturedChanged);
    assign(m_capturedConfirmation, std::optional<QString>(localized(QStringLiteral("keys.capture.confirmedHold"), name)),
           &OnboardingModel::capturedConfirmationChanged);
    // The period still listening tested the old keys.
    stopKeyTest();
    // A fresh test state drops any earlier result for the old keys.
    setKeyTest(KeyTestState {});
    restartKeyTestIfAutomatic();
}

void OnboardingModel::startTidyCapture(std::optional<TidyShortcut> replacing)
{
    beginCapture();
    assign(m_capturingTidy, true, &OnboardingModel::capturingTidyChanged);
    // No tidy key may fire, or be refused as taken by ourselves, while the user presses one.
    holdTidyKeys({});
    const quint64 token = m_captureToken;
    QPointer<OnboardingModel> self(this);
    m_engine.captureTrigger(captureTimeoutSeconds, [self, token, replacing](const std::optional<TriggerKind>& gesture) {
        if (self)
            self->tidyCaptureCompleted(gesture, token, replacing);
    });
}

void OnboardingModel::tidyCaptureCompleted(const std::optional<TriggerKind>& gesture, quint64 token,
                                           const std::optional<TidyShortcut>& replacing)
{
    // Stale answers from a cancelled or newer capture are ignored.
    if (token != m_captureToken)
        return;
    // Because m_capturingTidy is still set here, clearCapture holds the tidy keys again before any
    // check below.
    clearCapture();
    if (!gesture) {
        setKeyMessage(localized(QStringLiteral("keys.capture.timeout")));
        return;
    }
    // Escape ends the tidy capture silently.
    if (isEscape(*gesture))
        return;
    if (isUnusableKey(*gesture)) {
        setKeyMessage(localized(QStringLiteral("keys.capture.unusable")));
        return;
    }
    QList<TidyShortcut> others = m_tidyKeys;
    // The key being replaced does not count as a conflict with itself.
    if (replacing)
        others.removeAll(*replacing);
    if (std::optional<QString> problem = tidyShortcutProblem(*gesture, others, m_triggers, m_keyboardLayout.get())) {
        setKeyMessage(std::move(problem));
        return;
    }
    const auto* key = gesture->as<TriggerKind::Key>();
    const TidyShortcut shortcut { key->keyCode, key->modifiers };
    QList<TidyShortcut> keys = m_tidyKeys;
    // A replaced key keeps its position; otherwise the key is appended unless it is already
    // present, so no duplicates are added.
    const qsizetype replaced = replacing ? keys.indexOf(*replacing) : -1;
    if (replaced >= 0)
        keys[replaced] = shortcut;
    else if (!keys.contains(shortcut))
        keys.append(shortcut);
    setTidyKeys(std::move(keys));
    const QString name = displayName(*gesture, m_keyboardLayout.get());
    assign(m_captured, std::optional<QString>(name), &OnboardingModel::capturedChanged);
    assign(m_capturedConfirmation, std::optional<QString>(localized(QStringLiteral("keys.capture.confirmedPress"), name)),
           &OnboardingModel::capturedConfirmationChanged);
    applyTidyShortcuts();
}

void OnboardingModel::clearCapture()
{
    // Read before the flag is cleared below.
    const bool wasTidy = m_capturingTidy;
    assign(m_capturing, false, &OnboardingModel::capturingChanged);
    assign(m_capturingMode, std::optional<DictationMode>(), &OnboardingModel::capturingModeChanged);
    assign(m_capturingReplacement, std::optional<TriggerKind>(), &OnboardingModel::capturingReplacementChanged);
    assign(m_capturingTidy, false, &OnboardingModel::capturingTidyChanged);
    // The tidy keys released by startTidyCapture are held again from the stored list.
    if (wasTidy)
        holdTidyKeys(m_tidyKeys);
}

void OnboardingModel::cancelCapture()
{
    // With no capture running there is nothing to cancel, and going on would abandon a key test's
    // capture.
    if (!m_capturing)
        return;
    // The token is bumped before the capture is abandoned, so any late answer is dropped.
    ++m_captureToken;
    clearCapture();
    m_engine.captureTrigger(abandonCaptureTimeoutSeconds, {});
    restartKeyTestIfAutomatic();
}

void OnboardingModel::setPendingMove(std::optional<PendingKeyMove> move)
{
    assign(m_pendingMove, std::move(move), &OnboardingModel::pendingMoveChanged);
}

void OnboardingModel::setTidyCaptureReplacesPrimary(bool replacesPrimary)
{
    assign(m_tidyCaptureReplacesPrimary, replacesPrimary, &OnboardingModel::tidyCaptureReplacesPrimaryChanged);
}

QList<TidyShortcut> OnboardingModel::holdTidyKeys(const QList<TidyShortcut>& shortcuts)
{
    // With no callback, nothing is held and an empty list is returned; otherwise the callback's
    // result is passed back.
    if (!m_callbacks.applyTidyKeys)
        return {};
    return m_callbacks.applyTidyKeys(shortcuts);
}
