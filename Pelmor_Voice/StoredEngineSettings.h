#pragma once

#include "DictationEngine/EngineConfiguration.h"
#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/TriggerKind.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>
#include <set>

class Defaults;

// The dictation settings as the user stored them, with their defaults, and the engine
// configuration built from them. Nothing is cached: every read asks the store, so a
// change applies at the next start or re-apply. A value of the wrong type reads as the
// default.
class StoredEngineSettings {
public:
    StoredEngineSettings() = delete;

    // "triggers": a JSON list of triggers (kept even when empty); the built-in defaults
    // when absent or undecodable.
    static QList<TriggerKind> triggers(const Defaults& defaults);
    // Stores the list under "triggers" as JSON data, an empty list included.
    static void saveTriggers(const QList<TriggerKind>& triggers, Defaults& defaults);
    // A switch that is on unless the user turned it off: the stored Boolean, else true.
    static bool flag(const Defaults& defaults, const QString& key);
    static bool soundsEnabled(const Defaults& defaults); // "soundsEnabled", true
    static bool useRecentContext(const Defaults& defaults); // "useRecentContext", true
    static bool useScreenContext(const Defaults& defaults); // "useScreenContext", false
    static bool localDictationEnabled(const Defaults& defaults); // "localDictationEnabled", false
    static QString localDictationKey() { return QStringLiteral("localDictationEnabled"); }
    // "autoEnterBilingual" and "autoEnterEnglish", both false when absent.
    static std::set<DictationMode> autoEnterModes(const Defaults& defaults);
    // "autoEnterExtraBundleIDs": a list of strings, empty when absent.
    static QSet<QString> autoEnterExtraBundleIDs(const Defaults& defaults);
    static bool sendByVoiceEnabled(const Defaults& defaults); // "sendByVoiceEnabled", true
    // "sendByVoicePhrasesText", else the engine's default phrases.
    static QString sendByVoicePhrasesText(const Defaults& defaults);
    static bool sendByVoiceAllApps(const Defaults& defaults); // "sendByVoiceAllApps", false
    static bool keepTranscriptOnClipboard(const Defaults& defaults); // "keepTranscriptOnClipboard", true
    static bool openAtLogin(const Defaults& defaults); // "openAtLogin", true
    // Whether updates install by themselves; the updater and the settings window share
    // the key. True when absent.
    static bool automaticUpdates(const Defaults& defaults);
    static QString automaticUpdatesKey() { return QStringLiteral("automaticUpdates"); }
    static bool onboardingCompleted(const Defaults& defaults); // "onboardingCompleted", false
    static QString onboardingCompletedKey() { return QStringLiteral("onboardingCompleted"); }

    // Local mode: nobody is signed in, or the user chose on-device dictation.
    static bool isLocalMode(bool signedIn, const Defaults& defaults);

    // The base URL a local-mode engine gets when the build names no backend: the engine
    // needs one, and nothing is sent to it while dictating on the device.
    static QUrl localPlaceholderURL() { return QUrl(QStringLiteral("https://localhost")); }

    // The configuration of an engine start, or nothing when there is no base URL outside
    // local mode.
    static std::optional<EngineConfiguration> configuration(const Defaults& defaults,
                                                            const std::optional<QUrl>& apiBaseURL, bool localMode);
};
