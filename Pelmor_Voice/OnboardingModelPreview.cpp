// The published fields set directly, as the screenshot gallery's canned states need them.
#include "Pelmor_Voice/OnboardingModel.h"

// Stores the step through assign with its change signal; unlike the settings setters, nothing here
// checks the order of steps, writes defaults or reaches the engine.
void OnboardingModel::setStep(OnboardingStep step)
{
    assign(m_step, step, &OnboardingModel::stepChanged);
}

void OnboardingModel::setPermissions(const PermissionState& permissions)
{
    assign(m_permissions, permissions, &OnboardingModel::permissionsChanged);
}

// The level is stored as given, with no clamping to any range.
void OnboardingModel::setMicLevel(float level)
{
    assign(m_micLevel, level, &OnboardingModel::micLevelChanged);
}

void OnboardingModel::setMicHeard(bool heard)
{
    assign(m_micHeard, heard, &OnboardingModel::micHeardChanged);
}

void OnboardingModel::setFnUsage(FnKeyUsage usage)
{
    assign(m_fnUsage, usage, &OnboardingModel::fnUsageChanged);
}

void OnboardingModel::setCapturing(bool capturing)
{
    assign(m_capturing, capturing, &OnboardingModel::capturingChanged);
}

// The capturing flag and the capturing mode are set separately and nothing here keeps them
// consistent, so a canned state can show a mode while not capturing.
void OnboardingModel::setCapturingMode(std::optional<DictationMode> mode)
{
    assign(m_capturingMode, mode, &OnboardingModel::capturingModeChanged);
}

void OnboardingModel::setCapturingReplacement(std::optional<TriggerKind> replacement)
{
    assign(m_capturingReplacement, std::move(replacement), &OnboardingModel::capturingReplacementChanged);
}

void OnboardingModel::setKeyMessage(std::optional<QString> message)
{
    assign(m_keyMessage, std::move(message), &OnboardingModel::keyMessageChanged);
}

// Replaces the whole status map, unlike setConnection, which copies the map and changes one key.
void OnboardingModel::setConnections(QMap<QString, QString> connections)
{
    assign(m_connections, std::move(connections), &OnboardingModel::connectionsChanged);
}

void OnboardingModel::setCards(QMap<QString, QString> cards)
{
    assign(m_cards, std::move(cards), &OnboardingModel::cardsChanged);
}

// Saved cards and drafts are set separately; loadVoiceSummary treats a kind whose draft equals its
// saved text as unedited, so giving both the same text makes that draft follow the backend.
void OnboardingModel::setSavedCards(QMap<QString, QString> cards)
{
    assign(m_savedCards, std::move(cards), &OnboardingModel::savedCardsChanged);
}

void OnboardingModel::setBuildingVoice(bool building)
{
    assign(m_buildingVoice, building, &OnboardingModel::buildingVoiceChanged);
}

void OnboardingModel::setVoiceStats(std::optional<VoiceRefresh::Stats> stats)
{
    assign(m_voiceStats, std::move(stats), &OnboardingModel::voiceStatsChanged);
}

void OnboardingModel::setLocalModelReady(bool ready)
{
    assign(m_localModelReady, ready, &OnboardingModel::localModelReadyChanged);
}

void OnboardingModel::setLocalModelDownloading(bool downloading)
{
    assign(m_localModelDownloading, downloading, &OnboardingModel::localModelDownloadingChanged);
}

void OnboardingModel::setLocalModelProgress(double progress)
{
    assign(m_localModelProgress, progress, &OnboardingModel::localModelProgressChanged);
}

// A std::set, so a permission listed twice is held once.
void OnboardingModel::setRetryVisible(std::set<Permission> permissions)
{
    assign(m_retryVisible, std::move(permissions), &OnboardingModel::retryVisibleChanged);
}
