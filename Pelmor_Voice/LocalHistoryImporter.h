#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The scan of the local assistant's chat history for vocabulary candidates.
// Only its result types live here so far; the scan itself comes with the words pane.
class LocalHistoryImporter {
public:
    // One candidate term.
    struct Candidate {
        QString term;
        qint64 count = 0;
        double score = 0;                // ranking score
        QStringList forms;               // the written forms seen
        std::optional<double> cap_ratio; // share of capitalised occurrences (Latin terms only)

        bool operator==(const Candidate&) const = default;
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
    };
};
