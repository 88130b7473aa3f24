#pragma once

#include "Platform/AccessibleElement.h"
#include "Platform/RunningApplication.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AccessibilityReader;

// The names and technical terms visible where the user is typing (the title of the
// target's active window and the text around the caret of its focused field), so that
// the speech-to-text service spells them right. Password fields and password managers
// are never read.
class ScreenContext {
public:
    static constexpr int maxTerms = 18;
    static constexpr qsizetype maxTotalUnits = 220; // terms plus 2 units per separator
    static constexpr double readTimeout = 0.08; // each accessibility read
    static constexpr qsizetype caretRadius = 300; // units of field text each side of the caret

    ScreenContext(std::shared_ptr<AccessibilityReader> accessibility, qint64 ownProcessID);

    // The terms on screen for a turn into `app` (whose focused element was `element`),
    // or none when screen context is off or nothing may or can be read. Never fails.
    QCoro::Task<QStringList> captureScreenTerms(std::optional<RunningApplication> app,
                                                std::optional<AccessibleElement> element, bool enabled);

    // The rules, exposed for tests.

    // The part of `text` within `radius` units of `caret`; an edge inside a character
    // moves out to the text's start or end.
    static QString windowAroundCaret(const QString& text, qsizetype caret, qsizetype radius);
    // The candidates of the title and the field text, at most `maxCount` within
    // `maxLength` units.
    static QStringList extractTerms(const std::optional<QString>& title, const std::optional<QString>& fieldText,
                                    int maxCount = maxTerms, qsizetype maxLength = maxTotalUnits);
    static bool isPhrase(const QString& phrase);
    static bool isTerm(const QString& word);
    static const QSet<QString>& stopWords();

private:
    std::shared_ptr<AccessibilityReader> m_accessibility;
    qint64 m_ownProcessID;
};

// The speech-to-text prompt's addition for a turn's screen terms: " Screen terms: A, B."
// with as many terms, from the front, as fit within `limit` UTF-16 units; the empty
// string when not even the first fits.
QString screenTermsPromptSuffix(const QStringList& terms, qsizetype limit);
