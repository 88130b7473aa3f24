/*
 * Keeps the recent-delivery list in memory and mirrors it to a JSON file through a one-thread
 * pool. Construction queues an asynchronous load. Changes made before it ends are applied to
 * `m_items` at once and also queued, and `finishLoad` replays them over the file's records.
 * `record` and `remove` apply a change, then await `write`, which waits for the load, encodes the
 * current list and saves it on the worker; `clear` queues a file removal. The worker lambdas share
 * `DiskState` by pointer, and its mutex-guarded flag makes a damaged file get moved aside before
 * it is first replaced.
 */
#include "Pelmor_Voice/RecentTranscripts.h"

#include "DictationEngine/Support/Graphemes.h"
#include "Platform/AppPaths.h"
#include "Platform/BuildSettings.h"
#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "Platform/PrivateFiles.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QMutex>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {

// The list holds a bounded number of deliveries; a file far larger is damaged.
constexpr qint64 maxRecentTranscriptsFileBytes = 32 * 1024 * 1024;

const Logger& storeLog()
{
    static const Logger logger(QStringLiteral("recent-transcripts"));
    return logger;
}

struct Decoded {
    QList<DeliveryRecord> items;
    bool damaged = false; // some or all of the file could not be read as records
};

// A parse error or a top-level value that is not an array marks the whole file damaged, with no
// items. Otherwise each element that `DeliveryRecord::fromJson` rejects is skipped and marks
// damaged, while the others are kept.
Decoded decode(const QByteArray& bytes)
{
    Decoded decoded;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        decoded.damaged = true;
        return decoded;
    }
    for (const QJsonValue& value : document.array()) {
        if (std::optional<DeliveryRecord> record = DeliveryRecord::fromJson(value))
            decoded.items.append(std::move(*record));
        else
            decoded.damaged = true;
    }
    // Only the first `capacity` entries survive, and they are the newest because the file is saved
    // in list order; 25 valid records give the first 20 with `damaged` still false.
    if (decoded.items.size() > RecentTranscripts::capacity)
        decoded.items = decoded.items.mid(0, RecentTranscripts::capacity);
    return decoded;
}

QByteArray encode(const QList<DeliveryRecord>& items)
{
    QJsonArray array;
    for (const DeliveryRecord& record : items)
        array.append(record.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

bool isLineBreak(QChar c)
{
    // LF, VT, FF, CR, NEL and the Unicode line and paragraph separators all count as breaks.
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// The lines of `text` without the empty ones, joined by single spaces; spaces and tabs stay.
QString oneLine(const QString& text)
{
    QStringList pieces;
    QString piece;
    // A break ends the current piece, and empty pieces are dropped, so "a\r\n\nb" gives the pieces
    // "a" and "b" and the result "a b"; leading or trailing breaks leave no extra space.
    for (const QChar c : text) {
        if (isLineBreak(c)) {
            if (!piece.isEmpty())
                pieces.append(piece);
            piece.clear();
        } else {
            piece.append(c);
        }
    }
    if (!piece.isEmpty())
        pieces.append(piece);
    return pieces.join(QLatin1Char(' '));
}

} // namespace

// What the file worker knows about the file on disk; touched only by file operations.
struct RecentTranscripts::DiskState {
    QMutex lock;
    // The file holds bytes that did not load: move them aside before replacing it.
    bool keepAsideBeforeWrite = false;
};

std::optional<QString> RecentTranscripts::fileURL()
{
    // With no writable data location there is no file, and the store then runs in memory only.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return std::nullopt;
    return AppPaths::folderIn(base, BuildSettings::current().identifier) + QLatin1Char('/') + fileName();
}

RecentTranscripts::RecentTranscripts(std::optional<QString> path, const Clock& clock, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_clock(clock), m_disk(std::make_shared<DiskState>())
{
    // With one thread, the load, writes and removals run in the order they were queued, and
    // `write` and `flushed` rely on that.
    m_fileWorker.setMaxThreadCount(1);
    // Without a path, nothing is read, so the store counts as loaded at once and `write` answers
    // false.
    if (!m_path) {
        m_loaded = true;
        return;
    }

    // Runs on the worker and captures the path and the shared disk state by copy, not `this`.
    const auto load = [path = *m_path, disk = m_disk] {
        Decoded decoded;
        // A missing file is not damage: it gives an empty list and leaves the flag clear. A read
        // that gives nothing counts as damaged.
        if (QFile::exists(path)) {
            if (std::optional<QByteArray> read = PrivateFiles::read(path, maxRecentTranscriptsFileBytes))
                decoded = decode(*read);
            else
                decoded.damaged = true;
        }
        if (decoded.damaged) {
            QMutexLocker guard(&disk->lock);
            disk->keepAsideBeforeWrite = true;
        }
        return decoded.items;
    };
    auto* watcher = new QFutureWatcher<QList<DeliveryRecord>>(this);
    // The watcher is a child of the store, and `finished` is delivered on the store's thread, so
    // `finishLoad` runs on the main thread.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        finishLoad(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(&m_fileWorker, load));
}

RecentTranscripts::~RecentTranscripts()
{
    // Blocks until every queued file operation has finished before the store's members go away.
    m_fileWorker.waitForDone();
}

void RecentTranscripts::finishLoad(QList<DeliveryRecord> loaded)
{
    // Changes made before the load replay in their original order over the file's list. For
    // example, recording A before the load over a file holding B gives A then B, cut to 20.
    for (const Change& change : std::as_const(m_changesBeforeLoad))
        apply(loaded, change);
    m_changesBeforeLoad.clear();
    // Replaces the provisional list, which held only the pre-load changes, with the file's records
    // plus those changes.
    m_items = std::move(loaded);
    m_loaded = true;
    Q_EMIT itemsChanged();
    Q_EMIT loadFinished();
}

QCoro::Task<void> RecentTranscripts::loaded()
{
    if (!m_loaded)
        co_await qCoro(this, &RecentTranscripts::loadFinished);
}

// Cleared empties the list, and Removed drops every record with the id. A record replaces the
// first one with its id in place, keeping its position; otherwise it goes to the front and the
// oldest are dropped, so 20 items plus a new id leaves 20.
void RecentTranscripts::apply(QList<DeliveryRecord>& items, const Change& change)
{
    if (std::holds_alternative<Cleared>(change)) {
        items.clear();
        return;
    }
    if (const Removed* removed = std::get_if<Removed>(&change)) {
        items.removeIf([&](const DeliveryRecord& item) { return item.id == removed->id; });
        return;
    }
    const DeliveryRecord& record = std::get<DeliveryRecord>(change);
    for (DeliveryRecord& item : items) {
        if (item.id == record.id) {
            item = record;
            return;
        }
    }
    items.prepend(record);
    while (items.size() > capacity)
        items.removeLast();
}

void RecentTranscripts::change(const Change& change)
{
    // The list changes at once, so the menu shows it. It is queued only while loading, because
    // `finishLoad` overwrites `m_items` with the file's records.
    apply(m_items, change);
    if (!m_loaded)
        m_changesBeforeLoad.append(change);
    Q_EMIT itemsChanged();
}

QCoro::Task<bool> RecentTranscripts::record(DeliveryRecord record)
{
    // Nothing is stored or written for a diagnostic record.
    if (record.isDiagnostic())
        co_return true;
    change(record);
    co_return co_await write();
}

QCoro::Task<bool> RecentTranscripts::remove(QString id)
{
    // Before the load ends the list is not known yet: the removal is written then.
    const bool held = !m_loaded || std::any_of(m_items.cbegin(), m_items.cend(),
                                               [&id](const DeliveryRecord& item) { return item.id == id; });
    // When the id is absent after the load, the list is unchanged but `itemsChanged` still fires.
    change(Removed{std::move(id)});
    // The file already lacks it: nothing to rewrite.
    if (!held && m_path)
        co_return true;
    // Without a path this answers false from `write`.
    co_return co_await write();
}

QCoro::Task<bool> RecentTranscripts::write()
{
    // In memory only: the text is not safe anywhere, so the engine must keep its audio.
    if (!m_path)
        co_return false;
    // Saving before the load ends would write the provisional list over records the file still
    // holds.
    if (!m_loaded)
        co_await qCoro(this, &RecentTranscripts::loadFinished);

    // The bytes are encoded now, on the main thread, so the save writes the list as it is at this
    // point, not as it is when the worker runs.
    const auto save = [path = *m_path, bytes = encode(m_items), disk = m_disk, clock = &m_clock] {
        const double started = clock->uptime();
        const bool saved = [&] {
            if (!PrivateFiles::ensurePrivateFolder(QFileInfo(path).absolutePath()))
                return false;
            QMutexLocker guard(&disk->lock);
            // If moving the old file aside fails, the save is abandoned and the flag stays set, so
            // the next write tries again.
            if (disk->keepAsideBeforeWrite && QFileInfo::exists(path)) {
                // Never replace records we could not read without keeping them.
                if (!PrivateFiles::keepAsideCorrupt(path))
                    return false;
                storeLog().notice(QStringLiteral("recent_kept_aside"));
            }
            disk->keepAsideBeforeWrite = false;
            return bool(PrivateFiles::write(path, bytes));
        }();
        // The save time is logged whether or not the save succeeded.
        storeLog().info(QString(), {{"recent_save_ms", (clock->uptime() - started) * 1000.0}});
        return saved;
    };
    QFuture<bool> saving = QtConcurrent::run(&m_fileWorker, save);
    // Touches nothing of the store after this point: it may be gone when the write ends.
    const bool saved = co_await saving;
    co_return saved;
}

void RecentTranscripts::clear()
{
    change(Cleared{});
    if (!m_path)
        return;
    // The deletion runs after any operation already queued. Once the file is deleted there is
    // nothing left to keep aside, so the flag is cleared.
    const auto remove = [path = *m_path, disk = m_disk] {
        QMutexLocker guard(&disk->lock);
        QFile::remove(path);
        disk->keepAsideBeforeWrite = false;
    };
    m_fileWorker.start(remove);
}

QCoro::Task<void> RecentTranscripts::flushed()
{
    // The empty job can only finish after every job queued before it on the single worker.
    QFuture<void> done = QtConcurrent::run(&m_fileWorker, [] {});
    co_await done;
}

QString RecentTranscripts::menuTitle(const DeliveryRecord& record, const QDateTime& now, const QTimeZone& zone)
{
    const QDateTime at = record.at.toTimeZone(zone);
    // "Today" is judged by the calendar date in `zone` for both instants.
    const bool today = at.date() == now.toTimeZone(zone).date();
    const QString time = QLocale::system().toString(at, today ? QStringLiteral("HH:mm") : QStringLiteral("M/d HH:mm"));

    QString text = oneLine(record.text);
    const QList<qsizetype> boundaries = Graphemes::boundaries(text);
    // `boundaries` holds one more entry than there are graphemes, since it includes both ends of
    // the text.
    const qsizetype characters = boundaries.size() - 1;
    // With 45 graphemes the text keeps the first 43, cut at `boundaries[43]`, plus the ellipsis;
    // 44 graphemes stay whole.
    if (characters > titleTextLimit)
        text = text.left(boundaries.at(titleTextLimit - 1)) + QChar(0x2026);

    QStringList parts{time};
    // The application name is left out when unknown, so the title is then only the time and the
    // text.
    if (record.appName)
        parts.append(*record.appName);
    parts.append(text);
    return parts.join(QStringLiteral(" \u00B7 "));
}
