#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Mines vocabulary candidates from what the user typed into a local coding assistant that
// keeps its chat history as JSON lines under the home folder (".claude/history.jsonl" and
// the ".jsonl" transcripts below ".claude/projects").
//
// A plain value. `scan()` only reads: it writes nothing, sends nothing and never fails
// (what cannot be read contributes nothing). It runs on the calling thread and may take
// seconds, so the application calls it off the main thread; the shared patterns and word
// list are built once, thread-safely, and only read afterwards.
class LocalHistoryImporter {
public:
    // The read budget of one scan, and the most read from any one file.
    static constexpr qint64 standardMaxBytes = 419'430'400; // 400 MiB
    static QString sourceLabel() { return QStringLiteral("Claude Code"); }

    // One candidate term.
    struct Candidate {
        QString term;
        qint64 count = 0;
        double score = 0;                // ranking score
        QStringList forms;               // the written forms seen, most frequent first
        std::optional<double> cap_ratio; // share of capitalised occurrences (Latin terms only)

        bool operator==(const Candidate&) const = default;

        // "term", "count", "score", "forms" and "cap_ratio" (left out when absent).
        QJsonObject toJson() const;
        // Absent when a required key is missing or of the wrong type; other keys are ignored.
        static std::optional<Candidate> fromJson(const QJsonObject& object);
    };

    // What one scan found.
    struct Result {
        qint64 messages = 0;               // user messages read
        QList<Candidate> latin;            // best first
        QList<Candidate> hangul;           // best first
        QMap<QString, qint64> latinCounts; // term -> count
        QMap<QString, qint64> hangulCounts;
        QStringList sourcesFound;          // labels of the history sources present

        bool operator==(const Result&) const = default;

        // The keys are the field names.
        QJsonObject toJson() const;
        static std::optional<Result> fromJson(const QJsonObject& object);
    };

    // Counts of one term key.
    struct Stats {
        qint64 count = 0;
        double weight = 0;            // summed age weights
        QHash<QString, qint64> forms; // written form -> occurrences
        qint64 capMid = 0;            // capitalised, not opening a sentence (single words)
        qint64 lower = 0;             // written without any capital (single words)
    };

    // The term table of one scan.
    struct Counter {
        QDateTime now;
        QHash<QString, Stats> tokens;
        qint64 messages = 0;

        // Strips code, tags, links and file names from one text and counts its Latin
        // words, capitalised phrases and Hangul words.
        void ingest(const QString& text, const std::optional<QDateTime>& date);
        // One occurrence of `key` written as `form`; returns the key.
        QString record(const QString& key, const QString& form, const std::optional<QDateTime>& date);
        // The ranked candidates and count maps; `commonWords` are the dictionary words.
        Result makeResult(const QStringList& sourcesFound, const QSet<QString>& commonWords) const;
        Result makeResult(const QStringList& sourcesFound) const;
    };

    QString home;                          // the user's home folder
    QDateTime now;                         // reference time for ages
    qint64 maxBytes = standardMaxBytes;    // read budget of one scan
    qint64 maxFileBytes = standardMaxBytes; // the most read from one file
    // Dictionary words to use instead of the system list (tests).
    std::optional<QSet<QString>> commonWordsOverride;

    // Reads the sources within the budget and ranks what the user wrote.
    Result scan() const;
    // ["Claude Code"] when ".claude/history.jsonl" or ".claude/projects" exists under
    // `home`; reads no file.
    QStringList availableSources() const;

    // Reads the regular file at `path` (never through a link, never a pipe or device) up to
    // `maxFileBytes` and hands over each non-empty line as read. False, with the budget
    // untouched, when the budget is used up or the file cannot be opened; otherwise the
    // bytes read come off the budget, which may go below zero.
    static bool readLines(const QString& path, qint64& budget, qint64 maxFileBytes,
                          const std::function<void(QByteArrayView)>& onLine);
    // A "timestamp" value as a date: seconds or milliseconds since 1970, or an ISO 8601
    // date and time with a zone; absent for anything else (an undefined value included).
    static std::optional<QDateTime> parseTimestamp(const QJsonValue& value);
    // Days from `date` to `now`, never negative; absent without a date.
    static std::optional<double> ageInDays(const std::optional<QDateTime>& date, const QDateTime& now);

    // Korean particles and endings, longest first.
    static const QStringList& particles();
    // The lowercase entries of the system word list, read once; empty without the list.
    static const QSet<QString>& commonWords();
    // The lowercase entries of one word list file; empty when it cannot be read.
    static QSet<QString> loadWordList(const QString& path);
};
