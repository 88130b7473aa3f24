#pragma once

#include "LocalMeetingEngine/LocalWhisperTokenizer.h"

#include <QJsonArray>
#include <QString>

#include <set>

// The meeting transcriber's tokenizer: every language token of "tokenizer.json" may be
// detected. Built from local files only; nothing is ever fetched.
class StrictLocalTokenizer : public LocalWhisperTokenizer {
public:
    // Blocking: reads the three files of the "Tokenizer" folder. Throws `WhisperError`
    // for unreadable or unparsable files and `MeetingEngineError(invalidModel)` for missing
    // or malformed contents (a special token, the added-token list, the Korean or English
    // language token).
    static StrictLocalTokenizer load(const QString& tokenizerFolder);

    // Ids of the added tokens whose content is "<|" two or three lower-case letters "|>".
    static std::set<int> languageTokenIDs(const QJsonArray& addedTokens);
};
