/*
 * Lists and downloads files of the model hub over HTTP. Every request goes through a Transfer,
 * which sets the redirect, cookie and credential rules, waits for the final answer's head and
 * hands out the body chunk by chunk while watching the cancellation token. listFiles and
 * fetchJsonFile gather a bounded body and parse it. download loops over fetchInto, which writes a
 * full or ranged body into the partial file, then checks size and digest before renaming the
 * partial to the target. Calls are made on the network manager's thread.
 */
#include "LocalMeetingEngine/ModelHubClient.h"

#include "DictationEngine/BackendURL.h"
#include "DictationEngine/ReplyAbortTarget.h"
#include "DictationEngine/ReplyActivity.h"
#include "LocalMeetingEngine/ModelHubError.h"
#include "Platform/CancellationError.h"
#include "Platform/NetworkError.h"
#include "Platform/PrivateFiles.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <coroutine>
#include <memory>
#include <mutex>

namespace {
// What the network layer may hold for us before we write it out.
constexpr qint64 networkReadBuffer = 256 * 1024;
// Passed to setMaximumRedirectsAllowed; each hop is also checked by the redirected handler in
// Transfer.
constexpr int maxRedirects = 10;
constexpr QFile::Permissions privateFile = QFile::ReadOwner | QFile::WriteOwner;

// Anchored and lower-case only, so an upper-case or shorter oid is not taken as a digest and that
// file is checked by size alone.
bool isSha256Hex(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

// nullopt when the file cannot be opened or read, and nullopt never equals a listed digest. The
// hex result is lower case, matching what isSha256Hex admits.
std::optional<QByteArray> sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex();
}

// 0 for a missing file, so a download with no partial starts at offset 0 without a Range header.
qint64 sizeOf(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

} // namespace

// One GET in flight, with the hub's redirect rule, the stall time-out and cancellation.
class ModelHubClient::Transfer {
public:
    // With the user-verified policy Qt pauses at each redirect until redirectAllowed is emitted; a
    // refused target sets m_redirectRefused and aborts, which waitForHead and throwIfFailed then
    // report as RefusedRedirect.
    Transfer(QNetworkAccessManager& network, QNetworkRequest request, std::chrono::milliseconds stallTimeout,
             CancellationToken cancellation)
        : m_cancellation(std::move(cancellation))
        , m_context(std::make_unique<QObject>())
        , m_abortTarget(std::make_shared<ReplyAbortTarget>())
    {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setMaximumRedirectsAllowed(maxRedirects);
        // Cookies are neither loaded nor saved and authentication is not reused, so no credentials
        // travel with a request or a followed redirect.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        // Qt aborts the reply when no data moves for this long; throwIfFailed turns that into
        // TimedOut.
        request.setTransferTimeout(static_cast<int>(stallTimeout.count()));
        m_reply = network.get(request);
        // Caps what Qt buffers ahead of us; nextChunk reads at most the same amount at a time.
        m_reply->setReadBufferSize(networkReadBuffer);
        // m_context is the connection's context, so resetting it in the destructor disconnects
        // this lambda before the Transfer goes.
        QObject::connect(m_reply, &QNetworkReply::redirected, m_context.get(), [this](const QUrl& target) {
            if (isAcceptableAddress(target)) {
                Q_EMIT m_reply->redirectAllowed();
                return;
            }
            m_redirectRefused = true;
            m_reply->abort();
        });
        m_abortTarget->reply = m_reply;
        // The registration captures only the shared abort target, not this, so a cancellation
        // arriving after the Transfer is gone does not reach freed memory.
        m_registration = std::make_unique<CancellationRegistration>(
            m_cancellation, [target = m_abortTarget] { target->abortLater(); });
    }

    // The order matters: the registration goes first so no new cancellation is delivered, the
    // target's reply is cleared under its lock, the context goes to cut the redirect lambda, and
    // only then is the reply aborted and released.
    ~Transfer()
    {
        m_registration.reset();
        {
            std::lock_guard guard(m_abortTarget->lock);
            m_abortTarget->reply = nullptr;
        }
        m_context.reset();
        if (m_reply->isRunning())
            m_reply->abort();
        // deleteLater rather than delete, because the caller may be running inside one of this
        // reply's signals.
        m_reply->deleteLater();
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Waits for the answer's head (after any redirects); throws when none came.
    QCoro::Task<void> waitForHead()
    {
        // A redirect status with a Location header is one Qt is about to follow, so the loop keeps
        // waiting on reply activity until a final status appears or the reply finishes.
        while (!headArrived() && !m_reply->isFinished()) {
            ReplyActivity activity(m_reply);
            co_await activity;
        }
        // Checked first, so a cancelled transfer ends as cancellation rather than as the network
        // error its abort produced.
        m_cancellation.throwIfCancelled();
        // With a status and no refused redirect, even an HTTP error status returns normally and
        // the caller judges it.
        if (m_redirectRefused || !status())
            throwIfFailed();
    }

    // nullopt after a refused redirect, since the status then belongs to the redirect answer, not
    // to a final one.
    std::optional<int> status() const
    {
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (m_redirectRefused || !code.isValid())
            return std::nullopt;
        return code.toInt();
    }
    QByteArray header(const QByteArray& name) const { return m_reply->rawHeader(name); }

    // The next bytes of the body; empty once the body has ended. Throws when the
    // transfer ended early.
    QCoro::Task<QByteArray> nextChunk()
    {
        for (;;) {
            m_cancellation.throwIfCancelled();
            // Sampled before bytesAvailable: bytes that arrive in between are caught on the next
            // pass, while an empty buffer seen after finishing means the body truly ended.
            const bool finished = m_reply->isFinished();
            if (m_reply->bytesAvailable() > 0)
                co_return m_reply->read(networkReadBuffer);
            if (finished) {
                throwIfFailed();
                co_return QByteArray();
            }
            ReplyActivity activity(m_reply);
            co_await activity;
        }
    }

    // Aborts only a running reply; used before giving up on an oversized body.
    void stop()
    {
        if (m_reply->isRunning())
            m_reply->abort();
    }

private:
    bool headArrived() const
    {
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid())
            return false;
        // A 3xx without Location cannot be followed, so it counts as the final head.
        static const QList<int> redirects{301, 302, 303, 305, 307, 308};
        return !(redirects.contains(code.toInt()) && m_reply->hasRawHeader("Location"));
    }

    void throwIfFailed() const
    {
        m_cancellation.throwIfCancelled();
        if (m_redirectRefused)
            throw ModelHubError(ModelHubError::Reason::RefusedRedirect, QStringLiteral("redirect to a refused address"));
        const QNetworkReply::NetworkError error = m_reply->error();
        if (error == QNetworkReply::NoError)
            return;
        // An HTTP error status is an answer, judged by the caller.
        const bool httpStatusError = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
            || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
        if (status() && httpStatusError)
            return;
        // Nothing of ours aborted it: the transfer time-out did.
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
            throw ModelHubError(ModelHubError::Reason::TimedOut, QStringLiteral("transfer stalled"));
        throw NetworkError::fromReply(*m_reply);
    }

    CancellationToken m_cancellation;
    QNetworkReply* m_reply = nullptr;
    std::unique_ptr<QObject> m_context;
    std::shared_ptr<ReplyAbortTarget> m_abortTarget;
    std::unique_ptr<CancellationRegistration> m_registration;
    bool m_redirectRefused = false;
};

ModelHubClient::ModelHubClient(QNetworkAccessManager& network, QUrl endpoint)
    : ModelHubClient(network, std::move(endpoint), Options())
{
}

ModelHubClient::ModelHubClient(QNetworkAccessManager& network, QUrl endpoint, Options options)
    : m_network(network)
    , m_endpoint(std::move(endpoint))
    , m_options(options)
{
    // Checked once here, so no method ever sends a request to a refused hub.
    if (!isAcceptableAddress(m_endpoint))
        throw ModelHubError(ModelHubError::Reason::RefusedAddress, QStringLiteral("hub address is not https"));
}

bool ModelHubClient::isAcceptableAddress(const QUrl& url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && BackendURL::isLoopbackHost(url.host());
}

bool ModelHubClient::isSafeRelativeName(const QString& name)
{
    // For example "a/b" passes, while "/a", "a\\b", "a//b", "./a" and "a/.." fail.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)))
        return false;
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool ModelHubClient::isIntact(const ModelHubFile& file, const QString& targetPath)
{
    const QFileInfo info(targetPath);
    // A symbolic link is refused even when what it points to would match.
    if (!info.exists() || !info.isFile() || info.isSymLink())
        return false;
    // A size of -1 skips the size check.
    if (file.size >= 0 && info.size() != file.size)
        return false;
    if (file.sha256)
        return sha256Of(targetPath) == *file.sha256;
    return true;
}

QUrl ModelHubClient::listingURL(const QString& repository) const
{
    // recursive=true makes the listing include files inside subfolders, with their full relative
    // paths.
    QUrl url = BackendURL::appending(m_endpoint, QStringLiteral("api/models/%1/tree/main").arg(repository));
    url.setQuery(QStringLiteral("recursive=true"));
    return url;
}

QUrl ModelHubClient::fileURL(const QString& repository, const QString& path) const
{
    return BackendURL::appending(m_endpoint, QStringLiteral("%1/resolve/main/%2").arg(repository, path));
}

QCoro::Task<QList<ModelHubFile>> ModelHubClient::listFiles(QString repository, CancellationToken cancellation)
{
    if (!isSafeRelativeName(repository))
        throw ModelHubError(ModelHubError::Reason::UnsafeName, QStringLiteral("repository name"));
    QNetworkRequest request(listingURL(repository));
    request.setRawHeader("Accept", "application/json");
    Transfer transfer(m_network, request, m_options.stallTimeout, cancellation);
    QCoro::Task<void> head = transfer.waitForHead();
    co_await head;
    // Any status but 200, or none at all (reported as 0), fails before the body is read.
    if (transfer.status() != 200)
        throw ModelHubError(ModelHubError::Reason::HttpStatus,
                            QStringLiteral("listing answered %1").arg(transfer.status().value_or(0)));
    QByteArray body;
    for (;;) {
        QCoro::Task<QByteArray> next = transfer.nextChunk();
        const QByteArray chunk = co_await next;
        if (chunk.isEmpty())
            break;
        body += chunk;
        // The body is bounded while it grows, so an oversized listing is dropped as soon as it
        // passes the limit.
        if (body.size() > m_options.maxListingBytes) {
            transfer.stop();
            throw ModelHubError(ModelHubError::Reason::BadListing, QStringLiteral("listing too large"));
        }
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        throw ModelHubError(ModelHubError::Reason::BadListing, QStringLiteral("listing is not a JSON array"));
    QList<ModelHubFile> files;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject entry = value.toObject();
        // An entry without a type counts as a file; a non-object entry becomes an empty object,
        // counts as a file and then fails the path check.
        const QString type = entry.value(QLatin1String("type")).toString(QStringLiteral("file"));
        if (type != QLatin1String("file"))
            continue;
        const QJsonValue path = entry.value(QLatin1String("path"));
        if (!path.isString())
            throw ModelHubError(ModelHubError::Reason::BadListing, QStringLiteral("listed file without a path"));
        if (!isSafeRelativeName(path.toString()))
            throw ModelHubError(ModelHubError::Reason::UnsafeName, QStringLiteral("unsafe listed name"));
        ModelHubFile file;
        file.path = path.toString();
        const QJsonValue size = entry.value(QLatin1String("size"));
        // A negative or non-numeric size leaves -1, which turns off the size checks in isIntact
        // and download.
        if (size.isDouble() && size.toDouble() >= 0)
            file.size = static_cast<qint64>(size.toDouble());
        const QString oid = entry.value(QLatin1String("lfs")).toObject().value(QLatin1String("oid")).toString();
        // An oid that is not a lower-case sha256 leaves the file without a digest.
        if (isSha256Hex(oid))
            file.sha256 = oid.toLatin1();
        files.append(file);
    }
    co_return files;
}

QCoro::Task<QByteArray> ModelHubClient::fetchJsonFile(QString repository, QString path, qint64 maxBytes,
                                                      CancellationToken cancellation)
{
    if (!isSafeRelativeName(repository) || !isSafeRelativeName(path))
        throw ModelHubError(ModelHubError::Reason::UnsafeName, QStringLiteral("unsafe file name"));
    Transfer transfer(m_network, QNetworkRequest(fileURL(repository, path)), m_options.stallTimeout, cancellation);
    QCoro::Task<void> head = transfer.waitForHead();
    co_await head;
    if (transfer.status() != 200)
        throw ModelHubError(ModelHubError::Reason::HttpStatus,
                            QStringLiteral("%1 answered %2").arg(path).arg(transfer.status().value_or(0)));
    QByteArray body;
    for (;;) {
        QCoro::Task<QByteArray> next = transfer.nextChunk();
        const QByteArray chunk = co_await next;
        if (chunk.isEmpty())
            break;
        body += chunk;
        // Bounded: a bad server cannot make us hold more than the caller allows.
        if (body.size() > maxBytes) {
            transfer.stop();
            throw ModelHubError(ModelHubError::Reason::TooLarge, path);
        }
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // A top-level scalar such as 3 or "x" is refused; parsing only validates, and the body is
    // returned unchanged.
    if (parseError.error != QJsonParseError::NoError || !(document.isObject() || document.isArray()))
        throw ModelHubError(ModelHubError::Reason::NotJson, path);
    co_return body;
}

QCoro::Task<void> ModelHubClient::download(QString repository, ModelHubFile file, QString targetPath,
                                           Progress progress, CancellationToken cancellation)
{
    if (!isSafeRelativeName(repository) || !isSafeRelativeName(file.path))
        throw ModelHubError(ModelHubError::Reason::UnsafeName, QStringLiteral("unsafe file name"));
    cancellation.throwIfCancelled();
    // The folder is made private before the partial is written into it.
    const QString folder = QFileInfo(targetPath).absolutePath();
    if (const PrivateFiles::Result made = PrivateFiles::ensurePrivateFolder(folder); !made)
        throw ModelHubError(ModelHubError::Reason::FileSystem, made.error);

    const QString partial = partialPath(targetPath);
    const QUrl url = fileURL(repository, file.path);
    // resumesLeft counts resumptions after a lost connection; startedAfresh allows one complete
    // refetch after a file fails its checks.
    int resumesLeft = m_options.resumeAttempts;
    bool startedAfresh = false;
    for (;;) {
        // With a listed size of 1000: a partial of 1200 is deleted and fetched from 0, one of 400
        // is resumed from 400, and one of exactly 1000 skips fetching and goes straight to the
        // checks.
        qint64 offset = sizeOf(partial);
        if (file.size >= 0 && offset > file.size) {
            QFile::remove(partial);
            offset = 0;
        }
        if (file.size < 0 || offset < file.size) {
            try {
                QCoro::Task<void> fetch = fetchInto(url, partial, offset, file.size, progress, cancellation);
                co_await fetch;
            } catch (const NetworkError&) {
                // A connection lost in the middle: go on from what arrived.
                if (resumesLeft > 0 && sizeOf(partial) > offset) {
                    --resumesLeft;
                    continue;
                }
                throw;
            }
        }

        const qint64 size = sizeOf(partial);
        // An unknown size (-1) accepts whatever arrived.
        const bool sizeFits = file.size < 0 || size == file.size;
        bool digestFits = true;
        if (sizeFits && file.sha256) {
            // On the pool: a large file's digest takes seconds to compute.
            QFuture<std::optional<QByteArray>> hashing = QtConcurrent::run([partial] { return sha256Of(partial); });
            const std::optional<QByteArray> digest = co_await hashing;
            digestFits = digest == *file.sha256;
        }
        if (sizeFits && digestFits) {
            // The old target is removed first because QFile::rename does not overwrite an existing
            // file.
            QFile::remove(targetPath);
            if (!QFile::rename(partial, targetPath))
                throw ModelHubError(ModelHubError::Reason::FileSystem, QStringLiteral("cannot move the file into place"));
            co_return;
        }
        // Never kept: fetched once more from the start, then refused.
        QFile::remove(partial);
        if (!startedAfresh) {
            startedAfresh = true;
            continue;
        }
        // On the second failure the reason says which check failed: digest when the size matched,
        // size otherwise.
        throw ModelHubError(sizeFits ? ModelHubError::Reason::DigestMismatch : ModelHubError::Reason::SizeMismatch,
                            file.path);
    }
}

QCoro::Task<void> ModelHubClient::fetchInto(QUrl url, QString partial, qint64 offset, qint64 expectedSize,
                                            Progress progress, CancellationToken cancellation)
{
    QNetworkRequest request(url);
    if (offset > 0)
        request.setRawHeader("Range", QByteArrayLiteral("bytes=") + QByteArray::number(offset) + '-');
    Transfer transfer(m_network, request, m_options.stallTimeout, cancellation);
    QCoro::Task<void> head = transfer.waitForHead();
    co_await head;

    const int status = transfer.status().value_or(0);
    bool append = false;
    if (offset > 0 && status == 206) {
        static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-\\d+/(\\d+|\\*)$"));
        const QRegularExpressionMatch match = range.match(QString::fromLatin1(transfer.header("Content-Range")));
        if (!match.hasMatch() || match.captured(1).toLongLong() != offset)
            throw ModelHubError(ModelHubError::Reason::HttpStatus, QStringLiteral("range answer does not fit"));
        append = true;
    } else if (status == 416 && offset > 0) {
        // The partial is not a prefix the hub knows: start over next time.
        QFile::remove(partial);
        throw ModelHubError(ModelHubError::Reason::SizeMismatch, QStringLiteral("partial file larger than the file"));
    } else if (status != 200) {
        throw ModelHubError(ModelHubError::Reason::HttpStatus, QStringLiteral("file answered %1").arg(status));
    }

    QFile out(partial);
    // Unbuffered: what arrived is on disk, ready to be resumed from, whatever ends the transfer.
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered | (append ? QIODevice::Append : QIODevice::Truncate);
    // The permissions are set again after opening, since open applies them only when it creates
    // the file.
    if (!out.open(mode, privateFile) || !out.setPermissions(privateFile))
        throw ModelHubError(ModelHubError::Reason::FileSystem, out.errorString());
    // Starting from offset keeps progress in whole-file bytes, as Progress promises.
    qint64 done = append ? offset : 0;
    for (;;) {
        QCoro::Task<QByteArray> next = transfer.nextChunk();
        const QByteArray chunk = co_await next;
        if (chunk.isEmpty())
            break;
        // With 1000 bytes listed, 900 done and a chunk of 200, nothing of the chunk is written;
        // the partial stays at 900 and fails the size check in download.
        if (expectedSize >= 0 && done + chunk.size() > expectedSize) {
            // More than listed: never written, so a bad server cannot fill the disk.
            transfer.stop();
            break;
        }
        if (out.write(chunk) != chunk.size())
            throw ModelHubError(ModelHubError::Reason::FileSystem, out.errorString());
        done += chunk.size();
        if (progress)
            progress(done);
    }
    if (!out.flush())
        throw ModelHubError(ModelHubError::Reason::FileSystem, out.errorString());
}
