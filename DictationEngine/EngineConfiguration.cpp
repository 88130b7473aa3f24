/*
 * Builds the engine's configuration from the application's settings and turns the pre-roll limit
 * from seconds into bytes of 24 kHz 16-bit audio.
 */
#include "DictationEngine/EngineConfiguration.h"

#include <cmath>

// Each argument moves into the field of the same name; the recording cap and its warning lead keep
// their member initialisers.
EngineConfiguration::EngineConfiguration(QUrl apiBaseURL, QList<TriggerKind> triggers, bool soundsEnabled,
                                         double prerollLeadSeconds, double prerollMaxSeconds, bool useRecentContext,
                                         bool useScreenContext, bool localDictationEnabled,
                                         std::set<DictationMode> autoEnterModes, QSet<QString> autoEnterExtraBundleIDs,
                                         bool sendByVoiceEnabled, QStringList sendByVoicePhrases,
                                         bool sendByVoiceAllApps, bool keepTranscriptOnClipboard)
    : apiBaseURL(std::move(apiBaseURL))
    , triggers(std::move(triggers))
    , soundsEnabled(soundsEnabled)
    , prerollLeadSeconds(prerollLeadSeconds)
    , prerollMaxSeconds(prerollMaxSeconds)
    , useRecentContext(useRecentContext)
    , useScreenContext(useScreenContext)
    , localDictationEnabled(localDictationEnabled)
    , autoEnterModes(std::move(autoEnterModes))
    , autoEnterExtraBundleIDs(std::move(autoEnterExtraBundleIDs))
    , sendByVoiceEnabled(sendByVoiceEnabled)
    , sendByVoicePhrases(std::move(sendByVoicePhrases))
    , sendByVoiceAllApps(sendByVoiceAllApps)
    , keepTranscriptOnClipboard(keepTranscriptOnClipboard)
{
}

qint64 EngineConfiguration::prerollMaxBytes() const
{
    // A negative or non-finite setting takes no pre-roll rather than a wild limit.
    if (!std::isfinite(prerollMaxSeconds) || prerollMaxSeconds <= 0)
        return 0;
    // Flooring before doubling gives whole samples, so the byte count is always even: 0.1234 s is
    // floor(2961.6) = 2961 samples, 5922 bytes. Capping at one hour keeps the result at most
    // 172,800,000 bytes.
    const double samples = std::floor(std::min(prerollMaxSeconds, 3600.0) * 24'000);
    return qint64(samples) * 2;
}
