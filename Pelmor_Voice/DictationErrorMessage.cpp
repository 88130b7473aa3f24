/*
 * Turns engine errors and notices into HUD wording and a single HUD button, and maps each engine
 * state to what the HUD shows; a failed state reuses the error text and button functions here.
 */
#include "Pelmor_Voice/DictationErrorMessage.h"

#include "Pelmor_Voice/Localization.h"

namespace {

// True only for server errors whose detail matches exactly; any other kind carrying the same
// detail does not count.
bool isServerCode(const EngineError& error, QLatin1String code)
{
    return error.kind() == EngineError::Kind::server && error.detail() == code;
}

} // namespace

QString dictationErrorMessage(const EngineError& error)
{
    // Errors that carry an argument have it filled into their localised text; the rest use the key
    // alone.
    if (const std::optional<QString> argument = error.localizationArgument())
        return localized(error.localizationKey(), *argument);
    return localized(error.localizationKey());
}

HUDAction hudAction(const EngineError& error)
{
    switch (error.kind()) {
    case EngineError::Kind::network:
        return HUDAction::close;
    case EngineError::Kind::server:
        // These four codes all mean the audio was kept, so the HUD offers to retry its
        // transcription; any other server code closes, except a missing local model, which opens
        // the local model.
        for (const QLatin1String code : { QLatin1String("audio_saved"), QLatin1String("audio_partial_saved"),
                                          QLatin1String("interrupted_saved"), QLatin1String("local_empty_saved") }) {
            if (isServerCode(error, code))
                return HUDAction::retryTranscription;
        }
        if (isServerCode(error, QLatin1String("local_model_missing")))
            return HUDAction::openLocalModel;
        return HUDAction::close;
    case EngineError::Kind::microphoneDenied:
        return HUDAction::microphoneSettings;
    case EngineError::Kind::accessibilityMissing:
    case EngineError::Kind::inputMonitoringMissing:
        return HUDAction::accessibilitySettings;
    case EngineError::Kind::notSignedIn:
    case EngineError::Kind::noSpeech:
    case EngineError::Kind::tooShort:
    case EngineError::Kind::quotaExceeded:
        return HUDAction::close;
    }
    // Reached only for a kind value outside the listed enumerators, which also just closes.
    return HUDAction::close;
}

std::optional<QString> recordingNoticeText(const std::optional<DictationNotice>& notice)
{
    if (!notice)
        return std::nullopt;
    // Only the finishing-soon notice passes a value, its remaining seconds, into the text.
    if (const auto* soon = notice->as<DictationNotice::FinishingSoon>())
        return localized(notice->localizationKey(), soon->seconds);
    return localized(notice->localizationKey());
}

HUDState hudStateForEngineState(const EngineState& state, const HUDState& current)
{
    if (const auto* preparing = state.as<EngineState::Preparing>())
        return HUDState::preparing(rawValue(preparing->mode), false);
    if (const auto* listening = state.as<EngineState::Listening>())
        return HUDState::listening(rawValue(listening->mode), true);
    if (const auto* processing = state.as<EngineState::Processing>())
        return HUDState::processing(rawValue(processing->mode));
    if (state.is<EngineState::Pasted>())
        return HUDState::done();
    if (state.is<EngineState::Held>())
        return HUDState::pending();
    if (const auto* failed = state.as<EngineState::Failed>())
        return HUDState::error(dictationErrorMessage(failed->error), hudAction(failed->error));
    // Idle and connecting.
    return current.keptOrHidden();
}
