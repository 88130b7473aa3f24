#pragma once

#include "support/LoopbackServer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The model hub's routes on a LoopbackServer under a base path: a repository's file
// listing at revision "main" ("api/models/<repository>/tree/main", with sizes and, for
// files published with one, their sha256 as the hub's "lfs" member) and the files
// themselves ("<repository>/resolve/main/<path>"), which honour "Range: bytes=N-" with
// 206 and "Content-Range". Unknown repositories and files get 404.
//
//   LoopbackServer server;
//   ModelHubRoutes hub(server);                          // endpoint http://127.0.0.1:PORT/hub
//   hub.addFile("org/models", "a/config.json", bytes);
//   hub.dropFileAfter("org/models", "a/config.json", 10); // the next answer breaks off
//   ... ModelHubClient client(network, hub.endpoint()) ...
//   EXPECT_EQ(hub.fileRequests("org/models", "a/config.json").size(), 2);
class ModelHubRoutes {
public:
    explicit ModelHubRoutes(LoopbackServer& server, QString basePath = QStringLiteral("/hub"));

    QUrl endpoint() const;

    // Publishes a file: listed with its size, and its sha256 when `publishDigest`.
    void addFile(const QString& repository, const QString& path, const QByteArray& bytes, bool publishDigest = true);
    // A listing entry without a file behind it (a hostile name, say).
    void addListedName(const QString& repository, const QString& path, qint64 size = 1);
    // The listing of `repository` answered with `response` instead.
    void answerListing(const QString& repository, const ScriptedResponse& response);

    // The next answers for a file, one each, before it is served normally again:
    // a redirect, a 404, an HTML page with 200, other bytes, ...
    void answerFileOnce(const QString& repository, const QString& path, const ScriptedResponse& response);
    // Forgets answers queued for a file that were not used.
    void clearFileAnswers(const QString& repository, const QString& path);
    // The next answer sends the head and `bytes` bytes of the body (from the asked
    // offset), then drops the connection.
    void dropFileAfter(const QString& repository, const QString& path, qint64 bytes);
    // The next answer sends `bytes` bytes, then stops sending for `pauseMs`.
    void stallFileAfter(const QString& repository, const QString& path, qint64 bytes, int pauseMs);

    QList<RecordedRequest> listingRequests(const QString& repository) const;
    QList<RecordedRequest> fileRequests(const QString& repository, const QString& path) const;
    // Every request that reached the hub, listing and files.
    QList<RecordedRequest> requests() const;

    QString listingPath(const QString& repository) const;
    QString filePath(const QString& repository, const QString& path) const;

    // The body a range request asks for, as a server answers it.
    static ScriptedResponse servedWithRange(const RecordedRequest& request, const QByteArray& bytes);

private:
    struct Repository {
        QList<QPair<QString, QByteArray>> files; // in listing order
        QHash<QString, bool> publishDigest;
        QList<QPair<QString, qint64>> extraNames;
        std::optional<ScriptedResponse> listingAnswer;
    };
    using Transform = std::function<ScriptedResponse(const RecordedRequest&, const QByteArray&)>;

    ScriptedResponse answerListingRequest(const RecordedRequest& request);
    ScriptedResponse answerFileRequest(const RecordedRequest& request);

    LoopbackServer& m_server;
    QString m_basePath;
    QHash<QString, Repository> m_repositories;
    QHash<QString, QList<Transform>> m_pendingAnswers; // by file route path
};
