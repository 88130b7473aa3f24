/*
 * Reads each dictation setting from the Defaults store with its fallback and assembles them into
 * an EngineConfiguration. Every getter is a static read with no cached state, so configuration()
 * reflects whatever the store holds at the moment it is called. triggers and saveTriggers are the
 * one pair that both reads and writes; they use the same key and the same JSON encoding. The other
 * keys are only read here.
 */
#include "Pelmor_Voice/StoredEngineSettings.h"

#include "DictationEngine/EndPhrase.h"
#include "Platform/Defaults.h"

#include <QJsonArray>

QList<TriggerKind> StoredEngineSettings::triggers(const Defaults& defaults)
{
    const QString key = QStringLiteral("triggers");
    try {
        // An absent key maps to Bool, which matches neither case below. So a missing list and a
        // list stored as any other type both end in the built-in defaults.
        switch (defaults.type(key).value_or(Defaults::Type::Bool)) {
        case Defaults::Type::Data:
            // Data holds JSON text, the form saveTriggers writes; the Array case covers a list
            // stored as a native array.
            return TriggerKind::listFromJsonBytes(defaults.dataValue(key));
        case Defaults::Type::Array:
            return TriggerKind::listFromJson(defaults.arrayValue(key));
        default:
            break;
        }
    } catch (const std::exception&) {
        // An undecodable list stays stored until the next save; the defaults apply meanwhile.
    }
    return TriggerKind::defaultTriggers();
}

void StoredEngineSettings::saveTriggers(const QList<TriggerKind>& triggers, Defaults& defaults)
{
    defaults.setData(QStringLiteral("triggers"), TriggerKind::listToJsonBytes(triggers));
}

bool StoredEngineSettings::flag(const Defaults& defaults, const QString& key)
{
    // The fallback of true means only an explicitly stored false turns the switch off.
    return defaults.boolValue(key, true);
}

bool StoredEngineSettings::soundsEnabled(const Defaults& defaults)
{
    return flag(defaults, QStringLiteral("soundsEnabled"));
}

bool StoredEngineSettings::useRecentContext(const Defaults& defaults)
{
    return defaults.boolValue(QStringLiteral("useRecentContext"), true);
}

bool StoredEngineSettings::useScreenContext(const Defaults& defaults)
{
    return defaults.boolValue(QStringLiteral("useScreenContext"), false);
}

bool StoredEngineSettings::localDictationEnabled(const Defaults& defaults)
{
    return defaults.boolValue(localDictationKey(), false);
}

std::set<DictationMode> StoredEngineSettings::autoEnterModes(const Defaults& defaults)
{
    // Each stored true adds its mode, so both false or both absent gives an empty set.
    std::set<DictationMode> modes;
    if (defaults.boolValue(QStringLiteral("autoEnterBilingual"), false))
        modes.insert(DictationMode::bilingual);
    if (defaults.boolValue(QStringLiteral("autoEnterEnglish"), false))
        modes.insert(DictationMode::english);
    return modes;
}

QSet<QString> StoredEngineSettings::autoEnterExtraBundleIDs(const Defaults& defaults)
{
    const QStringList list = defaults.stringListValue(QStringLiteral("autoEnterExtraBundleIDs"));
    // Duplicate identifiers in the stored list collapse into one entry.
    return QSet<QString>(list.begin(), list.end());
}

bool StoredEngineSettings::sendByVoiceEnabled(const Defaults& defaults)
{
    return defaults.boolValue(QStringLiteral("sendByVoiceEnabled"), true);
}

QString StoredEngineSettings::sendByVoicePhrasesText(const Defaults& defaults)
{
    return defaults.stringValue(QStringLiteral("sendByVoicePhrasesText"), EndPhrase::defaultSendPhrasesText());
}

bool StoredEngineSettings::sendByVoiceAllApps(const Defaults& defaults)
{
    return defaults.boolValue(QStringLiteral("sendByVoiceAllApps"), false);
}

bool StoredEngineSettings::keepTranscriptOnClipboard(const Defaults& defaults)
{
    return defaults.boolValue(QStringLiteral("keepTranscriptOnClipboard"), true);
}

bool StoredEngineSettings::openAtLogin(const Defaults& defaults)
{
    return flag(defaults, QStringLiteral("openAtLogin"));
}

bool StoredEngineSettings::automaticUpdates(const Defaults& defaults)
{
    return flag(defaults, automaticUpdatesKey());
}

bool StoredEngineSettings::onboardingCompleted(const Defaults& defaults)
{
    return defaults.boolValue(onboardingCompletedKey(), false);
}

bool StoredEngineSettings::isLocalMode(bool signedIn, const Defaults& defaults)
{
    // Being signed out always means local mode, whatever localDictationEnabled holds.
    return !signedIn || localDictationEnabled(defaults);
}

std::optional<EngineConfiguration> StoredEngineSettings::configuration(const Defaults& defaults,
                                                                       const std::optional<QUrl>& apiBaseURL,
                                                                       bool localMode)
{
    // The base URL is chosen in order: the given API URL, then the local placeholder in local
    // mode. Without an API URL outside local mode no configuration is built, so an empty
    // apiBaseURL with localMode false returns nullopt.
    QUrl baseURL;
    if (apiBaseURL)
        baseURL = *apiBaseURL;
    else if (localMode)
        baseURL = localPlaceholderURL();
    else
        return std::nullopt;
    // Every setting is read afresh here. The send phrases text is turned into a phrase list by
    // EndPhrase::phrases before it goes in, and 0.1 and 1.0 are passed as fixed values.
    return EngineConfiguration(baseURL, triggers(defaults), soundsEnabled(defaults), 0.1, 1.0,
                               useRecentContext(defaults), useScreenContext(defaults), localMode,
                               autoEnterModes(defaults), autoEnterExtraBundleIDs(defaults),
                               sendByVoiceEnabled(defaults), EndPhrase::phrases(sendByVoicePhrasesText(defaults)),
                               sendByVoiceAllApps(defaults), keepTranscriptOnClipboard(defaults));
}
