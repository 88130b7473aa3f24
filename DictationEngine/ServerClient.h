#pragma once

#include "DictationEngine/EngineBackend.h"
#include "DictationEngine/RequestContext.h"
#include "DictationEngine/Rewriter.h"
#include "DictationEngine/STTSessionGrant.h"
#include "DictationEngine/TidyBackend.h"
#include "Platform/CancellationToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AccessTokenProvider;
class BackendReply;
class Logger;
class QNetworkAccessManager;

// The dictation engine's one client of the backend: it builds every request the engine
// sends (shared headers, bearer token, turn and rewrite context), sends small JSON
// requests, maps answers to FailureCodes, obtains speech session grants, reports edits,
// vocabulary and usage, warms the connection and the token, and runs the streamed
// transcription and rewrite requests.
//
// A rejected token (HTTP 401) is handed back to the token provider and the request is
// rebuilt once with a fresh one; HTTP 428 tells the provider that consent is required.
// Tokens go only to https, or to http on a loopback host, and never into a log line.
//
// Create with `create` and share the pointer; the client is immutable after creation.
// Call it on the thread that created it (the main thread): its network manager lives there.
class ServerClient final : public EngineBackend,
                           public Rewriter,
                           public TidyBackend,
                           public std::enable_shared_from_this<ServerClient> {
public:
    // A request ready to send.
    struct Request {
        QString path;                  // relative to the base URL, for log lines
        QNetworkRequest network;       // URL, headers, time-out
        QByteArray method;             // "GET", "POST", "PATCH", ...
        std::optional<QByteArray> body;

        // The bearer token in "Authorization"; empty when there is none.
        QString bearerToken() const;
    };
    // Builds a request; called once, and once more after a rejected token.
    using RequestBuilder = std::function<QCoro::Task<Request>()>;

    static constexpr int requestTimeoutMs = 60'000;
    static constexpr int transcriptionTimeoutMs = 50'000;
    static constexpr int sessionTimeoutMs = 20'000;
    // Bounds on what one answer may bring.
    static constexpr qsizetype maxTranscriptCharacters = 16'000;
    static constexpr qsizetype maxTranscriptBodyBytes = 128'000;
    static constexpr qsizetype maxEventLineBytes = 64 * 1024;
    // A streamed answer ends within this many bytes, however its lines are cut: room for
    // every character of the longest answer in an event of its own.
    static constexpr qint64 maxStreamOverheadBytes = 4 * 1024 * 1024;
    static constexpr qint64 maxStreamBytesPerCharacter = 256;
    static qint64 maxStreamBytes(qsizetype maxCharacters)
    {
        return maxStreamOverheadBytes + maxStreamBytesPerCharacter * qint64(maxCharacters);
    }
    static constexpr qsizetype maxErrorBodyBytes = 64 * 1024;
    // Grants and report answers are small JSON objects; anything this large is broken.
    static constexpr qsizetype maxSmallAnswerBytes = 4 * 1024 * 1024;

    // The transports the engine speaks, announced on every request.
    static QByteArray transportHeaderValue() { return QByteArrayLiteral("relay-v1,bounded-pcm-v1"); }

    static std::shared_ptr<ServerClient> create(QUrl baseURL, std::shared_ptr<AccessTokenProvider> tokens);
    ~ServerClient() override;

    QUrl baseURL() const override { return m_baseURL; }
    const std::shared_ptr<AccessTokenProvider>& tokens() const { return m_tokens; }

    // --- building, sending and checking

    // The request for `path` under the base URL: the context's turn and rewrite headers,
    // version, transports and a bearer token, and `body` as compact JSON. Fails with the
    // token provider's error, or with NetworkError InsecureConnectionRefused when the URL
    // may not carry a token.
    QCoro::Task<Request> request(QString path, QByteArray method, std::optional<QJsonObject> body,
                                 RequestContext context, CancellationToken cancellation);
    // Sends the built request and answers the body of a 2xx answer; rebuilds and resends
    // once after HTTP 401. At most two requests leave per call.
    QCoro::Task<QByteArray> authorizedData(RequestBuilder build, CancellationToken cancellation);
    // Tells the token provider that the token `rejected` carries is bad.
    QCoro::Task<void> invalidateToken(Request rejected);
    // Returns for a 2xx HTTP answer, throws the FailureCode for any other. `status` is
    // nothing when the answer is not HTTP; `body`, when given, may carry a server code.
    static void validate(std::optional<int> status, const std::optional<QByteArray>& body);
    // {"error": {"code": "..."}} gives the code, stripped of control characters;
    // any other shape, or an empty code, gives nothing.
    static std::optional<QString> serverErrorCode(const QJsonObject& object);

    // --- small requests

    QCoro::Task<Request> sessionGrantRequest(RequestContext context, CancellationToken cancellation);
    QCoro::Task<Request> editReportRequest(QString turnID, QString text, RequestContext context,
                                           CancellationToken cancellation);
    QCoro::Task<Request> vocabularyAdditionRequest(QStringList terms, RequestContext context,
                                                   CancellationToken cancellation);
    QCoro::Task<Request> usageReportRequest(double audioSeconds, int dictations, RequestContext context,
                                            CancellationToken cancellation);

    // Sends the grant request and decodes the answer (DecodingError when it does not).
    QCoro::Task<STTSessionGrant> sessionGrant(RequestContext context, CancellationToken cancellation);
    // The reports: the answer is dropped, failures reach the caller.
    QCoro::Task<void> sendEditReport(QString turnID, QString text, RequestContext context,
                                     CancellationToken cancellation);
    QCoro::Task<void> addVocabulary(QStringList terms, RequestContext context, CancellationToken cancellation);
    QCoro::Task<void> sendUsageReport(double audioSeconds, int dictations, RequestContext context,
                                      CancellationToken cancellation);
    // EngineBackend: the engine's reports outside any context. Usage and edit reports
    // swallow their failures (the engine ignores them); a vocabulary addition throws.
    QCoro::Task<void> reportUsage(double audioSeconds, int dictations) override;
    QCoro::Task<void> reportEdit(QString turnID, QString text) override;
    QCoro::Task<void> addVocabulary(QStringList terms) override;
    // Seconds rounded to milliseconds, halves away from zero: 1.23456 gives 1.235.
    static double roundedToMilliseconds(double seconds);

    // Opens a connection and refreshes the token ahead of a turn; both at once. Never fails.
    QCoro::Task<void> prewarm() override;
    // A plain GET of "api/health" without token or version; the answer is dropped.
    QCoro::Task<void> checkHealth();
    // Asks the provider for a token and drops it, so an expired one is refreshed early.
    QCoro::Task<void> warmToken();

    // --- streamed requests

    // Transcribes one segment of 24 kHz 16-bit mono PCM. Each recognised piece goes to
    // `onDelta` in order, before the next is read; the result is the segment's whole text.
    QCoro::Task<QString> transcribe(QByteArray pcm, std::function<void(const QString&)> onDelta,
                                    RequestContext context, CancellationToken cancellation);

    // Rewriter: the dictation rewrite request.
    QCoro::Task<QString> rewrite(QString text, bool english, bool fallback, std::optional<QString> app,
                                 QStringList context, QStringList screenTerms, RequestContext requestContext,
                                 CancellationToken cancellation) override;
    // TidyBackend: the tidy request; the answer must echo the mode "tidy".
    QCoro::Task<QString> tidy(QString text, bool fallback, CancellationToken cancellation) override;
    // Sends a rewrite body and reads the streamed answer: the trimmed text, never empty.
    // With `expectedMode`, the answer's "X-Rewrite-Mode" must be exactly that mode.
    QCoro::Task<QString> streamRewrite(QJsonObject body, std::optional<QString> expectedMode,
                                       RequestContext context, CancellationToken cancellation);

    // The most text one rewrite answer may bring for an input of `inputLength` UTF-16 units.
    static qsizetype maxRewriteLength(qsizetype inputLength);

    // The readers of an answer whose head has come, apart from any request, so every
    // kind of reply (a fuzzer's included) goes through the same bounds. The transcript
    // reader takes a server-sent-event stream or a plain JSON answer; the rewrite reader
    // a stream of completion chunks of at most `maxLength` characters in all. Both throw
    // FailureCode, DecodingError, NetworkError or CancellationError.
    static QCoro::Task<QString> readTranscription(BackendReply& reply, std::function<void(const QString&)> onDelta,
                                                  CancellationToken cancellation);
    static QCoro::Task<QString> readRewrite(BackendReply& reply, qsizetype maxLength,
                                            std::shared_ptr<RewriteProgress> progress, CancellationToken cancellation);
    // Checks a non-2xx streamed answer together with the first part of its body,
    // so a server code is not lost.
    static QCoro::Task<void> validateStreamed(BackendReply& reply);

private:
    ServerClient(QUrl baseURL, std::shared_ptr<AccessTokenProvider> tokens);

    std::unique_ptr<BackendReply> send(const Request& request, CancellationToken cancellation);
    QCoro::Task<void> noteConsentIfAsked(const BackendReply& reply, const Request& request);
    static const Logger& logFor(const QString& path);

    QUrl m_baseURL;
    std::shared_ptr<AccessTokenProvider> m_tokens;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
