#pragma once

#include "DictationEngine/DeliveryRecord.h"
#include "Platform/SystemClock.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <variant>

class Clock;

// The last 20 delivered dictations, newest first, for the status menu and so a delivered
// text is safe on disk before the engine drops the turn's saved audio. Mirrored into one
// private JSON file, "recent-transcripts.json" in the application support folder: an array
// of delivery records in list order.
//
// The list changes at once on the main thread; reading and writing the file happen in order
// on a worker of the store's own. Loading starts when the store is made; until it has
// finished, changes are kept and replayed over what the file held, and nothing is written.
// A file that could not be read or decoded in part or whole is kept aside (".corrupt")
// before the next write replaces it, and its readable records are kept.
class RecentTranscripts final : public QObject {
    Q_OBJECT

public:
    static constexpr int capacity = 20;
    // Texts longer than this many characters are cut in menu titles.
    static constexpr qsizetype titleTextLimit = 44;

    static QString fileName() { return QStringLiteral("recent-transcripts.json"); }
    // The file in the application support folder; nothing when the system names no such
    // folder. Creates nothing.
    static std::optional<QString> fileURL();

    // Starts loading `path`; without a path the list lives in memory only.
    explicit RecentTranscripts(std::optional<QString> path, const Clock& clock = SystemClock::shared(),
                               QObject* parent = nullptr);
    ~RecentTranscripts() override;

    const std::optional<QString>& path() const { return m_path; }
    // Newest first, at most 20.
    const QList<DeliveryRecord>& items() const { return m_items; }

    bool isLoaded() const { return m_loaded; }
    // Ends when the file's records are in `items`.
    QCoro::Task<void> loaded();

    // Adds `record` at the front, or replaces the one with its id in place, and writes the
    // list. Answers whether the text is now safe on disk: false when the write failed or the
    // store has no file. A record of a synthetic diagnostic turn changes nothing and answers
    // true: it has nothing to keep.
    QCoro::Task<bool> record(DeliveryRecord record);

    // Drops the record with `id`, when there is one, and writes the list. Answers whether
    // the file no longer holds it: false when the write failed or the store has no file.
    QCoro::Task<bool> remove(QString id);

    // Empties the list and deletes the file (errors ignored); the folder stays.
    void clear();

    // Ends when every file operation asked for so far has finished.
    QCoro::Task<void> flushed();

    // The one-line menu title: the time ("HH:mm" today, else "M/d HH:mm" in `zone`), the
    // application's name when known, then the text on one line, cut to 43 characters and
    // "…" when it has 45 or more, joined by " · ".
    static QString menuTitle(const DeliveryRecord& record, const QDateTime& now,
                             const QTimeZone& zone = QTimeZone::systemTimeZone());

Q_SIGNALS:
    void itemsChanged();
    void loadFinished();

private:
    struct Cleared {};
    struct Removed {
        QString id;
    };
    using Change = std::variant<DeliveryRecord, Cleared, Removed>;
    struct DiskState;

    static void apply(QList<DeliveryRecord>& items, const Change& change);
    void change(const Change& change);
    void finishLoad(QList<DeliveryRecord> loaded);
    // Writes the list as it is once loaded, in order with the other file operations.
    QCoro::Task<bool> write();

    std::optional<QString> m_path;
    const Clock& m_clock;
    QList<DeliveryRecord> m_items;
    bool m_loaded = false;
    // Changes made before the load finished, replayed over the file's records.
    QList<Change> m_changesBeforeLoad;
    std::shared_ptr<DiskState> m_disk;
    // One thread, so file operations happen in the order they were asked for.
    QThreadPool m_fileWorker;
};
