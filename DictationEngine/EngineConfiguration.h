#pragma once

#include "DictationEngine/DictationLimits.h"
#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/TriggerKind.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <set>

// Everything the application tells the engine when it starts it. The engine keeps its
// own copy while it runs; the protocol's setters change single fields of that copy.
struct EngineConfiguration {
    QUrl apiBaseURL; // every backend path is relative to it
    QList<TriggerKind> triggers; // in the user's order
    bool soundsEnabled = true; // start, end and error cues
    double prerollLeadSeconds = 0.1; // how far before the press a turn's audio begins
    double prerollMaxSeconds = 1.0; // the most pre-roll a turn takes from the microphone
    bool useRecentContext = false; // recent dictations feed the recognition prompt
    bool useScreenContext = false; // terms read from the screen feed the prompt
    bool localDictationEnabled = false; // transcribe on the device instead of by the service
    std::set<DictationMode> autoEnterModes; // modes after whose paste Return may follow
    QSet<QString> autoEnterExtraBundleIDs; // application identifiers the user added for Return
    bool sendByVoiceEnabled = false; // a spoken send phrase at the end presses Return
    QStringList sendByVoicePhrases;
    bool sendByVoiceAllApps = false; // a send phrase may press Return in any application not excluded
    double maximumRecordingSeconds = DictationLimits::maxRecordingSeconds;
    double recordingWarningLeadSeconds = DictationLimits::warningLeadSeconds;
    // Leave the pasted text on the clipboard instead of restoring what was there.
    bool keepTranscriptOnClipboard = false;

    EngineConfiguration() = default;
    // Every field but the recording cap and its warning lead, which are always 600 s
    // and 30 s.
    EngineConfiguration(QUrl apiBaseURL, QList<TriggerKind> triggers, bool soundsEnabled, double prerollLeadSeconds,
                        double prerollMaxSeconds, bool useRecentContext, bool useScreenContext,
                        bool localDictationEnabled, std::set<DictationMode> autoEnterModes,
                        QSet<QString> autoEnterExtraBundleIDs, bool sendByVoiceEnabled, QStringList sendByVoicePhrases,
                        bool sendByVoiceAllApps, bool keepTranscriptOnClipboard);

    // The pre-roll limit in bytes of 24 kHz 16-bit audio: whole samples of
    // `prerollMaxSeconds`, two bytes each.
    qint64 prerollMaxBytes() const;
};
