#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The custom wake phrase and the end word a hands-free turn was started with. Kept
// with the turn and its recovery entry.
struct CursorWakePhrase {
    std::optional<QString> custom; // the command's custom wake phrase
    std::optional<QString> endWord; // the command's spoken send word

    // Each value is trimmed and kept only with 1 to 120 characters (grapheme
    // clusters); a blank or longer value becomes absent. Nothing is truncated.
    static CursorWakePhrase make(const std::optional<QString>& custom, const std::optional<QString>& endWord);

    // The transcript without one spoken wake phrase at its start: the built-in one
    // ("hey Pelmor", "헤이 펠모르", ...) or `custom` with any whitespace between its words,
    // bare or quoted, ending at a separator; the separators after it go too. The farthest
    // ending phrase wins. Without one the transcript comes back unchanged.
    static QString stripWakePhrase(const QString& from, const std::optional<QString>& custom);

    // Absent members are left out of the object.
    QJsonObject toJson() const;
    // Missing or null members read as absent; strings are taken as they stand (no
    // trimming). A member of another type, or a value that is no object, fails.
    static std::optional<CursorWakePhrase> fromJson(const QJsonValue& value);

    bool operator==(const CursorWakePhrase&) const = default;
};
