#pragma once

#include "Pelmor_Voice/LocalHistoryImporter.h"
#include "Pelmor_Voice/VocabEntry.h"
#include "Pelmor_Voice/VocabList.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class APIClient;

// The user's personal vocabulary as the backend keeps it, the search and add texts of the
// words pane, and the import of candidates mined from the local assistant's chat history.
//
// Main thread only. Every change is a request to the backend followed by a reload of the
// whole list; operations run as fire-and-forget tasks and report only through the fields
// and their change signals (a failed change request is silent: the reload shows the truth).
// The history scan runs on a worker and its result is applied on the main thread. Tasks
// still running when the model goes away finish without touching it.
class VocabularyModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString newWord READ newWord WRITE setNewWord NOTIFY newWordChanged)

public:
    // Where the import flow stands; `done` carries the number of terms the backend reports.
    struct ImportStage {
        enum class Kind { idle, consent, scanning, preview, uploading, done };
        Kind kind = Kind::idle;
        qint64 terms = 0; // `done` only

        static ImportStage idle() { return {}; }
        static ImportStage consent() { return {Kind::consent}; }
        static ImportStage scanning() { return {Kind::scanning}; }
        static ImportStage preview() { return {Kind::preview}; }
        static ImportStage uploading() { return {Kind::uploading}; }
        static ImportStage done(qint64 terms) { return {Kind::done, terms}; }
        bool operator==(const ImportStage&) const = default;
    };

    // Runs a history scan; called on a worker thread.
    using Scanner = std::function<LocalHistoryImporter::Result()>;

    // The candidates the import sheet lists: the best by score, at most this many.
    static constexpr int listedCandidateLimit = 300;

    explicit VocabularyModel(APIClient& api, QObject* parent = nullptr);
    ~VocabularyModel() override;

    // ---- fields
    const std::optional<VocabList>& list() const { return m_list; }
    // Sample data of the screenshot gallery: the words pane then never loads.
    bool preview() const { return m_preview; }
    void setPreview(bool preview) { m_preview = preview; }
    void setList(std::optional<VocabList> list);
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    const QString& newWord() const { return m_newWord; }
    void setNewWord(const QString& word);
    const std::optional<QString>& busy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }
    const ImportStage& importStage() const { return m_importStage; }
    void setImportStage(const ImportStage& stage);
    const std::optional<LocalHistoryImporter::Result>& scan() const { return m_scan; }
    const QSet<QString>& keep() const { return m_keep; }
    // Ticks or unticks one candidate.
    void setKept(const QString& term, bool kept);
    APIClient& api() const { return m_api; }
    // The history scan `startScan` runs (default: the user's home, now, 400 MiB).
    void setScanner(Scanner scanner) { m_scanner = std::move(scanner); }

    // The terms of `list` whose lower-cased term holds the trimmed, lower-cased query.
    QList<VocabEntry> filteredTerms() const;
    // The candidates of a scan the import sheet lists: Latin then Hangul, stably sorted by
    // score (highest first), the first `listedCandidateLimit`.
    static QList<LocalHistoryImporter::Candidate> listedCandidates(const LocalHistoryImporter::Result& scan);

    // ---- operations
    QCoro::Task<void> load();
    // Sends the trimmed add text (line breaks kept) and empties the field; nothing when blank.
    void add();
    QCoro::Task<void> addTerm(QString term);
    QCoro::Task<void> toggle(VocabEntry entry);
    QCoro::Task<void> remove(VocabEntry entry);
    void refresh();
    QCoro::Task<void> refreshFromAccounts();
    void startScan();
    void applyScan(LocalHistoryImporter::Result result);
    void startUpload();
    QCoro::Task<void> upload(LocalHistoryImporter::Result result);

    // White space other than line breaks trimmed from both ends.
    static QString trimmedKeepingLineBreaks(const QString& text);

Q_SIGNALS:
    void listChanged();
    void queryChanged();
    void newWordChanged();
    void busyChanged();
    void errorChanged();
    void importStageChanged();
    void keepChanged();

private:
    QCoro::Task<void> sendChange(QString key, QString term);
    void setBusy(std::optional<QString> busy);
    void setError(std::optional<QString> error);
    // Starts a reload without waiting for it.
    void reload();

    APIClient& m_api;
    std::optional<VocabList> m_list;
    bool m_preview = false;
    QString m_query;
    QString m_newWord;
    std::optional<QString> m_busy;
    std::optional<QString> m_error;
    ImportStage m_importStage;
    std::optional<LocalHistoryImporter::Result> m_scan;
    QSet<QString> m_keep;
    Scanner m_scanner;
};
