#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A compiled ICU regular expression. Immutable and safe to share between threads;
// compile fixed patterns once and keep them.
class Regex {
public:
    enum Option {
        NoOptions = 0,
        CaseInsensitive = 1 << 0,
        // "^" and "$" match at line breaks too.
        Multiline = 1 << 1,
        // "." matches line breaks too.
        DotMatchesLineBreaks = 1 << 2,
    };

    // Throws std::invalid_argument for a pattern ICU refuses: for fixed patterns.
    explicit Regex(const QString& pattern, int options = NoOptions);
    // Absent for a pattern ICU refuses: for patterns built from outside text.
    static std::optional<Regex> compile(const QString& pattern, int options = NoOptions);

    // A pattern that matches `literal` as it stands.
    static QString escaped(const QString& literal);

    const QString& pattern() const { return m_pattern; }

    // Whether the pattern matches anywhere in `text`.
    bool matches(const QString& text) const;
    // Replaces every match with `replacement`, where "$1" stands for a group.
    QString replacingAll(const QString& text, const QString& replacement) const;

    // The compiled form, shared by copies.
    struct Compiled;
    const Compiled& compiled() const { return *m_compiled; }

private:
    Regex() = default;

    QString m_pattern;
    std::shared_ptr<const Compiled> m_compiled;
};

// A range of UTF-16 code units.
struct TextRange {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype end() const { return start + length; }
    bool operator==(const TextRange&) const = default;
};

// One entry per range of a match: the whole match first, then each capture group in
// pattern order; a group that took no part in the match is absent.
using RegexCaptures = QList<std::optional<QString>>;

struct RegexMatch {
    QList<std::optional<TextRange>> ranges; // the same entries as `captures`
    RegexCaptures captures;
};

// Every non-overlapping match of `regex` in `text`, in text order.
QList<RegexMatch> regexMatchList(const Regex& regex, const QString& text);
// The text of every match, in order.
QStringList regexMatches(const Regex& regex, const QString& text);
// `text` with each match replaced by what `transform` returns for its captures.
QString replacingMatches(const Regex& regex, const QString& text,
                         const std::function<QString(const RegexCaptures&)>& transform);
// `text` with every "." removed inside each match, and nothing else changed.
QString removingDotsInMatches(const Regex& regex, const QString& text);
// Each match replaced by the value of its run of English number words, in digits.
QString replacingSpelledNumbers(const Regex& regex, const QString& text);
// Each match replaced by the value of its group 1, an English number word, in digits.
QString replacingNumberWords(const Regex& regex, const QString& text);
// Each match replaced by the value of its group 1, a Korean hour word, in digits and "시".
QString replacingKoreanHourWords(const Regex& regex, const QString& text);

// The number of user-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(const QString& text);
