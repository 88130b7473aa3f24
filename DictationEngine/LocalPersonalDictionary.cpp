#include "DictationEngine/LocalPersonalDictionary.h"

#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/Support/QualityChecks.h"
#include "DictationEngine/Support/TextUtilities.h"
#include "Platform/AppPaths.h"
#include "Platform/BuildSettings.h"
#include "Platform/PrivateFiles.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <variant>

namespace {

constexpr qsizetype minimumPromptTermCharacters = 2;
constexpr qsizetype maximumPromptTermCharacters = 40;
// Thousands of rules fit in well under this; a larger file is not read.
constexpr qint64 maximumRulesFileBytes = 4 * 1024 * 1024;

// Serialises read-modify-write of rules files in this process: the engine and the
// editor each hold a dictionary on the same file.
QMutex& rulesFileLock()
{
    static QMutex lock;
    return lock;
}

// One worker thread, so background changes land in the order they were asked for.
// It lives until the process ends.
QThreadPool* rulesWorker()
{
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        return made;
    }();
    return pool;
}

// Runs `work` on the rules worker and rethrows its exception to the awaiting coroutine.
// Temporaries are kept out of co_await expressions: GCC 12 may destroy them twice.
template<typename Work>
QCoro::Task<std::invoke_result_t<Work&>> onRulesWorker(Work work)
{
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        auto guarded = [work = std::move(work)]() mutable -> std::exception_ptr {
            try {
                work();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        };
        QFuture<std::exception_ptr> future = QtConcurrent::run(rulesWorker(), std::move(guarded));
        const std::exception_ptr error = co_await future;
        if (error)
            std::rethrow_exception(error);
    } else {
        using Outcome = std::variant<Result, std::exception_ptr>;
        auto guarded = [work = std::move(work)]() mutable -> Outcome {
            try {
                return Outcome(std::in_place_index<0>, work());
            } catch (...) {
                return Outcome(std::in_place_index<1>, std::current_exception());
            }
        };
        QFuture<Outcome> future = QtConcurrent::run(rulesWorker(), std::move(guarded));
        Outcome outcome = co_await future;
        if (outcome.index() == 1)
            std::rethrow_exception(std::get<1>(outcome));
        co_return std::move(std::get<0>(outcome));
    }
}

struct DecodedRules {
    std::optional<QList<LocalReplacementRule>> rules; // absent when the bytes do not decode
    QString error;
};

// A JSON array of objects whose "from" and "to" are both strings; one element that is
// not makes the whole file undecodable.
DecodedRules decodeRules(const QByteArray& bytes)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return { std::nullopt, QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset) };
    if (!document.isArray())
        return { std::nullopt, QStringLiteral("not a JSON array") };

    QList<LocalReplacementRule> rules;
    const QJsonArray elements = document.array();
    for (qsizetype index = 0; index < elements.size(); ++index) {
        const QJsonValue from = elements.at(index).toObject().value(QStringLiteral("from"));
        const QJsonValue to = elements.at(index).toObject().value(QStringLiteral("to"));
        if (!elements.at(index).isObject() || !from.isString() || !to.isString())
            return { std::nullopt, QStringLiteral("element %1 is not a rule").arg(index) };
        rules.append(LocalReplacementRule { from.toString(), to.toString() });
    }
    return { rules, {} };
}

QList<LocalReplacementRule> loadRulesAt(const QString& path)
{
    const PrivateFiles::ReadResult read = PrivateFiles::readUpTo(path, maximumRulesFileBytes);
    if (read.status == PrivateFiles::ReadResult::Status::TooLarge)
        EngineLog::engine().notice(QStringLiteral("local_replacements_unreadable"), { { "reason", read.error } });
    if (!read.isRead())
        return {};
    const DecodedRules decoded = decodeRules(read.bytes);
    if (!decoded.rules) {
        EngineLog::engine().notice(QStringLiteral("local_replacements_unreadable"), { { "reason", decoded.error } });
        return {};
    }

    // One rule per `from` (in any case), the first as a save would keep it: repeats
    // would only feed one another's output.
    QList<LocalReplacementRule> rules;
    QSet<QString> froms;
    for (const LocalReplacementRule& rule : *decoded.rules) {
        if (rule.from.isEmpty() || rule.to.isEmpty())
            continue;
        const QString lowered = rule.from.toLower();
        if (froms.contains(lowered))
            continue;
        froms.insert(lowered);
        rules.append(rule);
    }
    // Longer texts first, so a rule is applied before a shorter one contained in it.
    std::stable_sort(rules.begin(), rules.end(), [](const LocalReplacementRule& a, const LocalReplacementRule& b) {
        return a.from.size() > b.from.size();
    });
    return rules;
}

QList<LocalReplacementRule> normalizedForSaving(const QList<LocalReplacementRule>& rules)
{
    QList<LocalReplacementRule> kept;
    QSet<QString> keptFroms;
    for (const LocalReplacementRule& rule : rules) {
        const LocalReplacementRule trimmed { rule.from.trimmed(), rule.to.trimmed() };
        if (trimmed.from.isEmpty() || trimmed.to.isEmpty())
            continue;
        const QString lowered = trimmed.from.toLower();
        if (keptFroms.contains(lowered))
            continue;
        keptFroms.insert(lowered);
        kept.append(trimmed);
    }
    return kept;
}

// A rules file that exists but no longer decodes reads as no rules; before the next
// save replaces it, move it aside so the user's rules can still be recovered.
void keepAsideDamagedFile(const QString& path)
{
    if (!QFileInfo::exists(path))
        return;
    const PrivateFiles::ReadResult read = PrivateFiles::readUpTo(path, maximumRulesFileBytes);
    QString reason = read.status == PrivateFiles::ReadResult::Status::TooLarge ? read.error : QStringLiteral("unreadable");
    if (read.isRead()) {
        const DecodedRules decoded = decodeRules(read.bytes);
        if (decoded.rules)
            return;
        reason = decoded.error;
    }
    if (const PrivateFiles::Result aside = PrivateFiles::keepAsideCorrupt(path); !aside) {
        EngineLog::engine().error(QStringLiteral("local_replacements_keep_aside_failed"),
                                  { { "reason", reason }, { "error", aside.error } });
        throw LocalPersonalDictionary::SaveError(aside.error);
    }
    EngineLog::engine().notice(QStringLiteral("local_replacements_kept_aside"), { { "reason", reason } });
}

void saveAt(const QString& path, const QList<LocalReplacementRule>& rules)
{
    const QList<LocalReplacementRule> normalized = normalizedForSaving(rules);

    if (const PrivateFiles::Result folder = PrivateFiles::ensurePrivateFolder(QFileInfo(path).absolutePath()); !folder)
        throw LocalPersonalDictionary::SaveError(folder.error);

    keepAsideDamagedFile(path);

    QJsonArray array;
    for (const LocalReplacementRule& rule : normalized)
        array.append(QJsonObject { { QStringLiteral("from"), rule.from }, { QStringLiteral("to"), rule.to } });
    // Object keys come out sorted; the file is written 0600 and replaced atomically.
    if (const PrivateFiles::Result written = PrivateFiles::write(path, QJsonDocument(array).toJson(QJsonDocument::Indented));
        !written)
        throw LocalPersonalDictionary::SaveError(written.error);
}

bool sameFrom(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// The length a replaced text would have, counted before anything is built.
qsizetype replacedLength(const QString& text, const QString& from, const QString& to)
{
    const qsizetype count = text.count(from, Qt::CaseSensitive);
    return text.size() + count * (to.size() - from.size());
}

// Replaces every occurrence of `from`, also where the text spells it in a canonically
// equivalent form (composed or decomposed Hangul and accents). Nothing when the result
// would be longer than `maxLength`.
std::optional<QString> replacingOccurrences(const QString& text, const QString& from, const QString& to,
                                            qsizetype maxLength)
{
    const QString composedFrom = from.normalized(QString::NormalizationForm_C);
    const QString composedText = text.normalized(QString::NormalizationForm_C);
    if (composedFrom == from && composedText == text) {
        if (replacedLength(text, from, to) > maxLength)
            return std::nullopt;
        return QString(text).replace(from, to, Qt::CaseSensitive);
    }
    if (!composedText.contains(composedFrom, Qt::CaseSensitive))
        return text;
    if (replacedLength(composedText, composedFrom, to) > maxLength)
        return std::nullopt;
    return QString(composedText).replace(composedFrom, to, Qt::CaseSensitive);
}

} // namespace

LocalPersonalDictionary::SaveError::SaveError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

qsizetype LocalPersonalDictionary::maxAppliedLength(qsizetype transcriptLength)
{
    // As generous as the answer a rewrite may give for the same text.
    return 8 * transcriptLength + 4096;
}

QString LocalPersonalDictionary::defaultFilePath()
{
    // Only computes the path: the folder is made (0700) when the rules are first saved.
    QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataFolder.isEmpty())
        dataFolder = QDir::homePath() + QStringLiteral("/.local/share");
    return AppPaths::folderIn(dataFolder, BuildSettings::current().identifier) + QStringLiteral("/local-replacements.json");
}

LocalPersonalDictionary::LocalPersonalDictionary(const std::optional<QString>& filePath)
    : m_filePath(filePath ? *filePath : defaultFilePath())
{
}

QList<LocalReplacementRule> LocalPersonalDictionary::loadRules() const
{
    return loadRulesAt(m_filePath);
}

void LocalPersonalDictionary::save(const QList<LocalReplacementRule>& rules) const
{
    QMutexLocker lock(&rulesFileLock());
    saveAt(m_filePath, rules);
}

QList<LocalReplacementRule> LocalPersonalDictionary::addRule(const QString& from, const QString& to) const
{
    const QString trimmedFrom = from.trimmed();
    const QString trimmedTo = to.trimmed();
    if (trimmedFrom.isEmpty() || trimmedTo.isEmpty())
        return loadRules();

    QMutexLocker lock(&rulesFileLock());
    QList<LocalReplacementRule> rules = loadRulesAt(m_filePath);
    rules.removeIf([&](const LocalReplacementRule& rule) { return sameFrom(rule.from, trimmedFrom); });
    rules.prepend(LocalReplacementRule { trimmedFrom, trimmedTo });
    saveAt(m_filePath, rules);
    return loadRulesAt(m_filePath);
}

QList<LocalReplacementRule> LocalPersonalDictionary::removeRule(const QString& from) const
{
    QMutexLocker lock(&rulesFileLock());
    QList<LocalReplacementRule> rules = loadRulesAt(m_filePath);
    rules.removeIf([&](const LocalReplacementRule& rule) { return sameFrom(rule.from, from); });
    saveAt(m_filePath, rules);
    return loadRulesAt(m_filePath);
}

QStringList LocalPersonalDictionary::promptTerms(int limit) const
{
    QStringList terms;
    if (limit <= 0)
        return terms;
    QSet<QString> taken;
    for (const LocalReplacementRule& rule : loadRules()) {
        const QString term = rule.to.trimmed();
        const qsizetype characters = graphemeCount(term);
        if (characters < minimumPromptTermCharacters || characters > maximumPromptTermCharacters)
            continue;
        const QString lowered = term.toLower();
        if (taken.contains(lowered))
            continue;
        taken.insert(lowered);
        terms.append(term);
        if (terms.size() >= limit)
            break;
    }
    return terms;
}

QString LocalPersonalDictionary::apply(const QString& transcript) const
{
    QString text = transcript.trimmed();
    // Each rule reads the previous one's output, so rules could multiply a text without
    // end; a rule that would pass the bound is left out, as are those after it.
    const qsizetype maxLength = maxAppliedLength(text.size());
    bool cut = false;
    const QList<LocalReplacementRule> rules = loadRules();
    for (qsizetype index = 0; index < rules.size() && !cut; ++index) {
        const LocalReplacementRule& rule = rules.at(index);
        if (std::optional<QString> replaced = replacingOccurrences(text, rule.from, rule.to, maxLength)) {
            text = std::move(*replaced);
        } else {
            EngineLog::engine().notice(QStringLiteral("local_replacements_cut"),
                                       { { "rule", index }, { "rules", rules.size() }, { "limit", maxLength } });
            cut = true;
        }
    }
    for (const QualityChecks::CanonicalTerm& term : QualityChecks::builtInCanonicalTerms()) {
        if (std::optional<QString> replaced = replacingOccurrences(text, term.spoken, term.canonical, maxLength))
            text = std::move(*replaced);
    }
    return QualityChecks::finalText(text, text);
}

QCoro::Task<QList<LocalReplacementRule>> LocalPersonalDictionary::loadRulesInBackground() const
{
    auto running = onRulesWorker([dictionary = *this] { return dictionary.loadRules(); });
    co_return co_await running;
}

QCoro::Task<void> LocalPersonalDictionary::saveInBackground(QList<LocalReplacementRule> rules) const
{
    auto running = onRulesWorker([dictionary = *this, rules = std::move(rules)] { dictionary.save(rules); });
    co_await running;
}

QCoro::Task<QList<LocalReplacementRule>> LocalPersonalDictionary::addRuleInBackground(QString from, QString to) const
{
    auto running = onRulesWorker(
        [dictionary = *this, from = std::move(from), to = std::move(to)] { return dictionary.addRule(from, to); });
    co_return co_await running;
}

QCoro::Task<QList<LocalReplacementRule>> LocalPersonalDictionary::removeRuleInBackground(QString from) const
{
    auto running = onRulesWorker([dictionary = *this, from = std::move(from)] { return dictionary.removeRule(from); });
    co_return co_await running;
}

QCoro::Task<QStringList> LocalPersonalDictionary::promptTermsInBackground(int limit) const
{
    auto running = onRulesWorker([dictionary = *this, limit] { return dictionary.promptTerms(limit); });
    co_return co_await running;
}

QCoro::Task<QString> LocalPersonalDictionary::applyInBackground(QString transcript) const
{
    auto running = onRulesWorker(
        [dictionary = *this, transcript = std::move(transcript)] { return dictionary.apply(transcript); });
    co_return co_await running;
}
