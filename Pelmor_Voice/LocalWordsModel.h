#pragma once

#include "DictationEngine/LocalPersonalDictionary.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// The local replacement rules the on-device dictation applies, as the words pane edits them:
// the rules the dictionary returned last, the two typed texts and the last save failure.
//
// Main thread only. The file work runs on the dictionary's ordered worker, so the model
// never waits on the disk; outcomes land in `rules` and `error` when the work returns,
// in the order it was asked for. Work still running when the model goes away finishes
// without touching it.
class LocalWordsModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString fromText READ fromText WRITE setFromText NOTIFY fromTextChanged)
    Q_PROPERTY(QString toText READ toText WRITE setToText NOTIFY toTextChanged)

public:
    // Starts reading the dictionary's stored rules.
    explicit LocalWordsModel(LocalPersonalDictionary dictionary, QObject* parent = nullptr);
    ~LocalWordsModel() override;

    const QList<LocalReplacementRule>& rules() const { return m_rules; }
    const QString& fromText() const { return m_fromText; }
    void setFromText(const QString& text);
    const QString& toText() const { return m_toText; }
    void setToText(const QString& text);
    const std::optional<QString>& error() const { return m_error; }
    const LocalPersonalDictionary& dictionary() const { return m_dictionary; }

    // Re-reads the rules file.
    QCoro::Task<void> reload();
    // Adds or replaces the rule for the typed source text; blank sides do nothing.
    QCoro::Task<void> add();
    // Removes the rule(s) with that source text, in any case.
    QCoro::Task<void> remove(QString from);

    // Both typed texts hold something besides white space.
    bool canAdd() const;

Q_SIGNALS:
    void rulesChanged();
    void fromTextChanged();
    void toTextChanged();
    void errorChanged();

private:
    void setRules(QList<LocalReplacementRule> rules);
    void setError(std::optional<QString> error);

    LocalPersonalDictionary m_dictionary;
    QList<LocalReplacementRule> m_rules;
    QString m_fromText;
    QString m_toText;
    std::optional<QString> m_error;
};
