/*
 * Serves a fake model hub on a LoopbackServer: the constructor registers two GET prefix routes
 * under the base path, one for repository listings and one for file downloads. Files and listing
 * overrides are kept per repository in m_repositories, and queued per-file transforms in
 * m_pendingAnswers, keyed by the full file route path, are used one each before normal serving
 * resumes. servedWithRange builds the 200, 206 or 416 answers both for normal serving and inside
 * the drop and stall transforms. The query methods filter the server's shared request log by path.
 */
#include "support/ModelHubRoutes.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace {
// A listing path ends in this suffix; answerListingRequest cuts it off to get the repository name.
const QString listingSuffix = QStringLiteral("/tree/main");
// answerFileRequest splits at the first occurrence of this marker: the repository lies between the
// base path and it, the file name is everything after.
const QString resolveMarker = QStringLiteral("/resolve/main/");

// The offset of a "Range: bytes=N-" request; 0 without one.
qint64 rangeStart(const RecordedRequest& request)
{
    // Only the open-ended form matches; "bytes=0-99", "bytes=-5" or no header all give 0.
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-$"));
    const QRegularExpressionMatch match = range.match(QString::fromLatin1(request.header("Range")).trimmed());
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}
} // namespace

ModelHubRoutes::ModelHubRoutes(LoopbackServer& server, QString basePath)
    : m_server(server)
    , m_basePath(std::move(basePath))
{
    m_server.route(QStringLiteral("GET"), m_basePath + QStringLiteral("/api/models/*"),
                   [this](const RecordedRequest& request) { return answerListingRequest(request); });
    m_server.route(QStringLiteral("GET"), m_basePath + QStringLiteral("/*"),
                   [this](const RecordedRequest& request) { return answerFileRequest(request); });
}

QUrl ModelHubRoutes::endpoint() const
{
    return m_server.url(m_basePath);
}

QString ModelHubRoutes::listingPath(const QString& repository) const
{
    return m_basePath + QStringLiteral("/api/models/") + repository + listingSuffix;
}

QString ModelHubRoutes::filePath(const QString& repository, const QString& path) const
{
    return m_basePath + QLatin1Char('/') + repository + resolveMarker + path;
}

void ModelHubRoutes::addFile(const QString& repository, const QString& path, const QByteArray& bytes,
                             bool publishDigest)
{
    // operator[] creates the repository on first use, so adding a file is also what makes it
    // known. Adding a path twice lists both entries, while file requests serve the later bytes and
    // the digest flag is overwritten.
    Repository& repo = m_repositories[repository];
    repo.files.append({path, bytes});
    repo.publishDigest.insert(path, publishDigest);
}

void ModelHubRoutes::addListedName(const QString& repository, const QString& path, qint64 size)
{
    // Extra names appear only in the listing; answerFileRequest searches files alone, so they get
    // 404 unless an answer is queued.
    m_repositories[repository].extraNames.append({path, size});
}

void ModelHubRoutes::answerListing(const QString& repository, const ScriptedResponse& response)
{
    m_repositories[repository].listingAnswer = response;
}

void ModelHubRoutes::answerFileOnce(const QString& repository, const QString& path, const ScriptedResponse& response)
{
    // Queued under the full route path, the same string a request's path carries, which
    // answerFileRequest uses as the key; each call adds one answer to the back of the queue.
    m_pendingAnswers[filePath(repository, path)].append(
        [response](const RecordedRequest&, const QByteArray&) { return response; });
}

void ModelHubRoutes::clearFileAnswers(const QString& repository, const QString& path)
{
    m_pendingAnswers.remove(filePath(repository, path));
}

void ModelHubRoutes::dropFileAfter(const QString& repository, const QString& path, qint64 bytes)
{
    m_pendingAnswers[filePath(repository, path)].append([bytes](const RecordedRequest& request, const QByteArray& file) {
        // Starts from the normal answer for the request's Range so the head keeps its status and
        // Content-Range, then moves the body into one part cut to `bytes`. For a 1000-byte file
        // asked with "Range: bytes=200-" and bytes 10, the head announces 200-999/1000 and only 10
        // bytes follow before the drop.
        ScriptedResponse response = servedWithRange(request, file);
        const QByteArray body = response.body;
        response.body.clear();
        response.parts = {ResponsePart{body.left(bytes)}};
        response.dropAfterParts = 1;
        return response;
    });
}

void ModelHubRoutes::stallFileAfter(const QString& repository, const QString& path, qint64 bytes, int pauseMs)
{
    m_pendingAnswers[filePath(repository, path)].append(
        [bytes, pauseMs](const RecordedRequest& request, const QByteArray& file) {
            ScriptedResponse response = servedWithRange(request, file);
            const QByteArray body = response.body;
            response.body.clear();
            // Two parts: the first `bytes` bytes, then the rest of the body with pauseMs attached,
            // which gives the stall before the remainder arrives.
            response.parts = {ResponsePart{body.left(bytes)}, ResponsePart{body.mid(bytes), pauseMs}};
            return response;
        });
}

ScriptedResponse ModelHubRoutes::servedWithRange(const RecordedRequest& request, const QByteArray& bytes)
{
    // start is 0 for an absent or unparsed header; hasHeader alone decides between 200 and a range
    // answer, so an unparsed Range header gets a 206 of the whole file.
    const qint64 start = rangeStart(request);
    if (!request.hasHeader("Range"))
        return ScriptedResponse::text(200, bytes, "application/octet-stream");
    if (start >= bytes.size())
        return ScriptedResponse::text(416, QByteArray(), "application/octet-stream")
            .withHeader("Content-Range", "bytes */" + QByteArray::number(bytes.size()));
    return ScriptedResponse::text(206, bytes.mid(start), "application/octet-stream")
        .withHeader("Content-Range", "bytes " + QByteArray::number(start) + '-' + QByteArray::number(bytes.size() - 1)
                                         + '/' + QByteArray::number(bytes.size()));
}

QList<RecordedRequest> ModelHubRoutes::listingRequests(const QString& repository) const
{
    return m_server.requests(listingPath(repository));
}

QList<RecordedRequest> ModelHubRoutes::fileRequests(const QString& repository, const QString& path) const
{
    return m_server.requests(filePath(repository, path));
}

QList<RecordedRequest> ModelHubRoutes::requests() const
{
    QList<RecordedRequest> hub;
    for (const RecordedRequest& request : m_server.requests()) {
        // The trailing slash keeps sibling paths such as "/hubs/..." out, and a request to exactly
        // the base path too.
        if (request.path.startsWith(m_basePath + QLatin1Char('/')))
            hub.append(request);
    }
    return hub;
}

ScriptedResponse ModelHubRoutes::answerListingRequest(const RecordedRequest& request)
{
    const QString prefix = m_basePath + QStringLiteral("/api/models/");
    // The repository is what lies between the listing prefix and the suffix, slashes included:
    // "/hub/api/models/org/models/tree/main" gives "org/models".
    if (!request.path.endsWith(listingSuffix))
        return ScriptedResponse::text(404, "not found");
    const QString repository = request.path.mid(prefix.size(), request.path.size() - prefix.size() - listingSuffix.size());
    const auto found = m_repositories.constFind(repository);
    if (found == m_repositories.constEnd())
        return ScriptedResponse::text(404, "repository not found");
    // A listing override set with answerListing wins over the built listing.
    if (found->listingAnswer)
        return *found->listingAnswer;

    QJsonArray listing;
    QStringList folders;
    for (const auto& [path, bytes] : found->files) {
        // Folders are listed too, as the hub does; clients skip them.
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !folders.contains(path.left(slash))) {
            folders.append(path.left(slash));
            listing.append(QJsonObject{{"type", "directory"}, {"path", path.left(slash)}, {"size", 0}});
        }
        QJsonObject entry{{"type", "file"}, {"path", path}, {"size", static_cast<double>(bytes.size())}};
        // value() gives false for an unknown path, so only files added with publishDigest carry
        // the "lfs" member with the hex sha256 and size.
        if (found->publishDigest.value(path)) {
            entry.insert(QStringLiteral("lfs"),
                         QJsonObject{{"oid", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
                                     {"size", static_cast<double>(bytes.size())}});
        }
        listing.append(entry);
    }
    // Extra names follow the files and never add folder entries.
    for (const auto& [path, size] : found->extraNames)
        listing.append(QJsonObject{{"type", "file"}, {"path", path}, {"size", static_cast<double>(size)}});
    return ScriptedResponse::json(200, listing);
}

ScriptedResponse ModelHubRoutes::answerFileRequest(const RecordedRequest& request)
{
    const qsizetype marker = request.path.indexOf(resolveMarker);
    if (marker < 0)
        return ScriptedResponse::text(404, "not found");
    // "/hub/org/models/resolve/main/a/config.json" gives repository "org/models" and path
    // "a/config.json".
    const QString repository = request.path.mid(m_basePath.size() + 1, marker - m_basePath.size() - 1);
    const QString path = request.path.mid(marker + resolveMarker.size());
    const auto found = m_repositories.constFind(repository);
    if (found == m_repositories.constEnd())
        return ScriptedResponse::text(404, "repository not found");
    std::optional<QByteArray> bytes;
    // The last file with a matching name wins; bytes stays empty when none matches.
    for (const auto& [name, content] : found->files) {
        if (name == path)
            bytes = content;
    }

    // Queued answers run before the missing-file 404, so they also work for names never added,
    // with empty bytes passed in; only the repository must already exist.
    QList<Transform>& pending = m_pendingAnswers[request.path];
    if (!pending.isEmpty())
        return pending.takeFirst()(request, bytes.value_or(QByteArray()));
    if (!bytes)
        return ScriptedResponse::text(404, "entry not found");
    return servedWithRange(request, *bytes);
}
