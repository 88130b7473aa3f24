#pragma once

#include "DictationEngine/Support/TextUtilities.h"

#include <QString>
#include <QStringList>

#include <optional>

// Short spoken commands at the end of a transcript: the send phrases of send by voice
// ("send it", "엔터", ...), and the enter and input-done phrases that end hands-free
// wake listening. Stateless; every function is pure and safe on any thread.
class EndPhrase {
public:
    EndPhrase() = delete;

    struct SendCommandMatch {
        QString text; // trimmed, without the send phrase when one matched
        bool matched = false;
        std::optional<QString> matchedPhrase; // the phrase as listed, trimmed
        bool operator==(const SendCommandMatch&) const = default;
    };

    // "입력완료", "엔터", "보내기", "send it", "press enter", "enter".
    static const QStringList& defaultSendPhrases();
    // The defaults joined with ", ": the default of the phrase setting.
    static const QString& defaultSendPhrasesText();

    // The phrases of the setting text, split at ",", line feeds and "·", trimmed, inner
    // whitespace as one space, without blanks and case-insensitive repeats (the first
    // one stays as written).
    static QStringList phrases(const QString& settingText);

    // Finds the longest listed phrase that ends the transcript and strips it with the
    // separators before it; a "!" or "?" right before the phrase stays.
    static SendCommandMatch sendCommandMatch(const QString& transcript, const QStringList& phrases);

    // The text ends with "엔터", "앤터", "Enter" or "enter" as a word of its own.
    static bool endsWithEnterCommand(const QString& text);
    // The text holds a Korean phrase meaning "input done" anywhere.
    static bool containsInputDonePhrase(const QString& text);
    // The text ends with an enter or input-done phrase.
    static bool endsWithEndCommand(const QString& text);
    // The text without its trailing enter or input-done phrase, trimmed.
    static QString removingEndCommand(const QString& text);

    // The case-insensitive pattern that finds `phrase` at the end of a transcript;
    // absent when it does not compile.
    static std::optional<Regex> sendCommandPattern(const QString& phrase);

    static const Regex& inputDonePattern();
    static const Regex& enterCommandPattern();
    static const Regex& endCommandPattern();
};
