/*
 * Holds the vocabulary pane's state and turns user actions into backend requests. Each change
 * (add, toggle, remove) is one PATCH whose reply is ignored, followed by a full reload through
 * load, which replaces the list. The history import steps through ImportStage. startScan runs the
 * scanner on a worker, applyScan ticks the listed candidates, and startUpload sends the scan with
 * the ticked set. upload then ends in done or goes back to preview. Each coroutine that touches
 * the model after an await checks a QPointer first and stops if the model is gone.
 */
#include "Pelmor_Voice/VocabularyModel.h"

#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/Localization.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>

namespace {

// The failure as text: the error value's own rendering, not a localised message.
QString failureText(const std::exception_ptr& failure)
{
    // Rethrowing is how the stored exception's type is reached. std exceptions give their what()
    // text, and anything else gives a fixed "unknown error".
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

bool isSpaceButNotLineBreak(QChar c)
{
    // Tab or a Unicode space separator, which includes the no-break space. Line feed and carriage
    // return are neither, so they are kept.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

LocalHistoryImporter::Result scanUserHistory()
{
    // The default scanner: the real home folder, the current UTC time and the importer's standard
    // size limit.
    LocalHistoryImporter importer;
    importer.home = QDir::homePath();
    importer.now = QDateTime::currentDateTimeUtc();
    importer.maxBytes = LocalHistoryImporter::standardMaxBytes;
    return importer.scan();
}

} // namespace

// The scanner starts as the real history scan; setScanner can replace it before startScan.
VocabularyModel::VocabularyModel(APIClient& api, QObject* parent)
    : QObject(parent)
    , m_api(api)
    , m_scanner(scanUserHistory)
{
}

VocabularyModel::~VocabularyModel() = default;

QString VocabularyModel::trimmedKeepingLineBreaks(const QString& text)
{
    // Trims inward from each end separately. "\t word \n" loses only its leading tab and space,
    // because the trailing newline stops the end scan and shields the space before it, giving
    // "word \n".
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceButNotLineBreak(text.at(start)))
        ++start;
    while (end > start && isSpaceButNotLineBreak(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// ---- fields

void VocabularyModel::setList(std::optional<VocabList> list)
{
    // Unlike the other setters there is no equality check, so every call emits listChanged, even
    // with an equal list.
    m_list = std::move(list);
    Q_EMIT listChanged();
}

void VocabularyModel::setQuery(const QString& query)
{
    if (m_query == query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
}

void VocabularyModel::setNewWord(const QString& word)
{
    if (m_newWord == word)
        return;
    m_newWord = word;
    Q_EMIT newWordChanged();
}

void VocabularyModel::setBusy(std::optional<QString> busy)
{
    if (m_busy == busy)
        return;
    m_busy = std::move(busy);
    Q_EMIT busyChanged();
}

void VocabularyModel::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void VocabularyModel::setImportStage(const ImportStage& stage)
{
    if (m_importStage == stage)
        return;
    m_importStage = stage;
    Q_EMIT importStageChanged();
}

void VocabularyModel::setKept(const QString& term, bool kept)
{
    // Ticking a ticked term, or unticking an unticked one, changes nothing and emits nothing.
    if (kept == m_keep.contains(term))
        return;
    if (kept)
        m_keep.insert(term);
    else
        m_keep.remove(term);
    Q_EMIT keepChanged();
}

QList<VocabEntry> VocabularyModel::filteredTerms() const
{
    if (!m_list)
        return {};
    // The query is trimmed like the add text and lower-cased, and each term is lower-cased too, so
    // " KO" finds "Kotlin". A query of only spaces returns every term.
    const QString query = trimmedKeepingLineBreaks(m_query).toLower();
    if (query.isEmpty())
        return m_list->terms;
    QList<VocabEntry> matching;
    for (const VocabEntry& entry : m_list->terms) {
        if (entry.term.toLower().contains(query))
            matching.append(entry);
    }
    return matching;
}

QList<LocalHistoryImporter::Candidate> VocabularyModel::listedCandidates(const LocalHistoryImporter::Result& scan)
{
    // Latin comes before Hangul, and the stable sort keeps that order between equal scores, so at
    // a tie the Latin candidate lists first. The cut to the limit then drops the lowest scores.
    QList<LocalHistoryImporter::Candidate> all = scan.latin + scan.hangul;
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    if (all.size() > listedCandidateLimit)
        all.resize(listedCandidateLimit);
    return all;
}

// ---- the word list and its changes

QCoro::Task<void> VocabularyModel::load()
{
    QPointer<VocabularyModel> self(this);
    APIClient& api = m_api;
    std::optional<VocabList> reply;
    std::exception_ptr failure;
    // The failure is caught and kept, then handled only after the self check. A model destroyed
    // during the request is therefore never touched, and on failure the current list stays.
    try {
        reply = co_await api.sendRequest<VocabList>(QStringLiteral("GET"), QStringLiteral("api/vocab"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setError(failureText(failure));
        co_return;
    }
    setList(std::move(reply));
    // The backend answers again: an earlier failure no longer holds.
    setError(std::nullopt);
}

void VocabularyModel::reload()
{
    // The task is not awaited: it runs on by itself and reports only through the fields.
    load();
}

void VocabularyModel::add()
{
    // A blank text such as "   " returns here with the field untouched. Otherwise the field is
    // emptied before the request starts: "  Kotlin " sends "Kotlin".
    const QString term = trimmedKeepingLineBreaks(m_newWord);
    if (term.isEmpty())
        return;
    setNewWord(QString());
    addTerm(term);
}

QCoro::Task<void> VocabularyModel::addTerm(QString term)
{
    co_await sendChange(QStringLiteral("add"), std::move(term));
}

QCoro::Task<void> VocabularyModel::toggle(VocabEntry entry)
{
    // The state the user saw decides, not what the switch reports.
    co_await sendChange(entry.enabled ? QStringLiteral("disable") : QStringLiteral("enable"), entry.term);
}

QCoro::Task<void> VocabularyModel::remove(VocabEntry entry)
{
    co_await sendChange(QStringLiteral("remove"), entry.term);
}

QCoro::Task<void> VocabularyModel::sendChange(QString key, QString term)
{
    QPointer<VocabularyModel> self(this);
    QJsonObject body;
    // The body always carries all four lists, with the term only under `key`. Removing "foo" sends
    // {"add":[], "remove":["foo"], "enable":[], "disable":[]}.
    for (const QString& name : {QStringLiteral("add"), QStringLiteral("remove"), QStringLiteral("enable"),
                                QStringLiteral("disable")})
        body.insert(name, name == key ? QJsonArray{term} : QJsonArray{});
    try {
        co_await m_api.sendRequest<APIClient::OK>(QStringLiteral("PATCH"), QStringLiteral("api/vocab"), body);
    } catch (...) {
        // Not reported: the reload shows the list as the backend has it.
    }
    // Reloads after success and failure alike, unless the model is gone.
    if (self)
        self->reload();
}

void VocabularyModel::refresh()
{
    // The busy text goes up before the request, and refreshFromAccounts takes it down whichever
    // way the request ends.
    setBusy(localized(QStringLiteral("vocab.refreshing")));
    refreshFromAccounts();
}

QCoro::Task<void> VocabularyModel::refreshFromAccounts()
{
    QPointer<VocabularyModel> self(this);
    APIClient& api = m_api;
    std::exception_ptr failure;
    try {
        co_await api.refreshVoice();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // On failure the old list stays and the error shows. On success the error clears and the list
    // reloads.
    if (failure) {
        setError(failureText(failure));
    } else {
        setError(std::nullopt);
        reload();
    }
    setBusy(std::nullopt);
}

// ---- import

void VocabularyModel::startScan()
{
    setImportStage(ImportStage::scanning());
    QPointer<VocabularyModel> self(this);
    // The scanner is copied now, so a setScanner during the scan does not change the one already
    // running. self and the copy are lambda parameters, so they live in the coroutine frame after
    // this call returns.
    Scanner scanner = m_scanner;
    [](QPointer<VocabularyModel> self, Scanner scanner) -> QCoro::Task<void> {
        // The scan runs on Qt's global thread pool; only its result comes back, and applyScan runs
        // only if the model still exists.
        QFuture<LocalHistoryImporter::Result> running = QtConcurrent::run(scanner);
        LocalHistoryImporter::Result result = co_await running;
        if (self)
            self->applyScan(std::move(result));
    }(self, std::move(scanner));
}

void VocabularyModel::applyScan(LocalHistoryImporter::Result result)
{
    // Only what the sheet lists starts ticked: a term the user never saw is never uploaded.
    QSet<QString> keep;
    for (const LocalHistoryImporter::Candidate& candidate : listedCandidates(result))
        keep.insert(candidate.term);
    // The whole tick set is replaced at once, so keepChanged is emitted here rather than through
    // setKept.
    m_scan = std::move(result);
    m_keep = std::move(keep);
    Q_EMIT keepChanged();
    setImportStage(ImportStage::preview());
}

void VocabularyModel::startUpload()
{
    // Does nothing before a scan has produced a result.
    if (!m_scan)
        return;
    setImportStage(ImportStage::uploading());
    // Passes a copy of the scan, so m_scan stays for the preview if the upload fails.
    upload(*m_scan);
}

QCoro::Task<void> VocabularyModel::upload(LocalHistoryImporter::Result result)
{
    QPointer<VocabularyModel> self(this);
    APIClient& api = m_api;
    std::optional<APIClient::ImportStats::S> stats;
    std::exception_ptr failure;
    try {
        stats = co_await api.importVocabulary(std::move(result), m_keep);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A failed upload returns to preview with the error shown, keeping the scan and the ticks for
    // another try.
    if (failure) {
        setError(failureText(failure));
        setImportStage(ImportStage::preview());
        co_return;
    }
    setError(std::nullopt);
    // done carries the term count from the backend's reply, and the reload then shows the new
    // words.
    setImportStage(ImportStage::done(stats->terms));
    reload();
}
