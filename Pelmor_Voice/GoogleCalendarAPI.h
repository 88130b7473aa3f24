#pragma once

#include "Pelmor_Voice/GoogleCalendarChoice.h"
#include "Pelmor_Voice/GoogleCalendarEvent.h"
#include "Pelmor_Voice/GoogleCalendarPage.h"
#include "Pelmor_Voice/GoogleHTTPTransport.h"
#include "Platform/CancellationToken.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class GoogleCalendarAuthorizing;

// The read-only client of the Google Calendar API (version 3): the calendar list, a
// calendar's events for the sync (the coming week, or the changes since a sync token)
// and a calendar's events around a recording. It follows page tokens to the last page
// (at most 100), never follows a redirect, retries a 401 once per page with a forced
// token refresh, and keeps no state between calls. Main thread only.
//
// Failures: `GoogleCalendarError` (invalidResponse, unauthorized, apiDisabled,
// consentRequired, unavailable, expiredSync), and unchanged: the token provider's errors,
// the transport's `NetworkError`, `CancellationError`, and `DecodingError` for a 200 whose
// body does not read. A failed call returns nothing, no partial list.
class GoogleCalendarAPI {
public:
    using Query = QMap<QString, QString>;

    // `apiBase` ends in "/calendar/v3/".
    GoogleCalendarAPI(GoogleCalendarAuthorizing& auth, QUrl apiBase, GoogleHTTPRequest request);

    // Every entry of the calendar list; the last page's next-sync token is always present.
    QCoro::Task<GoogleCalendarPage<GoogleCalendarChoice>> calendarList(std::optional<QString> syncToken,
                                                                       CancellationToken token = CancellationToken());
    // With a sync token the changes since it; without one the events from `now` − 120 s to
    // `now` + 7 days. The last page's next-sync token is always present.
    QCoro::Task<GoogleCalendarPage<GoogleCalendarEvent>> events(QString calendarID, std::optional<QString> syncToken,
                                                                QDateTime now,
                                                                CancellationToken token = CancellationToken());
    // The events in the interval widened by a second on each side; none (and nothing sent)
    // unless `to` lies after `from`.
    QCoro::Task<QList<GoogleCalendarEvent>> events(QString calendarID, QDateTime from, QDateTime to,
                                                   CancellationToken token = CancellationToken());

    // The id as a path segment: letters, marks and digits of any script and "-._~" stay,
    // everything else becomes the percent-escapes of its UTF-8 bytes. None for text that
    // is not valid Unicode.
    static std::optional<QString> encodedCalendarID(const QString& calendarID);
    // The query in ascending order of names, every value fully percent-encoded.
    static QString queryString(const Query& query);
    // "2024-05-01T09:58:00Z".
    static QString wholeSeconds(const QDateTime& time);

    static constexpr int maxPages = 100;

private:
    template<typename Item>
    QCoro::Task<GoogleCalendarPage<Item>> fetchAllPages(QString path, Query query, bool requireSyncToken,
                                                        CancellationToken token);
    QCoro::Task<QByteArray> fetchPage(QString path, Query query, CancellationToken token);
    QUrl requestURL(const QString& path, const Query& query) const;

    GoogleCalendarAuthorizing& m_auth;
    QUrl m_apiBase;
    GoogleHTTPRequest m_request;
};
