#pragma once

#include "DictationEngine/LocalReplacementRule.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

// The user's local replacement rules, kept in "local-replacements.json" (a private file
// in the application support folder). The engine applies them to every on-device
// transcript and feeds their replacements to the model as prompt terms; the local
// words editor lists, adds and removes rules on the same file.
//
// Nothing is cached: every operation reads the file again, so two dictionaries on one
// file see each other's changes. The plain operations block on the disk and may run on
// any thread; callers on the main thread use the ...InBackground forms, which run on one
// serial worker so that changes land in the order they were asked for.
class LocalPersonalDictionary {
public:
    // Why the rules could not be saved: the folder, the write, or a damaged old file
    // that could not be kept aside.
    class SaveError final : public std::exception {
    public:
        explicit SaveError(QString message);
        const QString& message() const { return m_message; }
        const char* what() const noexcept override { return m_utf8.constData(); }

    private:
        QString m_message;
        QByteArray m_utf8;
    };

    // "local-replacements.json" in this build's application support folder.
    static QString defaultFilePath();

    // The dictionary on `filePath`, or on the default file.
    explicit LocalPersonalDictionary(const std::optional<QString>& filePath = std::nullopt);

    const QString& filePath() const { return m_filePath; }

    // The rules with both sides non-empty and the first of each `from` (in any case),
    // longest `from` (UTF-16 units) first, equal lengths in file order. A missing, unreadable or damaged file reads as no rules.
    QList<LocalReplacementRule> loadRules() const;

    // Writes `rules` trimmed, without blank sides and without a `from` that repeats an
    // earlier one in another case. A file that no longer decodes is first kept aside as
    // "local-replacements.json.corrupt" so its rules are not lost. Throws SaveError.
    void save(const QList<LocalReplacementRule>& rules) const;

    // Puts the trimmed rule first, replacing rules with the same `from` in any case, and
    // answers the rules as loadRules() reads them. A blank side changes nothing and is
    // no error. Throws SaveError.
    QList<LocalReplacementRule> addRule(const QString& from, const QString& to) const;

    // Removes the rules whose `from` equals `from` in any case and saves the rest, even
    // when nothing was removed. Throws SaveError.
    QList<LocalReplacementRule> removeRule(const QString& from) const;

    // At most `limit` distinct (case-insensitive) replacements of 2 to 40 characters,
    // trimmed, in rule order: vocabulary hints for the on-device model.
    QStringList promptTerms(int limit) const;

    // The trimmed transcript with every rule, then the built-in canonical terms, replaced
    // literally and case-sensitively, and then cleaned as delivered text is. The text
    // never grows past maxAppliedLength(): the rule that would pass it and every later
    // one are left out ("local_replacements_cut").
    QString apply(const QString& transcript) const;
    // The longest text apply() gives for a trimmed transcript of `transcriptLength` UTF-16 units.
    static qsizetype maxAppliedLength(qsizetype transcriptLength);

    QCoro::Task<QList<LocalReplacementRule>> loadRulesInBackground() const;
    QCoro::Task<void> saveInBackground(QList<LocalReplacementRule> rules) const;
    QCoro::Task<QList<LocalReplacementRule>> addRuleInBackground(QString from, QString to) const;
    QCoro::Task<QList<LocalReplacementRule>> removeRuleInBackground(QString from) const;
    QCoro::Task<QStringList> promptTermsInBackground(int limit) const;
    QCoro::Task<QString> applyInBackground(QString transcript) const;

private:
    QString m_filePath;
};
