/*
 * Sends authenticated HTTP requests to the backend and decodes the replies into small records.
 * send takes the base URL from the auth service and builds the URL with a sorted, percent-encoded
 * query. It refuses URLs that may not carry credentials, fetches a token and hands the request to
 * transfer. transfer runs one QNetworkReply with caching off, checks redirects and aborts on
 * cancellation through a shared AbortTarget. A 401 is retried once with a fresh token, and other
 * non-2xx replies end in failWithErrorReply, which throws. The endpoint methods check their path
 * pieces first and then call sendRequest with the record type they expect. Watch paths also
 * require the same signed-in user before and after the token fetch, and they follow no redirects.
 */
#include "Pelmor_Voice/APIClient.h"

#include "DictationEngine/AppVersion.h"
#include "DictationEngine/BackendURL.h"
#include "Pelmor_Voice/APIError.h"
#include "Pelmor_Voice/AuthError.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/GoogleCalendarError.h"
#include "Platform/CancellationError.h"
#include "Platform/Log.h"
#include "Platform/NetworkError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace {

const Logger& apiLog()
{
    // A function-local static, so the logger is built once, on first use, and C++ makes that
    // initialisation thread-safe.
    static const Logger logger(QStringLiteral("api"));
    return logger;
}

// Any path starting with this counts as a watch path, e.g. "api/watch/recordings/…"; the match is
// by prefix, not by whole path.
const QString kWatchPrefix = QStringLiteral("api/watch/");

// Unicode code point order; UTF-16 order differs from it for characters above U+FFFF.
bool codePointLess(const QString& a, const QString& b)
{
    // Take U+1F600 against U+FF21: as UTF-16 its first unit 0xD83D is below 0xFF21 so it would
    // sort first, but as code points 0x1F600 is above 0xFF21 so it sorts after.
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

// Everything but the unreserved characters is escaped, so "+", "&" and "=" inside a
// name or value cannot be read as form syntax by the server.
QByteArray queryComponent(const QString& text)
{
    // With no exclude or include lists, "a+b" becomes "a%2Bb" and a space becomes "%20".
    return QUrl::toPercentEncoding(text);
}

// Recursive: strings, booleans and null pass, and only a double that is NaN or infinite fails, at
// any depth, e.g. {"x":[1, inf]} fails.
bool holdsOnlyFiniteNumbers(const QJsonValue& value)
{
    if (value.isDouble())
        return std::isfinite(value.toDouble());
    if (value.isArray()) {
        const QJsonArray items = value.toArray();
        return std::all_of(items.begin(), items.end(),
                           [](const QJsonValue& item) { return holdsOnlyFiniteNumbers(item); });
    }
    if (value.isObject()) {
        const QJsonObject members = value.toObject();
        return std::all_of(members.begin(), members.end(),
                           [](const QJsonValue& member) { return holdsOnlyFiniteNumbers(member); });
    }
    return true;
}

// JSON has no form for NaN or infinity; refuse rather than send something else.
QByteArray serializedBody(const QJsonObject& body)
{
    // Checked before encoding, so a bad number throws std::invalid_argument and no request is
    // sent.
    if (!holdsOnlyFiniteNumbers(body))
        throw std::invalid_argument("the request body holds a number that is not finite");
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QJsonArray chosenCandidates(const QList<LocalHistoryImporter::Candidate>& candidates, const QSet<QString>& chosenTerms)
{
    // Keeps the candidates' order and sends only those whose term is chosen. A chosen term with no
    // candidate adds nothing, and cap_ratio appears only when the candidate has one.
    QJsonArray objects;
    for (const LocalHistoryImporter::Candidate& candidate : candidates) {
        if (!chosenTerms.contains(candidate.term))
            continue;
        QJsonObject object{
            {QStringLiteral("term"), candidate.term},
            {QStringLiteral("count"), candidate.count},
            {QStringLiteral("score"), candidate.score},
            {QStringLiteral("forms"), QJsonArray::fromStringList(candidate.forms)},
        };
        if (candidate.cap_ratio)
            object.insert(QStringLiteral("cap_ratio"), *candidate.cap_ratio);
        objects.append(object);
    }
    return objects;
}

// The counts of the candidates sent, under the term as written or its lower-case key.
QJsonObject chosenCounts(const QMap<QString, qint64>& counts, const QList<LocalHistoryImporter::Candidate>& candidates,
                         const QSet<QString>& chosenTerms)
{
    QJsonObject object;
    for (const LocalHistoryImporter::Candidate& candidate : candidates) {
        if (!chosenTerms.contains(candidate.term))
            continue;
        // Both spellings are looked up. For term "Qt" with counts {"qt": 5}, only "qt": 5 is sent.
        // For an already lower-case term both keys are the same, and the second insert just writes
        // the same value again.
        for (const QString& key : {candidate.term, candidate.term.toLower()}) {
            const auto found = counts.constFind(key);
            if (found != counts.constEnd())
                object.insert(key, found.value());
        }
    }
    return object;
}

} // namespace

// The reply as a cancellation handler sees it: cleared under the lock before the reply
// goes away, so a handler on another thread never posts to a deleted object.
struct APIClient::AbortTarget {
    // Guards reply only; abortLater and clear take it so a handler on another thread never reads
    // the pointer while it is being cleared.
    std::mutex lock;
    // Set by transfer right after the request is made, and cleared by its scope guard before the
    // reply is handed to deleteLater.
    QNetworkReply* reply = nullptr;
    bool abortedByUs = false;                 // main thread only
    std::optional<int> refusedRedirectStatus; // main thread only

    void abortLater()
    {
        // The lock is held while posting, so clear cannot null and release the reply between the
        // check and the post.
        std::lock_guard guard(lock);
        if (!reply)
            return;
        // Queued: the transfer stops on its own thread, and the waiting coroutine never
        // resumes inside the cancelling call.
        QNetworkReply* target = reply;
        // The reply is the context object, so if it is deleted before the queued call runs, Qt
        // drops the call.
        QMetaObject::invokeMethod(target, [target] { target->abort(); }, Qt::QueuedConnection);
    }
    void clear()
    {
        std::lock_guard guard(lock);
        reply = nullptr;
    }
};

// ---------------------------------------------------------------------------------------
// Reply records

APIClient::Link APIClient::Link::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    // A link reply needs redirect_url read as a URL and connection_id read as a string.
    return Link{reader.url(QStringLiteral("redirect_url")), reader.string(QStringLiteral("connection_id"))};
}

APIClient::OK APIClient::OK::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    return OK{reader.boolean(QStringLiteral("ok"))};
}

APIClient::CardResponse APIClient::CardResponse::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    const QString card = QStringLiteral("card");
    return CardResponse{VoiceCard::fromJson(reader.required(card), reader.pathOf(card))};
}

APIClient::ImportStats::S APIClient::ImportStats::S::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    return S{
        reader.integer(QStringLiteral("messages")),
        reader.integer(QStringLiteral("candidates")),
        reader.integer(QStringLiteral("terms")),
    };
}

APIClient::ImportStats APIClient::ImportStats::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    // The stats sit one level down: {"stats": {"messages": …, "candidates": …, "terms": …}}.
    return ImportStats{S::fromJson(reader.required(QStringLiteral("stats")), reader.pathOf(QStringLiteral("stats")))};
}

// ---------------------------------------------------------------------------------------
// The client

APIClient::APIClient(AuthService& auth)
    : APIClient(auth, Timeouts())
{
}

APIClient::APIClient(AuthService& auth, Timeouts timeouts)
    : m_auth(auth)
    , m_timeouts(timeouts)
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    // Like an ephemeral session: Qt's manager keeps no disk cache unless given one and
    // holds cookies in memory only.
    m_network->setAutoDeleteReplies(false);
}

// Defined here, where AbortTarget and QNetworkAccessManager are complete types. Destroying the
// manager deletes any live replies, which transfer detects through its QPointer.
APIClient::~APIClient() = default;

// ---- rules

QUrl APIClient::requestURL(const QUrl& base, const QString& path, const Query& query)
{
    // An empty query returns the appended URL with no "?" at all.
    QUrl url = BackendURL::appending(base, path);
    if (query.isEmpty())
        return url;

    QList<QString> names = query.keys();
    // Sorting makes equal queries give equal URLs: {"b":"1","a":"x y"} always becomes
    // "a=x%20y&b=1".
    std::sort(names.begin(), names.end(), codePointLess);
    QByteArray encoded;
    for (const QString& name : names) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += queryComponent(name) + '=' + queryComponent(query.value(name));
    }
    // The text is already percent-encoded ASCII, so it is passed as Latin-1 and set as it stands.
    url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    return url;
}

int APIClient::timeoutMs(const QString& path) const
{
    // Exact matches only: "api/voice/refresh/x" gets the ordinary time-out.
    if (path == QLatin1String("api/voice/refresh") || path == QLatin1String("api/vocab/import"))
        return m_timeouts.longMs;
    return m_timeouts.ordinaryMs;
}

bool APIClient::isWatchPath(const QString& path)
{
    return path.startsWith(kWatchPrefix);
}

bool APIClient::isExemptFromDiagnostics(const QString& path)
{
    // Whole paths: the diagnostics' own uploads and the consent check would otherwise
    // report about themselves.
    static const QStringList exempt{QStringLiteral("api/events"), QStringLiteral("api/history"),
                                    QStringLiteral("api/reports"), QStringLiteral("api/consent")};
    // The listed paths must match whole, so "api/events/x" is not exempt, while any watch path is.
    return isWatchPath(path) || exempt.contains(path);
}

bool APIClient::isRecordingID(const QString& text)
{
    // Accepts the 8-4-4-4-12 hex form in either case, e.g. "123e4567-e89b-12d3-a456-426614174000",
    // with no check of version bits. Anything else is refused before it can become part of a path.
    if (text.size() != 36)
        return false;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar c = text.at(index);
        if (index == 8 || index == 13 || index == 18 || index == 23) {
            if (c != QLatin1Char('-'))
                return false;
            continue;
        }
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return false;
    }
    return true;
}

std::optional<QString> APIClient::errorCode(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Only {"error":{"code":"quota"}} yields "quota"; an empty or non-JSON body, {"error":"x"}, or
    // a numeric code all give nullopt.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue errorObject = document.object().value(QStringLiteral("error"));
    if (!errorObject.isObject())
        return std::nullopt;
    const QJsonValue code = errorObject.toObject().value(QStringLiteral("code"));
    if (!code.isString())
        return std::nullopt;
    return code.toString();
}

QString APIClient::pathSegment(const QString& value, const char* what)
{
    // The path is percent-encoded when it is appended, so only what encoding leaves
    // meaningful is refused: a separator, or a segment that names another level.
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String("..")
        || value.contains(QLatin1Char('/')))
        throw std::invalid_argument(std::string(what) + " is not a single path segment");
    return value;
}

std::optional<QString> APIClient::signedInUserID() const
{
    // nullopt when nobody is signed in, so signed-out before and after compares equal.
    if (const std::optional<UserProfile>& user = m_auth.user())
        return user->id;
    return std::nullopt;
}

// ---- the request operation

QCoro::Task<QByteArray> APIClient::send(QString method, QString path, std::optional<QJsonObject> body, Query query,
                                        bool retried, CancellationToken cancellation)
{
    // A token already cancelled stops here before any URL or token work.
    cancellation.throwIfCancelled();

    const std::optional<QUrl> base = m_auth.backendBaseURL();
    if (!base)
        throw APIError::notConfigured();
    const QUrl url = requestURL(*base, path, query);
    // Refused before the token is even fetched, so no token is ever requested for a URL that may
    // not carry it.
    if (!BackendURL::mayCarryCredentials(url)) {
        apiLog().error(QStringLiteral("api_insecure_url_refused"), {{"url", Log::safeUrl(url)}});
        throw NetworkError(NetworkError::InsecureConnectionRefused,
                           QStringLiteral("a token goes only to https or to a loopback host"));
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs(path));

    const bool watch = isWatchPath(path);
    // Taken before the token await, so a sign-out or account switch during the fetch shows up in
    // the check after it.
    const std::optional<QString> userBefore = signedInUserID();
    if (watch && !m_auth.isAuthorized())
        throw AuthError::signedOut();

    const QString token = co_await m_auth.validAccessToken(cancellation);
    cancellation.throwIfCancelled();

    // The user may have signed out or switched accounts while the token was fetched; a
    // watch recording of one user must never be read or written with another's token.
    if (watch && (signedInUserID() != userBefore || !m_auth.isAuthorized()))
        throw AuthError::signedOut();

    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader(AppVersion::headerName(), AppVersion::headerValue().toUtf8());
    std::optional<QByteArray> bytes;
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
        // May throw std::invalid_argument for a non-finite number; this happens after the token
        // fetch but before anything is sent.
        bytes = serializedBody(*body);
    }

    const QByteArray verb = method.toUtf8();
    // Watch paths pass false here and so follow no redirect; all other paths may follow
    // same-origin ones.
    const Transfer reply = co_await transfer(request, verb, bytes, !watch, cancellation);

    // Only one retry: the rejected token is invalidated and the same request is sent again with
    // retried set, so a second 401 falls through to failWithErrorReply.
    if (reply.status == 401 && !retried) {
        apiLog().info(QStringLiteral("api_token_rejected"), {{"method", method}, {"path", path}});
        co_await m_auth.invalidate(token);
        const QByteArray repeated = co_await send(method, path, body, query, true, cancellation);
        co_return repeated;
    }
    // A 428 marks consent as required and then, not being a 2xx, still ends in the error path
    // below.
    if (reply.status == 428)
        co_await m_auth.markConsentRequired();
    // A status of 0, or a refused redirect such as 302 with an empty body, is not in this range
    // and so is thrown as an HTTP error.
    if (reply.status >= 200 && reply.status <= 299) {
        const QByteArray answer = reply.body;
        co_return answer;
    }
    // Always throws, so no value is needed after it.
    failWithErrorReply(method, path, reply);
}

void APIClient::failWithErrorReply(const QString& method, const QString& path, const Transfer& reply) const
{
    const std::optional<QString> code = errorCode(reply.body);
    // The missing code is logged as "none" but thrown as "error", and a 503 is reported as
    // "api_http_503".
    apiLog().notice(QStringLiteral("api_request_failed"), {{"method", method},
                                                          {"path", path},
                                                          {"status", reply.status},
                                                          {"code", code.value_or(QStringLiteral("none"))}});
    if (!isExemptFromDiagnostics(path))
        m_auth.reportDiagnosticError(QStringLiteral("api_http_") + QString::number(reply.status));
    throw APIError::http(reply.status, code.value_or(QStringLiteral("error")));
}

QCoro::Task<APIClient::Transfer> APIClient::transfer(QNetworkRequest request, QByteArray method,
                                                     std::optional<QByteArray> body, bool sameOriginRedirects,
                                                     CancellationToken cancellation)
{
    // Every request goes to the network, and no reply is stored in a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Same-origin redirects are allowed one by one below; the watch-recording paths
    // take none at all, so their redirect answer is the reply.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         sameOriginRedirects ? QNetworkRequest::UserVerifiedRedirectPolicy
                                             : QNetworkRequest::ManualRedirectPolicy);

    // Without a body no upload device is given, so nothing (no content type) is added for one.
    const QPointer<QNetworkReply> reply =
        body ? m_network->sendCustomRequest(request, method, *body) : m_network->sendCustomRequest(request, method);
    // Shared so the redirect handler and the cancellation handler can still touch it safely if
    // they run after this coroutine has returned.
    const auto target = std::make_shared<AbortTarget>();
    target->reply = reply.data();
    // Runs on every exit, throws included: the target is cleared first so a late abortLater finds
    // nothing, then the reply is released.
    const auto release = qScopeGuard([reply, target] {
        target->clear();
        if (reply)
            reply->deleteLater();
    });

    if (sameOriginRedirects) {
        const QUrl origin = request.url();
        QNetworkReply* redirecting = reply.data();
        // With the user-verified policy each hop must be allowed by emitting redirectAllowed, and
        // every hop is compared with the first request URL, not with the hop before it.
        QObject::connect(redirecting, &QNetworkReply::redirected, redirecting,
                         [redirecting, origin, target](const QUrl& destination) {
                             if (BackendURL::sameOrigin(origin, destination)) {
                                 Q_EMIT redirecting->redirectAllowed();
                                 return;
                             }
                             // The bearer token would travel with it: the redirect is the answer.
                             apiLog().notice(QStringLiteral("api_redirect_refused"),
                                             {{"to", Log::safeUrl(destination)}});
                             const QVariant status = redirecting->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                             // The redirect's own status, or 0 if it had none, becomes the reply
                             // status.
                             target->refusedRedirectStatus = status.isValid() ? status.toInt() : 0;
                             target->abortedByUs = true;
                             // Queued: the waiting coroutine must not resume inside this signal.
                             QMetaObject::invokeMethod(
                                 redirecting, [redirecting] { redirecting->abort(); }, Qt::QueuedConnection);
                         });
    }

    // Held for the rest of the transfer, so a cancellation while waiting aborts the reply through
    // the target.
    CancellationRegistration abortOnCancel(cancellation, [target] { target->abortLater(); });

    co_await reply.data();
    // The QPointer is null if the reply was deleted while waiting.
    if (!reply)
        throw CancellationError(); // the client went away with its manager
    // Checked after the reply finishes, so an abort caused by cancellation, or a cancel racing a
    // success, comes out as CancellationError.
    cancellation.throwIfCancelled();

    // Takes priority over the OperationCanceledError that the abort of the refused redirect leaves
    // on the reply.
    if (target->refusedRedirectStatus)
        co_return Transfer{*target->refusedRedirectStatus, QByteArray()};

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        // A 404 with an error returns {404, body}, while a 200 that ended with an error falls
        // through to be thrown; no status and no error yields status 0.
        const int code = status.toInt();
        // An error status is an answer whatever became of its body; a success must have
        // arrived whole.
        if (code < 200 || code > 299 || error == QNetworkReply::NoError)
            co_return Transfer{code, reply->readAll()};
    } else if (error == QNetworkReply::NoError) {
        co_return Transfer{0, reply->readAll()};
    }
    // Cancellation aborts were already turned into CancellationError above, and redirect aborts
    // returned earlier, so an unrequested cancel left here comes from the transfer time-out.
    if (error == QNetworkReply::OperationCanceledError && !target->abortedByUs)
        throw NetworkError(NetworkError::TimedOut, reply->errorString()); // the transfer time-out fired
    throw NetworkError::fromReply(*reply);
}

// ---------------------------------------------------------------------------------------
// Voice cards and connections

QCoro::Task<VoiceRefresh> APIClient::refreshVoice()
{
    // The long time-out applies because timeoutMs matches this exact path.
    co_return co_await sendRequest<VoiceRefresh>(QStringLiteral("POST"), QStringLiteral("api/voice/refresh"));
}

QCoro::Task<VoiceCard> APIClient::saveVoiceCard(QString kind, QString text)
{
    // The kind goes into the path only after pathSegment has accepted it; only the card is
    // returned from the reply.
    const QString path = QStringLiteral("api/voice/") + pathSegment(kind, "a card kind");
    const QJsonObject body{{QStringLiteral("text"), text}};
    const CardResponse reply = co_await sendRequest<CardResponse>(QStringLiteral("PUT"), path, body);
    co_return reply.card;
}

QCoro::Task<void> APIClient::deleteVoiceCard(QString kind)
{
    const QString path = QStringLiteral("api/voice/") + pathSegment(kind, "a card kind");
    co_await sendRequest<OK>(QStringLiteral("DELETE"), path);
}

QCoro::Task<QUrl> APIClient::linkConnection(QString provider)
{
    // Builds "api/connections/<provider>/link" and returns only the redirect URL, dropping the
    // connection id.
    const QString path = QStringLiteral("api/connections/") + pathSegment(provider, "a provider key")
        + QStringLiteral("/link");
    const Link reply = co_await sendRequest<Link>(QStringLiteral("POST"), path);
    co_return reply.redirect_url;
}

QCoro::Task<void> APIClient::disconnect(QString provider)
{
    const QString path = QStringLiteral("api/connections/") + pathSegment(provider, "a provider key");
    co_await sendRequest<OK>(QStringLiteral("DELETE"), path);
}

// ---------------------------------------------------------------------------------------
// Vocabulary import

QJsonObject APIClient::vocabularyImportBody(const LocalHistoryImporter::Result& result,
                                            const QSet<QString>& chosenTerms)
{
    // With chosenTerms {"Kubernetes"} and that term only among the latin candidates, "hangul" is
    // [] and "hangul_counts" is {}.
    return QJsonObject{
        {QStringLiteral("source"), QStringLiteral("ai_history")},
        {QStringLiteral("messages"), result.messages},
        {QStringLiteral("candidates"),
         QJsonObject{
             {QStringLiteral("latin"), chosenCandidates(result.latin, chosenTerms)},
             {QStringLiteral("hangul"), chosenCandidates(result.hangul, chosenTerms)},
         }},
        // Only the counts of the terms sent: the rest of the user's words stay on the machine.
        {QStringLiteral("latin_counts"), chosenCounts(result.latinCounts, result.latin, chosenTerms)},
        {QStringLiteral("hangul_counts"), chosenCounts(result.hangulCounts, result.hangul, chosenTerms)},
    };
}

QCoro::Task<APIClient::ImportStats::S> APIClient::importVocabulary(LocalHistoryImporter::Result result,
                                                                  QSet<QString> chosenTerms)
{
    const QJsonObject body = vocabularyImportBody(result, chosenTerms);
    const ImportStats reply =
        co_await sendRequest<ImportStats>(QStringLiteral("POST"), QStringLiteral("api/vocab/import"), body);
    co_return reply.stats;
}

// ---------------------------------------------------------------------------------------
// Watch recordings

QCoro::Task<WatchRecordingPage> APIClient::recordings(std::optional<QString> before)
{
    Query query;
    // Without before, no query is set and the URL has no "?". As a watch path, it needs a
    // signed-in user and takes no redirects.
    if (before)
        query.insert(QStringLiteral("before"), *before);
    co_return co_await sendRequest<WatchRecordingPage>(QStringLiteral("GET"), QStringLiteral("api/watch/recordings"),
                                                       std::nullopt, query);
}

QCoro::Task<std::optional<RecordingCalendarMatch>> APIClient::calendarMatch(QString recordingID)
{
    // An ID not in the accepted form throws before any request is made.
    if (!isRecordingID(recordingID))
        throw GoogleCalendarError::invalidResponse();
    const QString path = QStringLiteral("api/watch/recordings/") + recordingID + QStringLiteral("/calendar-match");
    const WatchCalendarReply reply = co_await sendRequest<WatchCalendarReply>(QStringLiteral("GET"), path);
    co_return reply.calendar_match;
}

QCoro::Task<std::optional<RecordingCalendarMatch>> APIClient::saveCalendarMatch(QString recordingID,
                                                                               RecordingCalendarMatch match)
{
    if (!isRecordingID(recordingID))
        throw GoogleCalendarError::invalidResponse();
    // The body wraps the match as {"calendar_match": …}, and the reply's calendar_match, which may
    // be empty, is returned.
    const QJsonObject body{{QStringLiteral("calendar_match"), match.toJson()}};
    const QString path = QStringLiteral("api/watch/recordings/") + recordingID + QStringLiteral("/calendar-match");
    const WatchCalendarReply reply = co_await sendRequest<WatchCalendarReply>(QStringLiteral("POST"), path, body);
    co_return reply.calendar_match;
}
