#pragma once

#include "LocalMeetingEngine/LocalWhisperTokenizer.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <set>

// On-device dictation's tokenizer: its language tokens are only those of the given
// languages (Korean and English), so detection can only choose between them. Built from
// local files only.
class LocalDictationTokenizer : public LocalWhisperTokenizer {
public:
    // Blocking. Throws the file errors of "tokenizer.json" (`WhisperError`) and
    // `MeetingEngineError(invalidModel)` for a missing special token, a missing added-token
    // list or no language token of the given languages.
    static LocalDictationTokenizer load(const QString& tokenizerFolder, const QStringList& languages);

    // Ids of the added tokens whose content is exactly "<|code|>" for one of the languages'
    // normalised codes.
    static std::set<int> languageTokenIDs(const QJsonArray& addedTokens, const QStringList& languages);
};
