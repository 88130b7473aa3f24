/*
 * Handles the dictation engine's requests to the backend: session grants, edit, vocabulary and
 * usage reports, transcription and rewrites. request builds each authorized call with the turn
 * headers and a freshly fetched bearer token. authorizedData, transcribe and streamRewrite send
 * that request. On a first not-signed-in answer, each of them invalidates the rejected token and
 * rebuilds the request once before giving up. validate turns status codes and backend error bodies
 * into FailureCode values. readTranscription and readRewrite parse server-sent event streams
 * within byte and length limits.
 */
#include "DictationEngine/ServerClient.h"

#include "DictationEngine/AccessTokenProvider.h"
#include "DictationEngine/AppVersion.h"
#include "DictationEngine/BackendReply.h"
#include "DictationEngine/BackendURL.h"
#include "DictationEngine/DecodingError.h"
#include "DictationEngine/RewriteProgress.h"
#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/Support/TextUtilities.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Platform/NetworkError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QUuid>

#include <cmath>

namespace {

// These codes are compared or thrown in several places. not_signed_in triggers the single retry,
// and the two incomplete codes report streams that were cut short, oversized or unfinished.
const QString notSignedIn = QStringLiteral("not_signed_in");
const QString sttIncomplete = QStringLiteral("stt_incomplete");
const QString rewriteIncomplete = QStringLiteral("rewrite_incomplete");

// Header values from outside (an application's identifier, ids) lose control
// characters, so none can end the header line and forge another.
QByteArray headerValue(const QString& text)
{
    return Log::sanitize(text).toUtf8();
}

// Returns nothing for unparsable bytes and for JSON whose top level is not an object, so callers
// treat both cases alike.
std::optional<QJsonObject> jsonObject(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

// Reads the token back from the built request, so the token that was rejected is the one
// invalidated. Without the "Bearer " prefix it returns an empty string.
QString ServerClient::Request::bearerToken() const
{
    const QByteArray authorization = network.rawHeader("Authorization");
    static const QByteArray prefix = QByteArrayLiteral("Bearer ");
    if (!authorization.startsWith(prefix))
        return {};
    return QString::fromUtf8(authorization.mid(prefix.size()));
}

std::shared_ptr<ServerClient> ServerClient::create(QUrl baseURL, std::shared_ptr<AccessTokenProvider> tokens)
{
    return std::shared_ptr<ServerClient>(new ServerClient(std::move(baseURL), std::move(tokens)));
}

ServerClient::ServerClient(QUrl baseURL, std::shared_ptr<AccessTokenProvider> tokens)
    : m_baseURL(std::move(baseURL))
    , m_tokens(std::move(tokens))
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    // Nothing on disk: Qt's manager keeps no cache unless given one and holds cookies
    // in memory only. The session time-out applies to requests that set none.
    m_network->setTransferTimeout(sessionTimeoutMs);
}

ServerClient::~ServerClient() = default;

// Picks the log category by path prefix: api/stt paths go to the speech log, api/rewrite paths to
// the rewrite log, and all others to the engine log.
const Logger& ServerClient::logFor(const QString& path)
{
    if (path.startsWith(QLatin1String("api/stt")))
        return EngineLog::stt();
    if (path.startsWith(QLatin1String("api/rewrite")))
        return EngineLog::rewrite();
    return EngineLog::engine();
}

// Creates a new reply for each attempt. The retry paths drop the returned reply to stop its
// transfer.
std::unique_ptr<BackendReply> ServerClient::send(const Request& request, CancellationToken cancellation)
{
    return std::make_unique<BackendReply>(*m_network, request.network, request.method, request.body,
                                          std::move(cancellation));
}

// --- building, sending and checking

QCoro::Task<ServerClient::Request> ServerClient::request(QString path, QByteArray method,
                                                         std::optional<QJsonObject> body, RequestContext context,
                                                         CancellationToken cancellation)
{
    // Keeps the client alive while the coroutine waits for the token.
    const auto self = shared_from_this();
    cancellation.throwIfCancelled();

    // The URL check comes before any token is fetched, so a refused URL never causes a token
    // request.
    const QUrl url = BackendURL::appending(m_baseURL, path);
    if (!BackendURL::mayCarryCredentials(url)) {
        logFor(path).error(QStringLiteral("backend_insecure_url_refused"), {{"url", Log::safeUrl(url)}});
        throw NetworkError(NetworkError::InsecureConnectionRefused,
                           QStringLiteral("a token goes only to https or to a loopback host"));
    }

    QNetworkRequest network(url);
    // Sets the per-request timeout; transcribe later replaces it for audio uploads.
    network.setTransferTimeout(requestTimeoutMs);
    // The turn and rewrite headers are set only when the context carries them. The app header
    // needs both a turn and that turn's app.
    if (const auto& turn = context.currentTurn()) {
        network.setRawHeader("X-Dictation-ID", headerValue(turn->id));
        if (turn->app)
            network.setRawHeader("X-Dictation-App", headerValue(*turn->app));
    }
    if (const auto& rewrite = context.currentRewrite()) {
        network.setRawHeader("X-Rewrite-Attempt", headerValue(rewrite->id));
        network.setRawHeader("X-Rewrite-Purpose", headerValue(rewrite->purpose));
    }
    network.setRawHeader(AppVersion::headerName(), headerValue(AppVersion::headerValue()));
    network.setRawHeader("X-Pelmor-Roduv-Transport", transportHeaderValue());

    // A token is fetched on every build, so a rebuild after invalidation picks up a new one.
    // Cancellation is checked again because the fetch may have taken a while.
    const QString token = co_await m_tokens->accessToken();
    cancellation.throwIfCancelled();
    network.setRawHeader("Authorization", "Bearer " + token.toUtf8());

    // A request without a body carries no Content-Type header and a null body.
    Request built{path, network, method, std::nullopt};
    if (body) {
        built.network.setRawHeader("Content-Type", "application/json");
        built.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    co_return built;
}

// Sends a built request and returns the body of a successful answer. A first not_signed_in failure
// invalidates the token and calls build again for one more attempt. Any other failure, or a second
// not_signed_in, is thrown to the caller.
QCoro::Task<QByteArray> ServerClient::authorizedData(RequestBuilder build, CancellationToken cancellation)
{
    const auto self = shared_from_this();
    bool firstAttempt = true;
    Request request = co_await build();
    for (;;) {
        std::optional<int> status;
        QByteArray body;
        {
            const auto reply = send(request, cancellation);
            co_await reply->waitForHead();
            // A body over maxSmallAnswerBytes fails as unparsable, even when the status is a
            // success.
            const BackendReply::Body answer = co_await reply->readBody(maxSmallAnswerBytes);
            if (answer.truncated)
                throw NetworkError(NetworkError::CannotParseResponse, QStringLiteral("answer too large"));
            body = answer.bytes;
            status = reply->status();
            // Consent is noted before validation, because validate then fails a 428 with the
            // backend's code or http_428.
            co_await noteConsentIfAsked(*reply, request);
        }

        // The retry runs after the catch block because co_await is not allowed inside an exception
        // handler.
        bool rejected = false;
        try {
            validate(status, body);
            co_return body;
        } catch (const FailureCode& failure) {
            if (failure.code() != notSignedIn || !firstAttempt)
                throw;
            rejected = true;
        }
        if (rejected) {
            logFor(request.path).notice(QStringLiteral("backend_token_rejected"), {{"path", request.path}});
            co_await invalidateToken(request);
            firstAttempt = false;
            request = co_await build();
        }
    }
}

QCoro::Task<void> ServerClient::invalidateToken(Request rejected)
{
    const auto self = shared_from_this();
    // If the header holds no token, there is nothing to invalidate and nothing is awaited.
    const QString token = rejected.bearerToken();
    if (!token.isEmpty())
        co_await m_tokens->invalidate(token);
}

// Only a 428 answer marks consent as required; the reply body is left unread.
QCoro::Task<void> ServerClient::noteConsentIfAsked(const BackendReply& reply, const Request& request)
{
    if (reply.status() != 428)
        co_return;
    logFor(request.path).notice(QStringLiteral("backend_consent_required"), {{"path", request.path}});
    co_await m_tokens->markConsentRequired();
}

// Maps an answer to success or a FailureCode. Status 401 gives not_signed_in whatever the body
// says. Status 429 gives quota_exceeded only when the backend's code says so, and rate_limited
// otherwise. Any other non-2xx status gives the backend's code, or "http_" plus the status when
// there is none, for example "http_503". A missing status means no usable response.
void ServerClient::validate(std::optional<int> status, const std::optional<QByteArray>& body)
{
    if (!status)
        throw FailureCode(QStringLiteral("network_invalid_response"));
    if (*status >= 200 && *status <= 299)
        return;

    std::optional<QString> serverCode;
    // A body that is not a JSON object just yields no server code.
    if (body) {
        if (const auto object = jsonObject(*body))
            serverCode = serverErrorCode(*object);
    }

    if (*status == 401)
        throw FailureCode(notSignedIn);
    if (*status == 429) {
        const bool quota = serverCode == QStringLiteral("quota_exceeded");
        throw FailureCode(quota ? QStringLiteral("quota_exceeded") : QStringLiteral("rate_limited"));
    }
    throw FailureCode(serverCode ? *serverCode : QStringLiteral("http_") + QString::number(*status));
}

std::optional<QString> ServerClient::serverErrorCode(const QJsonObject& object)
{
    return backendErrorCode(object);
}

// --- small requests

QCoro::Task<ServerClient::Request> ServerClient::sessionGrantRequest(RequestContext context,
                                                                     CancellationToken cancellation)
{
    // Always both languages, whatever the dictation mode.
    const QJsonObject body{{"languages", QJsonArray{QStringLiteral("ko"), QStringLiteral("en")}}};
    return request(QStringLiteral("api/stt/session"), "POST", body, std::move(context), std::move(cancellation));
}

QCoro::Task<ServerClient::Request> ServerClient::editReportRequest(QString turnID, QString text,
                                                                   RequestContext context,
                                                                   CancellationToken cancellation)
{
    // Each report gets a new upper-case UUID as its id, separate from the turn id.
    const QJsonObject body{
        {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
        {"turn_id", turnID},
        {"kind", QStringLiteral("edit")},
        {"text", text},
    };
    return request(QStringLiteral("api/history"), "POST", body, std::move(context), std::move(cancellation));
}

QCoro::Task<ServerClient::Request> ServerClient::vocabularyAdditionRequest(QStringList terms, RequestContext context,
                                                                           CancellationToken cancellation)
{
    // Only additions are sent, as an "add" array of strings.
    const QJsonObject body{{"add", QJsonArray::fromStringList(terms)}};
    return request(QStringLiteral("api/vocab"), "PATCH", body, std::move(context), std::move(cancellation));
}

QCoro::Task<ServerClient::Request> ServerClient::usageReportRequest(double audioSeconds, int dictations,
                                                                    RequestContext context,
                                                                    CancellationToken cancellation)
{
    // The audio duration is sent rounded to milliseconds.
    const QJsonObject body{{"audio_seconds", roundedToMilliseconds(audioSeconds)}, {"dictations", dictations}};
    return request(QStringLiteral("api/usage"), "POST", body, std::move(context), std::move(cancellation));
}

// Rounds half away from zero to three decimals, so 1.23456 seconds becomes 1.235.
double ServerClient::roundedToMilliseconds(double seconds)
{
    return std::round(seconds * 1000.0) / 1000.0;
}

// The builders below are named before they are awaited: g++ 12 destroys a lambda
// temporary inside a co_await expression twice.

QCoro::Task<STTSessionGrant> ServerClient::sessionGrant(RequestContext context, CancellationToken cancellation)
{
    const auto self = shared_from_this();
    // The builder captures the context and the token by value, so every rebuild uses the same turn
    // headers and the same cancellation.
    RequestBuilder build = [self, context, cancellation] { return self->sessionGrantRequest(context, cancellation); };
    const QByteArray body = co_await authorizedData(std::move(build), cancellation);
    // Decoding errors in the grant body reach the caller and are not retried.
    co_return STTSessionGrant::fromJson(body);
}

QCoro::Task<void> ServerClient::sendEditReport(QString turnID, QString text, RequestContext context,
                                               CancellationToken cancellation)
{
    const auto self = shared_from_this();
    RequestBuilder build = [self, turnID, text, context, cancellation] {
        return self->editReportRequest(turnID, text, context, cancellation);
    };
    co_await authorizedData(std::move(build), cancellation);
}

QCoro::Task<void> ServerClient::addVocabulary(QStringList terms, RequestContext context,
                                              CancellationToken cancellation)
{
    const auto self = shared_from_this();
    RequestBuilder build = [self, terms, context, cancellation] {
        return self->vocabularyAdditionRequest(terms, context, cancellation);
    };
    co_await authorizedData(std::move(build), cancellation);
}

QCoro::Task<void> ServerClient::sendUsageReport(double audioSeconds, int dictations, RequestContext context,
                                                CancellationToken cancellation)
{
    const auto self = shared_from_this();
    RequestBuilder build = [self, audioSeconds, dictations, context, cancellation] {
        return self->usageReportRequest(audioSeconds, dictations, context, cancellation);
    };
    co_await authorizedData(std::move(build), cancellation);
}

// Best-effort reporting: every failure is swallowed, so a lost usage report never reaches the
// caller.
QCoro::Task<void> ServerClient::reportUsage(double audioSeconds, int dictations)
{
    const auto self = shared_from_this();
    try {
        co_await sendUsageReport(audioSeconds, dictations, RequestContext(), CancellationToken());
    } catch (...) {
    }
}

// Edit reports are best effort too and never throw.
QCoro::Task<void> ServerClient::reportEdit(QString turnID, QString text)
{
    const auto self = shared_from_this();
    try {
        co_await sendEditReport(std::move(turnID), std::move(text), RequestContext(), CancellationToken());
    } catch (...) {
    }
}

// Unlike the two reports above, this overload passes errors on to the caller.
QCoro::Task<void> ServerClient::addVocabulary(QStringList terms)
{
    return addVocabulary(std::move(terms), RequestContext(), CancellationToken());
}

QCoro::Task<void> ServerClient::prewarm()
{
    const auto self = shared_from_this();
    // Both start here and run side by side.
    QCoro::Task<void> health = checkHealth();
    QCoro::Task<void> token = warmToken();
    co_await health;
    co_await token;
}

// Failures are ignored. The body is read and discarded, up to maxErrorBodyBytes.
QCoro::Task<void> ServerClient::checkHealth()
{
    const auto self = shared_from_this();
    try {
        // No token and no version: this only opens a connection ahead of the turn.
        BackendReply reply(*m_network, QNetworkRequest(BackendURL::appending(m_baseURL, QStringLiteral("api/health"))),
                           "GET", std::nullopt, CancellationToken());
        co_await reply.waitForHead();
        co_await reply.readBody(maxErrorBodyBytes);
    } catch (...) {
    }
}

// Asks the provider for a token and discards it; failures are ignored.
QCoro::Task<void> ServerClient::warmToken()
{
    const auto self = shared_from_this();
    try {
        co_await m_tokens->accessToken();
    } catch (...) {
    }
}

// --- streamed requests

QCoro::Task<void> ServerClient::validateStreamed(BackendReply& reply)
{
    // Returns on success without reading anything, so the stream is left for the caller.
    if (reply.isSuccess())
        co_return;
    std::optional<QByteArray> body;
    // A 401 is "not signed in" whatever the body says; any other failure may carry a code.
    if (reply.status() && reply.status() != 401)
        body = (co_await reply.readBody(maxErrorBodyBytes)).bytes;
    validate(reply.status(), body);
}

// Uploads raw PCM and returns the transcript, calling onDelta for each streamed piece. A 401 on
// the first attempt drops that reply, invalidates the token and rebuilds the request once. A later
// 401 goes on to readTranscription, where validation throws not_signed_in.
QCoro::Task<QString> ServerClient::transcribe(QByteArray pcm, std::function<void(const QString&)> onDelta,
                                              RequestContext context, CancellationToken cancellation)
{
    const auto self = shared_from_this();
    const QString path = QStringLiteral("api/stt/transcribe");
    bool firstAttempt = true;
    Request request = co_await this->request(path, "POST", std::nullopt, context, cancellation);
    for (;;) {
        // These headers are set on every pass because a rebuilt request from request does not
        // carry them.
        request.network.setRawHeader("Content-Type", "application/octet-stream");
        request.network.setRawHeader("Accept", "text/event-stream");
        // The longer transcription timeout replaces the one that request sets.
        request.network.setTransferTimeout(transcriptionTimeoutMs);
        request.body = pcm;

        auto reply = send(request, cancellation);
        co_await reply->waitForHead();
        co_await noteConsentIfAsked(*reply, request);

        if (firstAttempt && reply->status() == 401) {
            reply.reset(); // stops the transfer
            logFor(path).notice(QStringLiteral("backend_token_rejected"), {{"path", path}});
            co_await invalidateToken(request);
            request = co_await this->request(path, "POST", std::nullopt, context, cancellation);
            firstAttempt = false;
            continue;
        }
        // Leaving this scope stops the transfer, whatever the outcome.
        co_return co_await readTranscription(*reply, std::move(onDelta), cancellation);
    }
}

QCoro::Task<QString> ServerClient::readTranscription(BackendReply& reply, std::function<void(const QString&)> onDelta,
                                                     CancellationToken cancellation)
{
    // Treats the answer as an event stream only when a status came back and Content-Type names
    // text/event-stream. Anything else is read as a single JSON body.
    const bool eventStream = reply.status() && reply.header("Content-Type").contains("text/event-stream");
    if (!eventStream) {
        // An oversized plain body counts as an incomplete transcript, and it is checked before the
        // status.
        const BackendReply::Body body = co_await reply.readBody(maxTranscriptBodyBytes);
        if (body.truncated)
            throw FailureCode(sttIncomplete);
        validate(reply.status(), body.bytes);
        const auto transcript = jsonObject(body.bytes);
        if (!transcript)
            throw DecodingError(QStringLiteral("transcript: the answer is not a JSON object"));
        const auto text = Json::string(*transcript, QStringLiteral("text"));
        if (!text)
            throw DecodingError(QStringLiteral("transcript: \"text\" is missing or of another type"));
        co_return *text;
    }

    co_await validateStreamed(reply);
    qsizetype deltaCharacters = 0;
    // The cap on total line bytes comes from the transcript character limit through
    // maxStreamBytes.
    const qint64 streamLimit = maxStreamBytes(maxTranscriptCharacters);
    for (;;) {
        const std::optional<QByteArray> line = co_await reply.readLine(maxEventLineBytes, sttIncomplete);
        if (!line)
            break;
        cancellation.throwIfCancelled();
        // Counts every line byte read so far, so a stream of many ignored lines also ends once it
        // passes the cap.
        if (reply.lineBytesRead() > streamLimit) {
            reply.cancelTransfer();
            throw FailureCode(sttIncomplete);
        }
        // Lines that are not data lines are skipped, and so are data lines whose payload is not a
        // JSON object.
        if (!line->startsWith("data:"))
            continue;
        const auto event = jsonObject(line->mid(5));
        if (!event)
            continue;

        const auto type = Json::string(*event, QStringLiteral("type"));
        // An error event ends the transcription with its sanitized code, or with stt_unavailable
        // when the code is missing or empty.
        if (type == QStringLiteral("error")) {
            const QString code = Log::sanitize(Json::string(*event, QStringLiteral("code")).value_or(QString()));
            throw FailureCode(code.isEmpty() ? QStringLiteral("stt_unavailable") : code);
        }
        if (type == QStringLiteral("delta")) {
            const auto piece = Json::string(*event, QStringLiteral("delta"));
            if (!piece)
                continue;
            const qsizetype length = graphemeCount(*piece);
            // Deltas are counted in graphemes, and the limit applies to their sum. The check runs
            // before onDelta sees the piece, so the callback never receives text past the limit.
            if (deltaCharacters + length > maxTranscriptCharacters)
                throw FailureCode(sttIncomplete);
            if (onDelta)
                onDelta(*piece);
            deltaCharacters += length;
        } else if (type == QStringLiteral("complete")) {
            const auto text = Json::string(*event, QStringLiteral("text"));
            if (text && graphemeCount(*text) <= maxTranscriptCharacters)
                co_return *text;
        }
    }
    // The stream ended without an acceptable complete event.
    throw FailureCode(sttIncomplete);
}

QCoro::Task<QString> ServerClient::rewrite(QString text, bool english, bool fallback, std::optional<QString> app,
                                           QStringList context, QStringList screenTerms,
                                           RequestContext requestContext, CancellationToken cancellation)
{
    // Every rewrite is marked final. The optional members are added only when they carry
    // something.
    QJsonObject body{
        {"mode", english ? QStringLiteral("english") : QStringLiteral("bilingual")},
        {"text", text},
        {"tier", fallback ? QStringLiteral("fallback") : QStringLiteral("primary")},
        {"final", true},
    };
    if (const auto& turn = requestContext.currentTurn())
        body.insert(QStringLiteral("turn_id"), turn->id);
    if (app)
        body.insert(QStringLiteral("app"), *app);
    if (!context.isEmpty())
        body.insert(QStringLiteral("context"), QJsonArray::fromStringList(context));
    if (!screenTerms.isEmpty())
        body.insert(QStringLiteral("screen_terms"), QJsonArray::fromStringList(screenTerms));
    return streamRewrite(body, std::nullopt, std::move(requestContext), std::move(cancellation));
}

QCoro::Task<QString> ServerClient::tidy(QString text, bool fallback, CancellationToken cancellation)
{
    const QJsonObject body{
        {"mode", QStringLiteral("tidy")},
        {"output_language", QStringLiteral("english")},
        {"text", text},
        {"tier", fallback ? QStringLiteral("fallback") : QStringLiteral("primary")},
        {"final", true},
    };
    // Requires the answer's X-Rewrite-Mode header to be "tidy", and sends no turn context.
    return streamRewrite(body, QStringLiteral("tidy"), RequestContext(), std::move(cancellation));
}

// For 100 units of input this allows 8*100+4096 = 4896 units of output.
qsizetype ServerClient::maxRewriteLength(qsizetype inputLength)
{
    // Room for an English rendering of Korean text and a model's own wording, yet bounded.
    return 8 * inputLength + 4096;
}

QCoro::Task<QString> ServerClient::streamRewrite(QJsonObject body, std::optional<QString> expectedMode,
                                                 RequestContext context, CancellationToken cancellation)
{
    const auto self = shared_from_this();
    const QString path = QStringLiteral("api/rewrite");
    // The limit is based on the input's UTF-16 length, not its grapheme count.
    const qsizetype maxLength = maxRewriteLength(body.value(QStringLiteral("text")).toString().size());
    bool firstAttempt = true;
    Request request = co_await this->request(path, "POST", body, context, cancellation);
    for (;;) {
        auto reply = send(request, cancellation);
        co_await reply->waitForHead();
        co_await noteConsentIfAsked(*reply, request);

        bool rejected = false;
        // Follows the same one-retry rule as authorizedData: the failed reply's transfer is
        // cancelled, and a first not_signed_in leads to a rebuilt request.
        try {
            co_await validateStreamed(*reply);
        } catch (const FailureCode& failure) {
            reply->cancelTransfer();
            if (failure.code() != notSignedIn || !firstAttempt)
                throw;
            rejected = true;
        }
        if (rejected) {
            reply.reset();
            logFor(path).notice(QStringLiteral("backend_token_rejected"), {{"path", path}});
            co_await invalidateToken(request);
            request = co_await this->request(path, "POST", body, context, cancellation);
            firstAttempt = false;
            continue;
        }

        // When a mode is expected, a missing or different X-Rewrite-Mode header fails the call as
        // server_outdated before any content is read.
        if (expectedMode
            && (!reply->hasHeader("X-Rewrite-Mode")
                || QString::fromUtf8(reply->header("X-Rewrite-Mode")) != *expectedMode)) {
            reply->cancelTransfer();
            throw FailureCode(QStringLiteral("server_outdated"));
        }

        // The backend has started to answer.
        const std::shared_ptr<RewriteProgress> progress = context.currentProgress();
        if (progress)
            progress->markToken();
        co_return co_await readRewrite(*reply, maxLength, progress, cancellation);
    }
}

QCoro::Task<QString> ServerClient::readRewrite(BackendReply& reply, qsizetype maxLength,
                                               std::shared_ptr<RewriteProgress> progress,
                                               CancellationToken cancellation)
{
    QString accumulated;
    const qint64 streamLimit = maxStreamBytes(maxLength);
    for (;;) {
        const std::optional<QByteArray> line = co_await reply.readLine(maxEventLineBytes, rewriteIncomplete);
        if (!line)
            break;
        cancellation.throwIfCancelled();
        if (reply.lineBytesRead() > streamLimit) {
            reply.cancelTransfer();
            throw FailureCode(rewriteIncomplete);
        }
        // Here a data line needs "data: " with the space, and the "[DONE]" line is skipped; the
        // transcription reader accepts "data:" alone.
        if (!line->startsWith("data: ") || *line == "data: [DONE]")
            continue;
        const auto chunk = jsonObject(line->mid(6));
        if (!chunk)
            continue;
        // Any chunk with an "error" member ends the rewrite, whatever that member's value is.
        if (chunk->contains(QLatin1String("error")))
            throw FailureCode(QStringLiteral("rewrite_stream_error"));

        // A missing or malformed "choices" counts as none.
        const QJsonArray choices = chunk->value(QLatin1String("choices")).toArray();
        for (const QJsonValue& entry : choices) {
            const QJsonObject choice = entry.toObject();
            const QJsonObject delta = choice.value(QLatin1String("delta")).toObject();
            const QString content = delta.value(QLatin1String("content")).toString();
            accumulated += content;
            // Checked after each appended piece, in UTF-16 units, against maxLength.
            if (accumulated.size() > maxLength)
                throw FailureCode(rewriteIncomplete);
            if (!content.isEmpty() && progress)
                progress->markToken();

            const QJsonValue reason = choice.value(QLatin1String("finish_reason"));
            // An absent or null finish_reason means reading goes on, and any string ends the
            // stream. "stop" with non-empty trimmed text returns that text; any other reason, or
            // empty text, fails as incomplete.
            if (reason.isString()) {
                const QString text = accumulated.trimmed();
                if (reason.toString() == QLatin1String("stop") && !text.isEmpty())
                    co_return text;
                throw FailureCode(rewriteIncomplete);
            }
        }
    }
    // The stream ended before any choice gave a finish reason.
    throw FailureCode(rewriteIncomplete);
}
