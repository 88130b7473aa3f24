// The dictation settings of the onboarding model: each change is stored and handed to the
// running engine in the same call.
#include "Pelmor_Voice/OnboardingModel.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "DictationEngine/EndPhrase.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/Defaults.h"

namespace {

// Defaults key for a mode's auto-enter flag: english has its own key and every other mode shares
// the bilingual one, matching autoEnter and setAutoEnter.
QString autoEnterKey(DictationMode mode)
{
    return mode == DictationMode::english ? QStringLiteral("autoEnterEnglish") : QStringLiteral("autoEnterBilingual");
}

} // namespace

// Filters the stored triggers by mode, keeping their stored order; a mode with no triggers gives
// an empty list.
QList<TriggerKind> OnboardingModel::triggersFor(DictationMode mode) const
{
    QList<TriggerKind> ofMode;
    for (const TriggerKind& trigger : m_triggers) {
        if (trigger.mode() == mode)
            ofMode.append(trigger);
    }
    return ofMode;
}

void OnboardingModel::setTriggers(QList<TriggerKind> triggers)
{
    assign(m_triggers, std::move(triggers), &OnboardingModel::triggersChanged);
}

// The list is written to defaults before the engine gets it, and any key message left from earlier
// is cleared.
void OnboardingModel::saveAndApplyTriggers()
{
    StoredEngineSettings::saveTriggers(m_triggers, m_defaults);
    m_engine.updateTriggers(m_triggers);
    assign(m_keyMessage, std::optional<QString>(), &OnboardingModel::keyMessageChanged);
}

void OnboardingModel::removeTrigger(const TriggerKind& trigger)
{
    QList<TriggerKind> kept = m_triggers;
    // removeAll drops every equal trigger, so duplicates go together; a trigger not in the list
    // leaves it unchanged, yet the list is still saved and applied.
    kept.removeAll(trigger);
    setTriggers(std::move(kept));
    saveAndApplyTriggers();
}

void OnboardingModel::restoreDefaultKeys()
{
    // A capture in progress is cancelled before the key lists are replaced.
    cancelCapture();
    setTriggers(TriggerKind::defaultTriggers());
    saveAndApplyTriggers();
    setTidyKeys(TidyShortcut::defaultList());
    applyTidyShortcuts();
    // With both key lists back at their defaults, the reset confirmation, any pending key move and
    // the captured key with its confirmation are all cleared.
    assign(m_confirmingReset, false, &OnboardingModel::confirmingResetChanged);
    assign(m_pendingMove, std::optional<PendingKeyMove>(), &OnboardingModel::pendingMoveChanged);
    assign(m_captured, std::optional<QString>(), &OnboardingModel::capturedChanged);
    assign(m_capturedConfirmation, std::optional<QString>(), &OnboardingModel::capturedConfirmationChanged);
}

void OnboardingModel::setConfirmingReset(bool confirming)
{
    assign(m_confirmingReset, confirming, &OnboardingModel::confirmingResetChanged);
}

bool OnboardingModel::autoEnter(DictationMode mode) const
{
    return mode == DictationMode::english ? m_autoEnterEnglish : m_autoEnterBilingual;
}

void OnboardingModel::setAutoEnter(bool enabled, DictationMode mode)
{
    if (mode == DictationMode::english)
        assign(m_autoEnterEnglish, enabled, &OnboardingModel::autoEnterEnglishChanged);
    else
        assign(m_autoEnterBilingual, enabled, &OnboardingModel::autoEnterBilingualChanged);
    // Stored under the mode's defaults key, after which the engine receives the combined set for
    // both modes, not just this one.
    m_defaults.setBool(autoEnterKey(mode), enabled);
    applyAutoEnter();
}

void OnboardingModel::applyAutoEnter()
{
    // Builds the set of modes with auto-enter on: bilingual on and english off gives {bilingual},
    // both off gives an empty set; the extra bundle IDs are read from defaults on every call.
    std::set<DictationMode> modes;
    if (m_autoEnterBilingual)
        modes.insert(DictationMode::bilingual);
    if (m_autoEnterEnglish)
        modes.insert(DictationMode::english);
    m_engine.setAutoEnter(modes, StoredEngineSettings::autoEnterExtraBundleIDs(m_defaults));
}

void OnboardingModel::setSendByVoiceEnabled(bool enabled)
{
    assign(m_sendByVoiceEnabled, enabled, &OnboardingModel::sendByVoiceEnabledChanged);
    m_defaults.setBool(QStringLiteral("sendByVoiceEnabled"), enabled);
    applySendByVoice();
}

void OnboardingModel::setSendByVoiceAllApps(bool allApps)
{
    assign(m_sendByVoiceAllApps, allApps, &OnboardingModel::sendByVoiceAllAppsChanged);
    m_defaults.setBool(QStringLiteral("sendByVoiceAllApps"), allApps);
    applySendByVoice();
}

void OnboardingModel::setSendByVoicePhrasesText(const QString& text)
{
    assign(m_sendByVoicePhrasesText, text, &OnboardingModel::sendByVoicePhrasesTextChanged);
    // Kept as typed: the user edits this text again later, commas and all.
    m_defaults.setString(QStringLiteral("sendByVoicePhrasesText"), text);
    applySendByVoice();
}

void OnboardingModel::applySendByVoice()
{
    // The stored text is split into phrases by EndPhrase::phrases each time it is applied, so the
    // defaults keep only the raw text.
    m_engine.setSendByVoice(m_sendByVoiceEnabled, EndPhrase::phrases(m_sendByVoicePhrasesText), m_sendByVoiceAllApps);
}

void OnboardingModel::setTidyKeys(QList<TidyShortcut> shortcuts)
{
    assign(m_tidyKeys, std::move(shortcuts), &OnboardingModel::tidyKeysChanged);
}

void OnboardingModel::removeTidyKey(const TidyShortcut& shortcut)
{
    QList<TidyShortcut> kept = m_tidyKeys;
    kept.removeAll(shortcut);
    setTidyKeys(std::move(kept));
    applyTidyShortcuts();
}

void OnboardingModel::applyTidyShortcuts()
{
    // holdTidyKeys returns the shortcuts it could not hold. When any fail, they are dropped, the
    // rest are passed to holdTidyKeys a second time and the taken message is shown; with three
    // shortcuts of which one fails, two are kept and held again.
    const QList<TidyShortcut> failed = holdTidyKeys(m_tidyKeys);
    if (failed.isEmpty()) {
        assign(m_keyMessage, std::optional<QString>(), &OnboardingModel::keyMessageChanged);
    } else {
        QList<TidyShortcut> kept;
        for (const TidyShortcut& shortcut : m_tidyKeys) {
            if (!failed.contains(shortcut))
                kept.append(shortcut);
        }
        setTidyKeys(kept);
        holdTidyKeys(m_tidyKeys);
        assign(m_keyMessage, std::optional<QString>(localized(QStringLiteral("settings.tidy.taken"))),
               &OnboardingModel::keyMessageChanged);
    }
    // Saved after any failed shortcuts are removed, so defaults get the list that was held the
    // second time, not the one first asked for.
    TidyShortcut::saveAll(m_tidyKeys, m_defaults);
}

// Returns nothing when the captured key can be a tidy shortcut, else the message for the first
// rule it breaks, checked in this order: not a key, a typing key without Command, Option or
// Control, already a tidy key, the reserved shortcut, or a clash with a dictation trigger.
std::optional<QString> OnboardingModel::tidyShortcutProblem(const TriggerKind& capture,
                                                            const QList<TidyShortcut>& tidyKeys,
                                                            const QList<TriggerKind>& triggers, KeyboardLayout* layout)
{
    const auto* key = capture.as<TriggerKind::Key>();
    if (!key)
        return localized(QStringLiteral("keys.polishKeysOnly"));
    // Shift alone still types a character, so it does not make a shortcut.
    constexpr quint32 shortcutModifiers
        = TidyShortcut::modifierCommand | TidyShortcut::modifierOption | TidyShortcut::modifierControl;
    if (isTypingKey(key->keyCode) && !(key->modifiers & shortcutModifiers))
        return localized(QStringLiteral("settings.tidy.needsModifier"));
    const TidyShortcut shortcut { key->keyCode, key->modifiers };
    if (tidyKeys.contains(shortcut))
        return localized(QStringLiteral("ob.keys.already"), displayName(capture, layout));
    if (shortcut == TidyShortcut::reserved())
        return localized(QStringLiteral("settings.tidy.conflict"));
    if (shortcut.collides(triggers))
        return localized(QStringLiteral("ob.keys.usedForDictation"), displayName(capture, layout));
    return std::nullopt;
}
