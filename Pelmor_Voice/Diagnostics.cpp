/*
 * Keeps a per-user trail of diagnostic breadcrumbs on disk and sends events, error reports,
 * deliveries and crash reports to the API. The main thread holds the trail in `m_lines`; each
 * append posts the whole list to a `Storage` object on a low-priority thread, which rewrites the
 * file. Loading a folder's trail also runs on that thread and replies through a queued call tagged
 * with a generation, so a reply from before a `reset` is ignored. `bindToSignedInUser` switches to
 * the user's folder, watches the listed settings and starts a crash-report pass, which gathers on
 * a worker thread and submits one report per crash. Upload tasks re-check the owner before
 * sending.
 */
#include "Pelmor_Voice/Diagnostics.h"

#include "DictationEngine/AppVersion.h"
#include "Pelmor_Voice/AnonymousHealthMonitor.h"
#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthError.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/CrashReportFolder.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Platform/AppPaths.h"
#include "Platform/BuildSettings.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/PrivateFiles.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"

#include <QCoro/QCoroFuture>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringDecoder>
#include <QSysInfo>
#include <QThread>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const QString breadcrumbFileName = QStringLiteral("breadcrumbs.jsonl");
const QString crashMarkerName = QStringLiteral("crash-since");
const QString anonymousFolderName = QStringLiteral("anonymous");
// No stored value renders like this: stored values render as JSON text.
const QString absentSetting = QStringLiteral("<absent>");

double secondsOf(const QDateTime& time)
{
    // Milliseconds since the epoch as fractional seconds: 1500 ms gives 1.5.
    return double(time.toMSecsSinceEpoch()) / 1000.0;
}

// The last `count` characters, never starting inside a surrogate pair.
QString lastCharacters(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    QString tail = text.right(count);
    // `right(count)` can begin with the second half of a surrogate pair. Dropping it means the
    // result may hold `count - 1` code units.
    if (!tail.isEmpty() && tail.front().isLowSurrogate())
        tail.remove(0, 1);
    return tail;
}

struct CrashCandidate {
    QString id;
    QString signature;
    double modified = 0;
};

struct CrashGathering {
    std::optional<double> since; // absent: the marker was (re)started, nothing to send
    QList<CrashCandidate> candidates;
};

// Reads the marker and the reports newer than it. Worker thread.
CrashGathering gatherCrashReports(const Diagnostics::Settings& settings, const QString& markerPath, double now)
{
    CrashGathering result;
    // The marker is read with a 4096-byte cap. A missing or unparsable marker is rewritten with
    // `now`, and nothing is sent in this pass, so reports from before the first pass are never
    // sent.
    const std::optional<QByteArray> marker = CrashReportFolder::read(markerPath, 4096);
    const std::optional<double> since = marker ? AnonymousHealthMonitor::parseMarker(*marker) : std::nullopt;
    if (!since) {
        PrivateFiles::write(markerPath, AnonymousHealthMonitor::markerText(now).toUtf8());
        return result;
    }
    result.since = since;

    QHash<QString, CrashReportFolder::Entry> byName;
    for (const CrashReportFolder::Entry& entry : CrashReportFolder::entries(settings.crashFolder, QStringLiteral(".ips"))) {
        // Only reports whose file name starts with the program's display name are considered.
        if (entry.name.startsWith(settings.displayName))
            byName.insert(entry.name, entry);
    }
    // `crashScanOrder` sets the order, and the candidates keep it.
    for (const QString& name : Diagnostics::crashScanOrder(byName.keys())) {
        const CrashReportFolder::Entry& entry = byName[name];
        if (!entry.modified.isValid())
            continue;
        const double modified = secondsOf(entry.modified);
        // A report must be newer than the marker and newer than `recentSeconds` before `now`. The
        // `!(a > b)` form also rejects a NaN time.
        if (!(modified > *since) || !(modified > now - Diagnostics::recentSeconds))
            continue;
        // The listed size is checked before opening, so large files are skipped unread; `read`
        // applies the same limit again.
        if (entry.size >= Diagnostics::maxCrashReportBytes)
            continue;
        const std::optional<QByteArray> bytes
            = CrashReportFolder::read(settings.crashFolder + QLatin1Char('/') + name, Diagnostics::maxCrashReportBytes);
        if (!bytes)
            continue;
        // A report with no signature for this bundle identifier is skipped.
        const std::optional<QString> signature = Diagnostics::crashSignature(*bytes, settings.bundleIdentifier);
        if (!signature)
            continue;
        result.candidates.append({ Diagnostics::crashReportID(*bytes), *signature, modified });
    }
    return result;
}

// Kept out of the coroutine: lambdas with captures inside it are not safe with every compiler.
QFuture<CrashGathering> startGathering(const Diagnostics::Settings& settings, const QString& markerPath, double now)
{
    // The settings, path and time are captured by value, so the worker thread works on its own
    // copies.
    return QtConcurrent::run([settings, markerPath, now] { return gatherCrashReports(settings, markerPath, now); });
}

} // namespace

// Lives on the storage thread; every job is a queued call, so jobs run in posting order.
// It keeps what the last load of each trail found, so that lines appended before the load
// reached the main thread are written after the loaded ones.
class Diagnostics::Storage final : public QObject {
public:
    QHash<QString, QStringList> loaded; // file path to its recent lines

    void write(const QString& path, const QStringList& lines, bool afterLoaded)
    {
        // With `afterLoaded`, the trail loaded for this path goes before `lines`. The result is
        // cut to the newest `maxLines` lines and the last `maxFileCharacters` characters, and the
        // file is rewritten whole.
        QStringList all = afterLoaded ? loaded.value(path) + lines : lines;
        if (all.size() > maxLines)
            all = all.mid(all.size() - maxLines);
        // The character cut can start the file partway through a line. On load, that line fails to
        // parse as JSON and is dropped.
        PrivateFiles::write(path, lastCharacters(all.join(QLatin1Char('\n')), maxFileCharacters).toUtf8());
    }
};

Diagnostics::Settings Diagnostics::standardSettings(const Defaults& defaults)
{
    return Settings {
        .root = AppPaths::applicationSupportFolder() + QStringLiteral("/Diagnostics"),
        .crashFolder = CrashReportFolder::path(),
        .displayName = appDisplayName(),
        .bundleIdentifier = BuildSettings::current().identifier,
        .localMode = [&defaults] { return OnboardingModel::storedLocalDictationEnabled(defaults); },
    };
}

const QStringList& Diagnostics::settingKeys()
{
    static const QStringList keys {
        QStringLiteral("soundsEnabled"), QStringLiteral("useRecentContext"), QStringLiteral("keepTranscriptOnClipboard"),
        QStringLiteral("openAtLogin"),   QStringLiteral("tidyShortcuts"),    QStringLiteral("triggers"),
        QStringLiteral("uiLanguage"),
    };
    return keys;
}

Diagnostics::Diagnostics(AuthService& auth, APIClient& api, Scheduler& scheduler, Defaults& defaults, Settings settings,
                         QObject* parent)
    : QObject(parent)
    , m_auth(auth)
    , m_api(api)
    , m_scheduler(scheduler)
    , m_defaults(defaults)
    , m_settings(std::move(settings))
{
    // The thread has no parent; the destructor deletes it after `wait`. `Storage` is deleted
    // through `deleteLater` once the thread finishes.
    m_storageThread = new QThread;
    m_storageThread->setObjectName(QStringLiteral("PelmorVoice.diagnostic-storage"));
    m_storage = new Storage;
    m_storage->moveToThread(m_storageThread);
    connect(m_storageThread, &QThread::finished, m_storage, &QObject::deleteLater);
    m_storageThread->start(QThread::LowPriority);
}

Diagnostics::~Diagnostics()
{
    // The queued writes reach the disk first: quitting would drop them.
    QMetaObject::invokeMethod(m_storage, [] {}, Qt::BlockingQueuedConnection);
    m_storageThread->quit();
    m_storageThread->wait();
    delete m_storageThread;
}

void Diagnostics::flushStorage()
{
    QMetaObject::invokeMethod(m_storage, [] {}, Qt::BlockingQueuedConnection);
    // After the storage flush, any load reply has been posted to this object. `sendPostedEvents`
    // delivers it now, so `m_lines` includes the loaded lines. It acts only for the calling
    // thread.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

double Diagnostics::nowSeconds() const
{
    return secondsOf(m_scheduler.clock().now());
}

QJsonObject Diagnostics::clientMetadata()
{
    return QJsonObject {
        { QStringLiteral("app_version"), AppVersion::headerValue() },
        { QStringLiteral("os_version"), QSysInfo::prettyProductName() },
    };
}

bool Diagnostics::isRecentBreadcrumb(const QString& line, double nowSeconds)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue at = document.object().value(QStringLiteral("at"));
    // A line is dropped unless it has a numeric "at" newer than `recentSeconds` before
    // `nowSeconds`.
    return at.isDouble() && at.toDouble() > nowSeconds - recentSeconds;
}

QString Diagnostics::folderName(const QString& userID)
{
    const QByteArray bytes = userID.toUtf8();
    // The check runs over the UTF-8 bytes, so any non-ASCII character makes the ID unsafe.
    const bool safeCharacters = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-';
    });
    // Empty IDs, IDs over 128 bytes, "." and "..", and the anonymous folder's name are also
    // refused. A refused ID becomes "user-" plus the first 32 hex digits of its SHA-256: "a/b" is
    // hashed.
    const bool safe = safeCharacters && !bytes.isEmpty() && bytes.size() <= 128 && bytes != "." && bytes != ".."
        && userID != anonymousFolderName;
    if (safe)
        return userID;
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("user-") + QString::fromLatin1(digest.left(32));
}

void Diagnostics::prepareAnonymousStorage()
{
    // Used only while no folder is chosen; a bound folder is never replaced by the anonymous one.
    if (m_directory)
        return;
    useDirectory(m_settings.root + QLatin1Char('/') + anonymousFolderName);
}

// Makes `folder` the current one and loads its trail on the storage thread.
void Diagnostics::useDirectory(const QString& folder)
{
    m_directory = folder;
    // `m_loading` is set before posting, so lines appended before the reply are written after the
    // loaded ones.
    m_loading = true;
    // The generation is captured here: a `reset` meanwhile bumps it, and `loaded` then ignores
    // this reply.
    const quint64 generation = m_generation;
    const double now = nowSeconds();
    QPointer<Diagnostics> self(this);
    Storage* storage = m_storage;
    QMetaObject::invokeMethod(
        m_storage,
        [self, storage, folder, generation, now] {
            // All file work for the load runs on the storage thread.
            PrivateFiles::ensurePrivateFolder(folder);
            QStringList recent;
            bool read = false;
            const QString path = folder + QLatin1Char('/') + breadcrumbFileName;
            const PrivateFiles::ReadResult file = PrivateFiles::readUpTo(path, maxLoadBytes);
            if (file.isRead()) {
                QStringDecoder decoder(QStringDecoder::Utf8);
                const QString text = decoder.decode(file.bytes);
                // A file that is not valid UTF-8 contributes no lines, and the next write replaces
                // it.
                if (!decoder.hasError()) {
                    read = true;
                    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                        if (isRecentBreadcrumb(line, now))
                            recent.append(line);
                    }
                }
            }
            if (recent.size() > maxLines)
                recent = recent.mid(recent.size() - maxLines);
            // Stored before the reply is posted, so any write queued during the load (it runs
            // after this job) finds these lines.
            storage->loaded.insert(path, recent);
            std::optional<QStringList> result = read ? std::optional<QStringList>(recent) : std::nullopt;
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, result] {
                    if (self)
                        self->loaded(generation, result.value_or(QStringList()));
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// The loaded lines go before those appended while loading (the file already has them so).
void Diagnostics::loaded(quint64 generation, const QStringList& recent)
{
    // Ignores a reply from an earlier generation, or one that arrives after loading has ended.
    if (generation != m_generation || !m_loading)
        return;
    m_loading = false;
    // The loaded lines go first, then the trim keeps the newest.
    m_lines = recent + m_lines;
    if (m_lines.size() > maxLines)
        m_lines = m_lines.mid(m_lines.size() - maxLines);
}

void Diagnostics::bindToSignedInUser()
{
    if (!m_auth.isAuthorized() || !m_auth.user())
        return;
    const QString userID = m_auth.user()->id;
    // The same user again changes nothing, so repeated calls do not restart the trail or the crash
    // pass.
    if (m_owner == userID)
        return;
    // Clears the previous user's trail and observer, and bumps the generation.
    reset();
    m_owner = userID;
    useDirectory(m_settings.root + QLatin1Char('/') + folderName(userID));
    // The snapshot is taken before the observer connects, so only later changes are logged.
    m_settingsSnapshot = snapshotSettings();
    m_observer = connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (settingKeys().contains(key))
            logSettingsChanges();
    });
    record(DiagnosticEvent(QStringLiteral("app_launch")));

    QPointer<Diagnostics> self(this);
    // One crash-report pass per binding.
    TaskHandle<void>::spawn(m_scheduler, [self](CancellationToken) -> QCoro::Task<void> {
        if (self)
            co_await self->uploadCrashReports();
    });
}

void Diagnostics::reset()
{
    disconnect(m_observer);
    m_observer = {};
    m_owner.reset();
    m_lines.clear();
    m_ids.clear();
    m_directory.reset();
    m_loading = false;
    // Bumped so that any load still in flight is discarded.
    ++m_generation;
}

void Diagnostics::record(const DiagnosticEvent& event, const QJsonObject& metadata)
{
    QJsonObject merged = clientMetadata();
    // A caller's metadata key overrides the client key of the same name.
    for (auto it = metadata.begin(); it != metadata.end(); ++it)
        merged.insert(it.key(), it.value());
    if (event.durationMS)
        merged.insert(QStringLiteral("duration_ms"), *event.durationMS);
    if (event.latencyMS)
        merged.insert(QStringLiteral("latency_ms"), *event.latencyMS);
    if (event.errorCode)
        merged.insert(QStringLiteral("error_code"), event.errorCode->left(maxErrorCodeLength));

    QJsonObject dictionary {
        { QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() },
        { QStringLiteral("name"), event.name },
        { QStringLiteral("metadata"), merged },
    };
    if (event.turnID) {
        dictionary.insert(QStringLiteral("turn_id"), *event.turnID);
        // `m_ids` keeps each turn ID once, in first-seen order, and drops the oldest past
        // `maxTurnIDs`.
        if (!m_ids.contains(*event.turnID)) {
            m_ids.append(*event.turnID);
            if (m_ids.size() > maxTurnIDs)
                m_ids = m_ids.mid(m_ids.size() - maxTurnIDs);
        }
    }
    // Before any binding, events go to the anonymous folder.
    if (!m_directory)
        prepareAnonymousStorage();
    appendBreadcrumb(dictionary);
    offerUpload(dictionary, event);
}

void Diagnostics::appendBreadcrumb(QJsonObject event)
{
    if (!m_directory)
        return;
    // `event` is a copy, so "at" is added to the stored line only; the upload in `record` goes
    // without it.
    event.insert(QStringLiteral("at"), nowSeconds());
    // A number JSON cannot carry (infinite, NaN) would be written as null: drop the line.
    const QJsonValue duration = event.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("duration_ms"));
    const QJsonValue latency = event.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("latency_ms"));
    for (const QJsonValue& number : { duration, latency }) {
        if (number.isDouble() && !std::isfinite(number.toDouble()))
            return;
    }
    m_lines.append(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
    // Each call adds one line to a list already held at `maxLines`, so removing one line is
    // enough.
    if (m_lines.size() > maxLines)
        m_lines.removeFirst();
    // Each append posts the whole trail, not just the new line.
    queueWrite();
}

// Rewrites the whole file from `lines`; while the trail is still loading, `lines` holds only
// what was appended since, and the storage thread puts the loaded lines before it.
void Diagnostics::queueWrite()
{
    if (!m_directory)
        return;
    const QString path = *m_directory + QLatin1Char('/') + breadcrumbFileName;
    Storage* storage = m_storage;
    QMetaObject::invokeMethod(
        m_storage, [storage, path, lines = m_lines, afterLoaded = m_loading] { storage->write(path, lines, afterLoaded); },
        Qt::QueuedConnection);
}

QHash<QString, QString> Diagnostics::snapshotSettings() const
{
    QHash<QString, QString> snapshot;
    for (const QString& key : settingKeys()) {
        const std::optional<Defaults::Value> value = m_defaults.value(key);
        // Each value is rendered as the compact JSON of {key: value}, so comparing the strings
        // compares the values. An absent setting gets a marker that no JSON text equals.
        snapshot.insert(key,
                        value ? QString::fromUtf8(QJsonDocument(Defaults::encode({ { key, *value } }))
                                                      .toJson(QJsonDocument::Compact))
                              : absentSetting);
    }
    return snapshot;
}

void Diagnostics::logSettingsChanges()
{
    const QHash<QString, QString> current = snapshotSettings();
    const QHash<QString, QString> previous = m_settingsSnapshot;
    m_settingsSnapshot = current;
    for (const QString& key : settingKeys()) {
        // One `settings_change` event for each changed key, naming only the key.
        if (previous.value(key) != current.value(key))
            record(DiagnosticEvent(QStringLiteral("settings_change")), { { QStringLiteral("setting"), key } });
    }
}

bool Diagnostics::boundToAuthorisedUser() const
{
    if (!m_auth.isAuthorized())
        return false;
    // An authorized session with no user object counts as bound; with a user, the owner must match
    // it.
    return !m_auth.user() || m_owner == m_auth.user()->id;
}

void Diagnostics::offerUpload(const QJsonObject& event, const DiagnosticEvent& diagnostic)
{
    if (!boundToAuthorisedUser())
        return;
    // In local mode, "dictation_" events stay in the local trail and are not uploaded.
    if (diagnostic.name.startsWith(QStringLiteral("dictation_")) && m_settings.localMode && m_settings.localMode())
        return;
    QPointer<Diagnostics> self(this);
    TaskHandle<void>::spawn(m_scheduler,
                            [self, event, diagnostic, owner = m_owner](CancellationToken) -> QCoro::Task<void> {
                                if (self)
                                    co_await self->uploadEvent(event, diagnostic, owner);
                            });
}

QCoro::Task<void> Diagnostics::uploadEvent(QJsonObject event, DiagnosticEvent diagnostic, std::optional<QString> owner)
{
    if (m_owner != owner || !m_auth.isAuthorized())
        co_return;
    QPointer<Diagnostics> self(this);
    APIClient& api = m_api;
    const QString method = QStringLiteral("POST");
    const QString path = QStringLiteral("api/events");
    try {
        // A failed send is ignored.
        co_await api.sendRequest<APIClient::OK>(method, path, event);
    } catch (...) {
    }
    // The object may have been destroyed during the await.
    if (!self)
        co_return;
    // These two events also file an error report, described by their error code or
    // "dictation_failed".
    if (diagnostic.name == QStringLiteral("dictation_fail") || diagnostic.name == QStringLiteral("client_error")) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString kind = QStringLiteral("error");
        const QString description = diagnostic.errorCode.value_or(QStringLiteral("dictation_failed"));
        try {
            co_await self->submitReport(id, kind, description, std::nullopt);
        } catch (...) {
        }
    }
}

QCoro::Task<void> Diagnostics::submitReport(QString id, QString kind, QString description, std::optional<QString> logs)
{
    // Throws when no authorized user is bound; the callers here catch it.
    if (!boundToAuthorisedUser() || !m_owner)
        throw AuthError::signedOut();
    QJsonArray turnIDs;
    for (const QString& turnID : m_ids)
        turnIDs.append(turnID);
    const QJsonObject body {
        { QStringLiteral("id"), id },
        { QStringLiteral("kind"), kind },
        { QStringLiteral("description"), description },
        { QStringLiteral("logs"), logs.value_or(m_lines.join(QLatin1Char('\n'))) },
        { QStringLiteral("dictation_ids"), turnIDs },
        { QStringLiteral("metadata"), clientMetadata() },
    };
    const QString method = QStringLiteral("POST");
    const QString path = QStringLiteral("api/reports");
    co_await m_api.sendRequest<APIClient::OK>(method, path, body);
}

void Diagnostics::uploadDelivery(const DeliveryRecord& record)
{
    if (!boundToAuthorisedUser() || !m_owner)
        return;
    // Synthetic turns and password fields are not the user's history.
    if (record.isDiagnostic() || record.secureField)
        return;
    if (m_settings.localMode && m_settings.localMode())
        return;
    QJsonObject metadata = clientMetadata();
    metadata.insert(QStringLiteral("mode"), rawValue(record.mode));
    metadata.insert(QStringLiteral("app_bundle_id"), record.bundleID.value_or(QStringLiteral("unknown")));
    metadata.insert(QStringLiteral("outcome"), rawValue(record.outcome));
    const QJsonObject body {
        { QStringLiteral("id"), record.id },
        { QStringLiteral("turn_id"), record.id },
        { QStringLiteral("kind"), QStringLiteral("delivery") },
        { QStringLiteral("text"), record.text },
        { QStringLiteral("metadata"), metadata },
    };
    QPointer<Diagnostics> self(this);
    TaskHandle<void>::spawn(m_scheduler, [self, body, owner = m_owner](CancellationToken) -> QCoro::Task<void> {
        if (self)
            co_await self->postDelivery(body, owner);
    });
}

QCoro::Task<void> Diagnostics::postDelivery(QJsonObject body, std::optional<QString> owner)
{
    if (m_owner != owner)
        co_return;
    const QString method = QStringLiteral("POST");
    const QString path = QStringLiteral("api/history");
    try {
        co_await m_api.sendRequest<APIClient::OK>(method, path, body);
    } catch (...) {
    }
}

// Sends the program's crash reports newer than the user's marker, oldest name first; the
// marker moves only after a pass in which every report was accepted.
QCoro::Task<void> Diagnostics::uploadCrashReports()
{
    QPointer<Diagnostics> self(this);
    const std::optional<QString> owner = m_owner;
    // With no owner or no folder, the pass ends at once but still signals that it finished.
    if (!owner || !m_directory) {
        Q_EMIT crashScanFinished();
        co_return;
    }
    const QString markerPath = *m_directory + QLatin1Char('/') + crashMarkerName;
    QFuture<CrashGathering> gathering = startGathering(m_settings, markerPath, nowSeconds());
    // Gathering runs on a worker thread and may rewrite the marker itself.
    const CrashGathering gathered = co_await gathering;
    if (!self)
        co_return;
    if (!gathered.since) {
        Q_EMIT self->crashScanFinished();
        co_return;
    }
    double newest = *gathered.since;
    for (const CrashCandidate& candidate : gathered.candidates) {
        if (!self)
            co_return;
        // Signed out or another user: end the pass, the next binding scans again.
        if (self->m_owner != owner || !self->m_auth.user() || self->m_auth.consentRequired()) {
            Q_EMIT self->crashScanFinished();
            co_return;
        }
        const QString kind = QStringLiteral("crash");
        const QString description = QStringLiteral("Linux crash report");
        try {
            // On any failure the marker stays put, so the next pass scans the same window again.
            co_await self->submitReport(candidate.id, kind, description, candidate.signature);
        } catch (...) {
            if (self)
                Q_EMIT self->crashScanFinished();
            co_return;
        }
        // Tracks the newest time among the reports sent. With a marker at 100 and reports at 150
        // and 120, the marker becomes 150.
        newest = std::max(newest, candidate.modified);
    }
    if (!self)
        co_return;
    self->writeMarker(markerPath, newest);
    Q_EMIT self->crashScanFinished();
}

void Diagnostics::writeMarker(const QString& path, double seconds)
{
    const QByteArray text = AnonymousHealthMonitor::markerText(seconds).toUtf8();
    // Queued on the storage thread, so the marker is written after the writes posted before it.
    QMetaObject::invokeMethod(m_storage, [path, text] { PrivateFiles::write(path, text); }, Qt::QueuedConnection);
}
