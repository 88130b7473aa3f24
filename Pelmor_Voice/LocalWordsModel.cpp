/*
 * Holds the words pane's editing state and runs the dictionary's background load, add and remove
 * as coroutines, publishing each returned rule list through setRules. Each coroutine guards itself
 * with a QPointer, since the model may be destroyed while it waits, and does nothing after
 * resuming if so. A save failure becomes a localized error text, and a success clears it.
 */
#include "Pelmor_Voice/LocalWordsModel.h"

#include "Pelmor_Voice/Localization.h"

#include <QPointer>

LocalWordsModel::LocalWordsModel(LocalPersonalDictionary dictionary, QObject* parent)
    : QObject(parent)
    , m_dictionary(std::move(dictionary))
{
    // The returned task is not kept; its result arrives later through setRules.
    reload();
}

LocalWordsModel::~LocalWordsModel() = default;

void LocalWordsModel::setFromText(const QString& text)
{
    // An equal text emits no signal.
    if (m_fromText == text)
        return;
    m_fromText = text;
    Q_EMIT fromTextChanged();
}

void LocalWordsModel::setToText(const QString& text)
{
    if (m_toText == text)
        return;
    m_toText = text;
    Q_EMIT toTextChanged();
}

void LocalWordsModel::setRules(QList<LocalReplacementRule> rules)
{
    // Unlike the other setters this always emits, even for an equal list.
    m_rules = std::move(rules);
    Q_EMIT rulesChanged();
}

void LocalWordsModel::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

bool LocalWordsModel::canAdd() const
{
    return !m_fromText.trimmed().isEmpty() && !m_toText.trimmed().isEmpty();
}

QCoro::Task<void> LocalWordsModel::reload()
{
    QPointer<LocalWordsModel> self(this);
    // Reading never fails: a missing or damaged file reads as no rules.
    QList<LocalReplacementRule> rules = co_await m_dictionary.loadRulesInBackground();
    if (self)
        self->setRules(std::move(rules));
}

QCoro::Task<void> LocalWordsModel::add()
{
    const QString from = m_fromText.trimmed();
    const QString to = m_toText.trimmed();
    // Trimmed again here, so a blank side does nothing even when canAdd was not checked.
    if (from.isEmpty() || to.isEmpty())
        co_return;
    QPointer<LocalWordsModel> self(this);
    std::optional<QList<LocalReplacementRule>> rules;
    // A SaveError leaves rules empty, which takes the failure path below.
    try {
        rules = co_await m_dictionary.addRuleInBackground(from, to);
    } catch (const LocalPersonalDictionary::SaveError&) {
    }
    if (!self)
        co_return;
    if (!rules) {
        // The typed texts stay so the user can try again.
        setError(localized(QStringLiteral("localWords.saveError")));
        co_return;
    }
    setRules(std::move(*rules));
    // On success the typed texts are cleared for the next rule.
    setFromText(QString());
    setToText(QString());
    setError(std::nullopt);
}

QCoro::Task<void> LocalWordsModel::remove(QString from)
{
    QPointer<LocalWordsModel> self(this);
    std::optional<QList<LocalReplacementRule>> rules;
    try {
        rules = co_await m_dictionary.removeRuleInBackground(std::move(from));
    } catch (const LocalPersonalDictionary::SaveError&) {
    }
    if (!self)
        co_return;
    if (!rules) {
        setError(localized(QStringLiteral("localWords.saveError")));
        co_return;
    }
    setRules(std::move(*rules));
    setError(std::nullopt);
}
