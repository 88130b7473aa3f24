/*
 * Gives the HUD's actions and state cases their string names and decides which states an idle
 * engine leaves on screen.
 */
#include "Pelmor_Voice/HUDState.h"

// The names are the enumerator spellings; a value outside them gives an empty string.
QString rawValue(HUDAction action)
{
    switch (action) {
    case HUDAction::close:
        return QStringLiteral("close");
    case HUDAction::reconnect:
        return QStringLiteral("reconnect");
    case HUDAction::microphoneSettings:
        return QStringLiteral("microphoneSettings");
    case HUDAction::accessibilitySettings:
        return QStringLiteral("accessibilitySettings");
    case HUDAction::retryTranscription:
        return QStringLiteral("retryTranscription");
    case HUDAction::openLocalModel:
        return QStringLiteral("openLocalModel");
    case HUDAction::openWhatsNew:
        return QStringLiteral("openWhatsNew");
    case HUDAction::openDiagnosticsSettings:
        return QStringLiteral("openDiagnosticsSettings");
    case HUDAction::openAccount:
        return QStringLiteral("openAccount");
    }
    return {};
}

HUDState HUDState::keptOrHidden() const
{
    // Six kinds are kept as they are; every other kind, error and pending included, becomes
    // hidden.
    switch (kind()) {
    case Kind::updated:
    case Kind::tidying:
    case Kind::tidied:
    case Kind::tidyUnchanged:
    case Kind::tidyRestored:
    case Kind::diagnosticsNotice:
        return *this;
    default:
        return hidden();
    }
}

// kind() is the variant index, so each name here pairs with the case at that position in Value.
QString HUDState::caseName() const
{
    switch (kind()) {
    case Kind::preparing:
        return QStringLiteral("preparing");
    case Kind::listening:
        return QStringLiteral("listening");
    case Kind::processing:
        return QStringLiteral("processing");
    case Kind::error:
        return QStringLiteral("error");
    case Kind::updated:
        return QStringLiteral("updated");
    case Kind::hidden:
        return QStringLiteral("hidden");
    case Kind::done:
        return QStringLiteral("done");
    case Kind::copied:
        return QStringLiteral("copied");
    case Kind::pending:
        return QStringLiteral("pending");
    case Kind::tidying:
        return QStringLiteral("tidying");
    case Kind::tidied:
        return QStringLiteral("tidied");
    case Kind::tidyUnchanged:
        return QStringLiteral("tidyUnchanged");
    case Kind::tidyRestored:
        return QStringLiteral("tidyRestored");
    case Kind::diagnosticsNotice:
        return QStringLiteral("diagnosticsNotice");
    }
    return {};
}
