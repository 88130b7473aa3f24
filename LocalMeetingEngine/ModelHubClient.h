#pragma once

#include "Platform/CancellationToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

// One file of a hub repository as its listing gives it.
struct ModelHubFile {
    QString path;                     // "/"-separated, relative to the repository
    qint64 size = -1;                 // -1 when the hub does not say
    std::optional<QByteArray> sha256; // lower-case hex, when the hub publishes one

    bool operator==(const ModelHubFile&) const = default;
};

// A small client of the public model hub: lists a repository's files at revision
// "main" and downloads them by path.
//
// A download goes to "<target>.partial" beside the target (file 0600, folders 0700),
// resumes from the partial's size with a range request, is checked against the listed
// size and sha256, and only then is renamed to the target: a final name never holds
// half a file. A transfer lost in the middle is resumed a few times on its own; a file
// that fails its checks is fetched once more from the start, then refused.
//
// Only https addresses are used, or http on the loopback host (local test hubs), and
// redirects are followed under the same rule. No credentials are ever sent. A transfer
// that receives nothing for `stallTimeout` fails. Cancelling the token stops the
// transfer and keeps the partial file for the next attempt.
//
// Failures: `ModelHubError`, `NetworkError` (transport), `CancellationError`.
// Use on the thread of the network manager. A call resumes its caller from inside a
// reply's signal, so a manager that goes when the caller ends is deleted with deleteLater.
class ModelHubClient {
public:
    struct Options {
        std::chrono::milliseconds stallTimeout{std::chrono::seconds(60)};
        int resumeAttempts = 5;                     // per download, each after some progress
        qint64 maxListingBytes = 8 * 1024 * 1024;
    };
    // Bytes of the file present so far, the partial's earlier bytes included.
    using Progress = std::function<void(qint64 bytesDone)>;

    // Throws `ModelHubError` (RefusedAddress) when `endpoint` is not acceptable, before
    // any request.
    ModelHubClient(QNetworkAccessManager& network, QUrl endpoint, Options options);
    ModelHubClient(QNetworkAccessManager& network, QUrl endpoint);

    // https anywhere, http only on the loopback host; nothing else.
    static bool isAcceptableAddress(const QUrl& url);
    // A relative "/"-separated name that stays inside the folder it is joined to:
    // not empty, not absolute, no "." or ".." part, no empty part, no backslash.
    static bool isSafeRelativeName(const QString& name);
    static QString partialPath(const QString& targetPath) { return targetPath + QStringLiteral(".partial"); }
    // Whether `targetPath` holds `file` already: a regular file of the listed size and,
    // where published, the listed sha256. Reads the whole file when a digest is listed.
    static bool isIntact(const ModelHubFile& file, const QString& targetPath);

    // The repository's files at revision "main" (folders left out).
    QCoro::Task<QList<ModelHubFile>> listFiles(QString repository, CancellationToken cancellation);
    // Brings `file` of `repository` to `targetPath` as told above.
    QCoro::Task<void> download(QString repository, ModelHubFile file, QString targetPath, Progress progress,
                               CancellationToken cancellation);

    // A small JSON file (a tokenizer's, say) with a plain GET: status 200, at most
    // `maxBytes`, a JSON object or array at the top. Its bytes, unchanged.
    QCoro::Task<QByteArray> fetchJsonFile(QString repository, QString path, qint64 maxBytes,
                                          CancellationToken cancellation);

    QUrl fileURL(const QString& repository, const QString& path) const;
    QUrl listingURL(const QString& repository) const;

private:
    class Transfer;

    // One request for the rest of the file, written to the partial from `offset`.
    QCoro::Task<void> fetchInto(QUrl url, QString partial, qint64 offset, qint64 expectedSize, Progress progress,
                                CancellationToken cancellation);

    QNetworkAccessManager& m_network;
    QUrl m_endpoint;
    Options m_options;
};
