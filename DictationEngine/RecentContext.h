#pragma once

#include "DictationEngine/EngineTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The last few dictations of this session, in memory only: what was heard and what was
// delivered, into which application and when. A turn's speech-to-text prompt and its
// rewrite requests carry the recent ones as context. Entries of the same application
// count for 20 minutes, others for 3 minutes, and at most three are used.
//
// Main thread; pure in-memory operations. Times are uptime seconds, the same clock
// for `at` and every `now`. All lengths are UTF-16 units.
class RecentContext {
public:
    struct Limits {
        int capacity = 8; // entries kept
        int perUtterance = 3; // entries used for one turn
        double sameAppAge = 1200; // maximum age of an entry of the same application
        double otherAppAge = 180; // maximum age of any entry when the application has none
        int entryChars = 200; // one entry's text in a prompt or context list
        int sttChars = 400; // all transcripts in the speech-to-text prompt
        int rewriteChars = 600; // the rewrite context list
        bool operator==(const Limits&) const = default;
    };

    struct Entry {
        QString id; // the turn's
        QString transcript; // whitespace collapsed
        QString output; // whitespace collapsed
        DictationMode mode = DictationMode::bilingual;
        std::optional<QString> app; // the receiving application's identifier
        double at = 0;
        bool operator==(const Entry&) const = default;
    };

    // The prompt's whole budget and the header of the recent-dictation addition.
    static constexpr qsizetype promptBudget = 1024;
    static QString sttHeader() { return QStringLiteral(" Recent dictation by this speaker, for context only: "); }
    static QString sttSeparator() { return QStringLiteral(" / "); }

    RecentContext();
    explicit RecentContext(Limits limits);

    // When off, nothing is recorded and both context queries answer nothing.
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    const Limits& limits() const { return m_limits; }
    // Oldest first.
    const QList<Entry>& entries() const { return m_entries; }
    void clear() { m_entries.clear(); }

    // Appends a turn's result unless both texts are blank; the oldest entries leave
    // beyond the capacity.
    void record(const QString& id, const QString& transcript, const QString& output, DictationMode mode,
                const std::optional<QString>& app, double at);
    // The entries that count for a turn into `app` at `now`, oldest first.
    QList<Entry> selected(const std::optional<QString>& app, double now) const;
    // `basePrompt`, with the recent transcripts appended when they fit.
    QString sttPrompt(const QString& basePrompt, const std::optional<QString>& app, double now) const;
    // The recent outputs for a rewrite request, oldest first.
    QStringList rewriteContext(const std::optional<QString>& app, double now) const;
    // After the user corrected a pasted text: the entry's output becomes `editedText`
    // (and its transcript too for a bilingual turn). An unknown id changes nothing.
    void replaceOutput(const QString& id, const QString& editedText);

    // The texts (oldest first) that fit into `budget`, newest first taken, each at most
    // `perItem` units; `separatorLength` counts between taken texts. Oldest first.
    static QStringList fit(const QStringList& texts, qsizetype perItem, qsizetype budget, qsizetype separatorLength);
    // The end of `text` in at most `limit` units: "…" and the last whole characters,
    // starting at a word when a space lies early enough.
    static QString clipFromEnd(const QString& text, qsizetype limit);

private:
    Limits m_limits;
    bool m_enabled = true;
    QList<Entry> m_entries;
};
