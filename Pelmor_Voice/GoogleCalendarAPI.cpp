/*
 * Builds Calendar API v3 URLs and fetches the calendar list and event pages with a bearer token
 * from GoogleCalendarAuthorizing. Each public call assembles a query and an encoded path, then
 * fetchAllPages calls fetchPage in a loop, gathering items and following nextPageToken until a
 * page has none. The loop stops with invalidResponse on a repeated page token, on the page limit,
 * or on a missing sync token when one is required. fetchPage sends one GET, retries a 401 once
 * with a forced refresh, and maps every other non-200 status to a GoogleCalendarError.
 */
#include "Pelmor_Voice/GoogleCalendarAPI.h"

#include "LocalMeetingEngine/RecordingTimestamp.h"
#include "Pelmor_Voice/GoogleCalendarAuthorizing.h"
#include "Pelmor_Voice/GoogleCalendarError.h"
#include "Platform/Log.h"

#include <QSet>

namespace {

const Logger& calendarLog()
{
    static const Logger logger(QStringLiteral("google-calendar"));
    return logger;
}

const QString calendarListFields = QStringLiteral("items(id,summary,primary,accessRole,deleted),nextPageToken,nextSyncToken");
const QString syncFields = QStringLiteral(
    "items(id,status,summary,start,end,hangoutLink,conferenceData,location,description,"
    "attendees(email,displayName,self,responseStatus)),nextPageToken,nextSyncToken");
const QString windowFields = QStringLiteral(
    "items(id,status,summary,start,end,attendees(email,displayName,self,responseStatus)),nextPageToken");

constexpr qint64 syncWindowBeforeSeconds = 120;
constexpr qint64 syncWindowAfterSeconds = 604800;

// One byte as an upper-case percent escape: 0x2f becomes "%2F".
QString hex(uchar byte)
{
    return QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

GoogleCalendarAPI::GoogleCalendarAPI(GoogleCalendarAuthorizing& auth, QUrl apiBase, GoogleHTTPRequest request)
    : m_auth(auth)
    , m_apiBase(std::move(apiBase))
    , m_request(std::move(request))
{
}

std::optional<QString> GoogleCalendarAPI::encodedCalendarID(const QString& calendarID)
{
    // A lone surrogate has no UTF-8 form and would not survive the round trip.
    if (QString::fromUtf8(calendarID.toUtf8()) != calendarID)
        return std::nullopt;
    QString encoded;
    for (const uint codePoint : calendarID.toUcs4()) {
        const char32_t character = char32_t(codePoint);
        // Letters and marks of any script and ASCII digits stay as they are: "é" is kept, "a@b"
        // becomes "a%40b", and a space becomes "%20".
        const bool kept = QChar::isLetterOrNumber(character) || QChar::isMark(character)
            || (character < 0x80 && QByteArrayView("-._~").contains(char(character)));
        const QString text = QString::fromUcs4(&character, 1);
        if (kept) {
            encoded += text;
            continue;
        }
        // A code point outside the kept set is escaped byte by byte: "€" has three UTF-8 bytes and
        // becomes three escapes.
        for (const char byte : text.toUtf8())
            encoded += hex(uchar(byte));
    }
    return encoded;
}

QString GoogleCalendarAPI::queryString(const Query& query)
{
    // QMap iterates in ascending key order.
    QStringList pairs;
    for (auto it = query.begin(); it != query.end(); ++it)
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value())));
    return pairs.join(QLatin1Char('&'));
}

QString GoogleCalendarAPI::wholeSeconds(const QDateTime& time)
{
    // Milliseconds are dropped and the time is written in UTC whatever its zone.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QUrl GoogleCalendarAPI::requestURL(const QString& path, const Query& query) const
{
    QUrl url = m_apiBase;
    // A missing trailing slash is added, so a base of ".../calendar/v3" and
    // "users/me/calendarList" join as ".../calendar/v3/users/me/calendarList".
    QString basePath = m_apiBase.path(QUrl::FullyEncoded);
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    // `path` is already encoded; strict parsing keeps its escapes as they are.
    url.setPath(basePath + path, QUrl::StrictMode);
    url.setQuery(queryString(query), QUrl::StrictMode);
    return url;
}

QCoro::Task<GoogleCalendarPage<GoogleCalendarChoice>> GoogleCalendarAPI::calendarList(std::optional<QString> syncToken,
                                                                                      CancellationToken token)
{
    // Hidden and deleted entries are requested as well, so a sync sees removals.
    Query query{{QStringLiteral("maxResults"), QStringLiteral("250")},
                {QStringLiteral("showHidden"), QStringLiteral("true")},
                {QStringLiteral("showDeleted"), QStringLiteral("true")},
                {QStringLiteral("fields"), calendarListFields}};
    if (syncToken)
        query.insert(QStringLiteral("syncToken"), *syncToken);
    // Named arguments: g++ 12 destroys temporaries of a co_await expression twice.
    const QString path = QStringLiteral("users/me/calendarList");
    co_return co_await fetchAllPages<GoogleCalendarChoice>(path, query, true, token);
}

QCoro::Task<GoogleCalendarPage<GoogleCalendarEvent>> GoogleCalendarAPI::events(QString calendarID,
                                                                               std::optional<QString> syncToken,
                                                                               QDateTime now, CancellationToken token)
{
    const std::optional<QString> encoded = encodedCalendarID(calendarID);
    // An id that cannot be encoded is rejected before any request is sent.
    if (!encoded)
        throw GoogleCalendarError::invalidResponse();
    Query query{{QStringLiteral("maxResults"), QStringLiteral("250")},
                {QStringLiteral("singleEvents"), QStringLiteral("true")},
                {QStringLiteral("showDeleted"), QStringLiteral("true")},
                {QStringLiteral("fields"), syncFields}};
    if (syncToken) {
        query.insert(QStringLiteral("syncToken"), *syncToken);
    } else {
        // Without a sync token the window runs from now − 120 s to now + 604800 s; with one the
        // server sends the changes, and these bounds are left out.
        query.insert(QStringLiteral("timeMin"), wholeSeconds(now.addSecs(-syncWindowBeforeSeconds)));
        query.insert(QStringLiteral("timeMax"), wholeSeconds(now.addSecs(syncWindowAfterSeconds)));
    }
    const QString path = QStringLiteral("calendars/") + *encoded + QStringLiteral("/events");
    co_return co_await fetchAllPages<GoogleCalendarEvent>(path, query, true, token);
}

QCoro::Task<QList<GoogleCalendarEvent>> GoogleCalendarAPI::events(QString calendarID, QDateTime from, QDateTime to,
                                                                  CancellationToken token)
{
    const std::optional<QString> encoded = encodedCalendarID(calendarID);
    if (!encoded)
        throw GoogleCalendarError::invalidResponse();
    // The id is checked first, so a bad id throws even for an empty or reversed interval, which
    // otherwise returns an empty list unsent.
    if (!(to > from))
        co_return QList<GoogleCalendarEvent>();
    // A one-off read: deleted events are left out and no sync token is required. Each bound is
    // widened by one second.
    const Query query{{QStringLiteral("maxResults"), QStringLiteral("250")},
                      {QStringLiteral("singleEvents"), QStringLiteral("true")},
                      {QStringLiteral("showDeleted"), QStringLiteral("false")},
                      {QStringLiteral("fields"), windowFields},
                      {QStringLiteral("timeMin"), RecordingTimestamp::format(from.addSecs(-1))},
                      {QStringLiteral("timeMax"), RecordingTimestamp::format(to.addSecs(1))}};
    const QString path = QStringLiteral("calendars/") + *encoded + QStringLiteral("/events");
    const GoogleCalendarPage<GoogleCalendarEvent> page = co_await fetchAllPages<GoogleCalendarEvent>(path, query, false, token);
    // The sync token this read may carry is dropped.
    co_return page.items.value_or(QList<GoogleCalendarEvent>());
}

template<typename Item>
QCoro::Task<GoogleCalendarPage<Item>> GoogleCalendarAPI::fetchAllPages(QString path, Query query,
                                                                       bool requireSyncToken, CancellationToken token)
{
    QList<Item> items;
    // Each page token seen is kept; a server that repeats one would otherwise make this loop run
    // without end.
    QSet<QString> seenPageTokens;
    int pages = 0;
    for (;;) {
        // Cancellation is checked before each page, so a cancelled call ends between pages with no
        // partial result.
        token.throwIfCancelled();
        const QByteArray body = co_await fetchPage(path, query, token);
        const GoogleCalendarPage<Item> page = GoogleCalendarPage<Item>::fromBody(body);
        if (page.items)
            items.append(*page.items);
        if (!page.nextPageToken) {
            // Only the last page has to carry the sync token.
            if (requireSyncToken && !page.nextSyncToken) {
                calendarLog().error(QStringLiteral("google_calendar_sync_token_missing"), {});
                throw GoogleCalendarError::invalidResponse();
            }
            co_return GoogleCalendarPage<Item>{items, std::nullopt, page.nextSyncToken};
        }
        if (seenPageTokens.contains(*page.nextPageToken)) {
            calendarLog().error(QStringLiteral("google_calendar_page_repeated"), {{"page", pages + 1}});
            throw GoogleCalendarError::invalidResponse();
        }
        seenPageTokens.insert(*page.nextPageToken);
        query.insert(QStringLiteral("pageToken"), *page.nextPageToken);
        // The limit applies once a next token is known: with maxPages 100, a 100th page that still
        // points onward throws instead of fetching a 101st.
        if (pages == maxPages - 1) {
            calendarLog().error(QStringLiteral("google_calendar_page_limit"), {{"pages", maxPages}});
            throw GoogleCalendarError::invalidResponse();
        }
        ++pages;
    }
}

QCoro::Task<QByteArray> GoogleCalendarAPI::fetchPage(QString path, Query query, CancellationToken token)
{
    const QUrl url = requestURL(path, query);
    // The first attempt takes the provider's current token; only a 401 forces a refresh.
    QString accessToken = co_await m_auth.accessToken(false, token);
    bool mayRetry = true;
    for (;;) {
        token.throwIfCancelled();
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        const QByteArray method = "GET";
        const QByteArray noBody;
        const GoogleHTTPReply reply = co_await m_request(request, method, noBody, token);
        token.throwIfCancelled();

        // A reply without an HTTP status counts as an invalid response, not as unavailable.
        if (!reply.isHTTP)
            throw GoogleCalendarError::invalidResponse();
        if (reply.status == 200)
            co_return reply.body;
        // At most one retry: mayRetry is cleared first, so a second 401 becomes unauthorized.
        if (reply.status == 401 && mayRetry) {
            mayRetry = false;
            calendarLog().info(QStringLiteral("google_calendar_token_rejected"), {});
            accessToken = co_await m_auth.accessToken(true, token);
            continue;
        }
        // Statuses not matched below, such as 404, 429 or 5xx, stay unavailable.
        GoogleCalendarError error = GoogleCalendarError::unavailable();
        if (reply.status == 401) {
            error = GoogleCalendarError::unauthorized();
        } else if (reply.status == 403) {
            // Only these markers in the raw body; the body is not parsed.
            const QString text = QString::fromUtf8(reply.body);
            // The disabled-API markers are tested before the rate-limit markers; a 403 with none
            // of them counts as missing consent.
            if (text.contains(QLatin1String("accessNotConfigured")) || text.contains(QLatin1String("SERVICE_DISABLED")))
                error = GoogleCalendarError::apiDisabled();
            else if (text.contains(QLatin1String("rateLimitExceeded")) || text.contains(QLatin1String("userRateLimitExceeded")))
                error = GoogleCalendarError::unavailable();
            else
                error = GoogleCalendarError::consentRequired();
        } else if (reply.status == 410) {
            error = GoogleCalendarError::expiredSync();
        }
        // Only the status and the error's description are logged, never the body.
        calendarLog().notice(QStringLiteral("google_calendar_request_failed"),
                             {{"status", reply.status}, {"error", error.description()}});
        throw error;
    }
}
