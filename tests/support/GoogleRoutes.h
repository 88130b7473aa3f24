#pragma once

#include "support/LoopbackServer.h"
#include "support/ScriptedResponse.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// Google's token endpoint and Calendar API on a LoopbackServer, under "/google": what a
// client is given as its Google base ("PELMOR_VOICE_GOOGLE_BASE_URL").
//
// The token endpoint answers every grant with the next access token ("access-1",
// "access-2", ...), the refresh token "refresh-1", the calendar scope and an ID token
// for `subject` / `email`, unless a test sets `tokenAnswer`. Calendar requests go to
// `calendarAnswer` (404 while unset).
class GoogleRoutes {
public:
    explicit GoogleRoutes(LoopbackServer& server);

    QUrl baseURL() const;
    // "/google/calendar/v3/" + relative.
    static QString calendarPath(const QString& relative);
    static QString tokenPath() { return QStringLiteral("/google/token"); }

    QList<RecordedRequest> tokenRequests() const;
    // Requests under the Calendar API, oldest first.
    QList<RecordedRequest> calendarRequests() const;

    // A token endpoint reply; an empty `idToken` leaves the member out.
    static QJsonObject tokenReply(const QString& access, const QString& refresh, const QString& scope,
                                  const QString& idToken, int expiresIn = 3600);
    // An unsigned ID token carrying "sub" and "email" (a client reads, never verifies, it).
    static QString idToken(const QString& subject, const QString& email);
    // The scopes a full grant holds.
    static QString grantedScopes();

    QString subject = QStringLiteral("u-123");
    QString email = QStringLiteral("ada@example.com");
    std::function<ScriptedResponse(const RecordedRequest&)> tokenAnswer;
    std::function<ScriptedResponse(const RecordedRequest&)> calendarAnswer;

private:
    LoopbackServer& m_server;
    std::shared_ptr<int> m_issued = std::make_shared<int>(0);
};
