#pragma once

#include "Pelmor_Voice/APIReplyReader.h"
#include "Pelmor_Voice/LocalHistoryImporter.h"
#include "Pelmor_Voice/VoiceCard.h"
#include "Pelmor_Voice/VoiceRefresh.h"
#include "Pelmor_Voice/WatchRecordingCalendarAPI.h"
#include "Platform/CancellationToken.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QNetworkRequest>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AuthService;
class QNetworkAccessManager;

// The application's client of the backend's REST interface. Every backend call of the
// application goes through one request operation, `sendRequest`, which carries the rules
// all of them share:
//
// - the URL is the base URL (the account service's) with the path appended and the query
//   sorted by name; bearer tokens go only to https, or to http on a loopback host;
// - headers: "Authorization", the client-version header and, with a body, "Content-Type";
// - 20 s without progress ends a transfer, 150 s for the voice refresh and the vocabulary import;
// - HTTP 401 forgets the token that was sent and repeats the request once with a fresh one;
//   HTTP 428 marks consent as required; any other status outside 200 to 299 (and an answer
//   that is not HTTP, as status 0) fails with `APIError` http(status, the reply's error code);
// - error replies are reported to the account service's diagnostic hook as "api_http_<status>",
//   except for the diagnostics' own paths and the watch-recording paths;
// - redirects are followed only within the backend's own origin, and never under "api/watch/";
//   a redirect that is not followed is the answer (an error reply with its 3xx status);
// - paths under "api/watch/" need an authorised user before and after the token is fetched,
//   and the same user both times.
//
// Failures reach the caller as they are: `APIError`, `AuthError` signedOut, the token's
// errors, `NetworkError` (no answer, a time-out, a refused insecure URL), `CancellationError`
// and `DecodingError` for a 2xx reply that is not the expected record.
//
// Created once on the main thread and used there; callers keep it (and the account
// service) alive while they await its operations. It keeps nothing between requests.
class APIClient final : public WatchRecordingCalendarAPI {
public:
    // ---- reply records of generic requests (read only)

    // The page at which the user authorises a writing source.
    struct Link {
        QUrl redirect_url;
        QString connection_id; // read but not used

        bool operator==(const Link&) const = default;
        static Link fromJson(const QJsonValue& value, const QString& record = QStringLiteral("APIClient.Link"));
    };

    // The generic success reply; "ok" is not examined: a reply that decodes is a success.
    struct OK {
        bool ok = false;

        bool operator==(const OK&) const = default;
        static OK fromJson(const QJsonValue& value, const QString& record = QStringLiteral("APIClient.OK"));
    };

    // The reply of a voice card save: the card as stored.
    struct CardResponse {
        VoiceCard card;

        bool operator==(const CardResponse&) const = default;
        static CardResponse fromJson(const QJsonValue& value,
                                     const QString& record = QStringLiteral("APIClient.CardResponse"));
    };

    // The reply of a vocabulary import.
    struct ImportStats {
        struct S {
            qint64 messages = 0;   // messages the backend received
            qint64 candidates = 0; // candidate terms it received
            qint64 terms = 0;      // terms it added

            bool operator==(const S&) const = default;
            static S fromJson(const QJsonValue& value,
                              const QString& record = QStringLiteral("APIClient.ImportStats.S"));
        };
        S stats;

        bool operator==(const ImportStats&) const = default;
        static ImportStats fromJson(const QJsonValue& value,
                                    const QString& record = QStringLiteral("APIClient.ImportStats"));
    };

    // Query parameters by name; sent sorted by name.
    using Query = QMap<QString, QString>;

    // Transfer time-outs: time without progress before a transfer is given up.
    struct Timeouts {
        int ordinaryMs = 20'000;
        int longMs = 150'000; // "api/voice/refresh" and "api/vocab/import"
    };

    explicit APIClient(AuthService& auth);
    APIClient(AuthService& auth, Timeouts timeouts);
    ~APIClient() override;

    APIClient(const APIClient&) = delete;
    APIClient& operator=(const APIClient&) = delete;

    // ---- the request operation

    // Sends `method` to `path` (relative to the base URL, no leading slash, identifiers
    // already inserted) with `body` as JSON and `query`, and decodes a 2xx reply as `Reply`
    // (any type with `static Reply fromJson(const QJsonValue&)`). See the class comment
    // for everything it can throw. `body` holding a number that is not finite fails with
    // std::invalid_argument before anything is sent.
    template<typename Reply>
    QCoro::Task<Reply> sendRequest(QString method, QString path, std::optional<QJsonObject> body = std::nullopt,
                                   Query query = {}, CancellationToken cancellation = CancellationToken());

    // ---- voice cards and connections

    // POST "api/voice/refresh": the backend rebuilds the cards from the connected sources.
    QCoro::Task<VoiceRefresh> refreshVoice();
    // PUT "api/voice/<kind>" with {"text": text}, the text as it is; the card as stored.
    QCoro::Task<VoiceCard> saveVoiceCard(QString kind, QString text);
    // DELETE "api/voice/<kind>".
    QCoro::Task<void> deleteVoiceCard(QString kind);
    // POST "api/connections/<provider>/link": the page at which the user authorises it.
    QCoro::Task<QUrl> linkConnection(QString provider);
    // DELETE "api/connections/<provider>".
    QCoro::Task<void> disconnect(QString provider);
    // A card kind or provider key goes into the path as one segment: an empty key, "." or
    // "..", or one holding "/", fails with std::invalid_argument before anything is sent.

    // ---- vocabulary import

    // POST "api/vocab/import" with the chosen candidates of a history scan (exact terms,
    // letter case significant) and the scan's counts of those terms only (under the term as
    // written or its lower-case key); no message text and no other word's count is sent.
    QCoro::Task<ImportStats::S> importVocabulary(LocalHistoryImporter::Result result, QSet<QString> chosenTerms);
    static QJsonObject vocabularyImportBody(const LocalHistoryImporter::Result& result,
                                           const QSet<QString>& chosenTerms);

    // ---- watch recordings (WatchRecordingCalendarAPI)

    QCoro::Task<WatchRecordingPage> recordings(std::optional<QString> before) override;
    // A recording id that is not a hyphenated UUID fails with `GoogleCalendarError`
    // invalidResponse before anything is sent; the id goes into the path as given.
    QCoro::Task<std::optional<RecordingCalendarMatch>> calendarMatch(QString recordingID) override;
    // Fails with `RecordCodingError`, before sending, for a match that cannot be written.
    QCoro::Task<std::optional<RecordingCalendarMatch>> saveCalendarMatch(QString recordingID,
                                                                        RecordingCalendarMatch match) override;

    // ---- the rules, for callers and tests

    // The URL of a request: `path` appended to the base's path, then `query` sorted by name
    // (by Unicode code point), names and values percent-encoded ("+" as "%2B"); no "?"
    // without parameters.
    static QUrl requestURL(const QUrl& base, const QString& path, const Query& query);
    int timeoutMs(const QString& path) const;
    static bool isWatchPath(const QString& path);
    // Error replies to these paths are not reported to the diagnostic hook.
    static bool isExemptFromDiagnostics(const QString& path);
    // 36 characters: 8-4-4-4-12 hexadecimal digits (either case) joined by hyphens.
    static bool isRecordingID(const QString& text);
    // {"error": {"code": "<text>"}} gives the code; any other body gives none.
    static std::optional<QString> errorCode(const QByteArray& body);

private:
    struct Transfer {
        int status = 0; // 0: the answer was not an HTTP answer
        QByteArray body;
    };
    struct AbortTarget;

    // One request: the 2xx reply's body, or the failure. `retried` is true only on the one
    // repeat after a 401.
    QCoro::Task<QByteArray> send(QString method, QString path, std::optional<QJsonObject> body, Query query,
                                 bool retried, CancellationToken cancellation);
    QCoro::Task<Transfer> transfer(QNetworkRequest request, QByteArray method, std::optional<QByteArray> body,
                                   bool sameOriginRedirects, CancellationToken cancellation);
    [[noreturn]] void failWithErrorReply(const QString& method, const QString& path, const Transfer& reply) const;
    std::optional<QString> signedInUserID() const;
    static QString pathSegment(const QString& value, const char* what);

    AuthService& m_auth;
    Timeouts m_timeouts;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

template<typename Reply>
QCoro::Task<Reply> APIClient::sendRequest(QString method, QString path, std::optional<QJsonObject> body, Query query,
                                          CancellationToken cancellation)
{
    const QByteArray reply = co_await send(std::move(method), std::move(path), std::move(body), std::move(query),
                                           false, std::move(cancellation));
    co_return Reply::fromJson(APIReplyReader::parseObject(reply, QStringLiteral("reply")));
}
