/*
 * Harness around one APIClient built on the account service harness h. Each start method sets up a
 * stored session and token handling, starts h, and only then makes the client and hooks its
 * diagnostic lines into the diagnostics list. describeFailure turns a stored failure into a short
 * label by trying the error types in a fixed order, ending with std::exception.
 */
#include "APIClientHarness.h"

#include "DictationEngine/DecodingError.h"
#include "Pelmor_Voice/APIError.h"
#include "Pelmor_Voice/GoogleCalendarError.h"
#include "Platform/CancellationError.h"
#include "Platform/NetworkError.h"

#include <memory>

APIClientHarness::APIClientHarness()
    : APIClientHarness(APIClient::Timeouts())
{
}

APIClientHarness::APIClientHarness(APIClient::Timeouts timeouts)
    : m_timeouts(timeouts)
{
}

APIClientHarness::~APIClientHarness()
{
    // Releases the client explicitly, before h and the other members are destroyed.
    m_client.reset();
}

APIClient& APIClientHarness::makeClient()
{
    // Calling this again replaces the client. The diagnostic handler is set on the service each
    // time and appends to the same list.
    m_client = std::make_unique<APIClient>(h.service(), m_timeouts);
    h.service().setDiagnosticErrorHandler([this](const QString& line) { diagnostics.append(line); });
    return *m_client;
}

APIClient& APIClientHarness::startSignedIn(const QString& refreshUser)
{
    h.storeSession(QStringLiteral("u1"), QStringLiteral("r1"), QStringLiteral("u1|V1"));
    // A shared counter, so every copy of the route lambda agrees. The nth token request answers
    // access token "a<n>" and refresh token "r<n+1>", so the first answer is a1 with r2, following
    // the stored r1.
    auto issued = std::make_shared<int>(0);
    h.server.route(QStringLiteral("POST"), QStringLiteral("/v1/api/auth/token"), [issued, refreshUser](const RecordedRequest&) {
        ++*issued;
        return ScriptedResponse::json(
            200, AuthServiceHarness::tokenReply(QStringLiteral("a%1").arg(*issued), QStringLiteral("r%1").arg(*issued + 1),
                                                AuthServiceHarness::userJson(refreshUser),
                                                QJsonObject{{"version", "V1"}, {"required", false}}));
    });
    h.start();
    return makeClient();
}

APIClient& APIClientHarness::startSignedOut()
{
    h.start();
    return makeClient();
}

APIClient& APIClientHarness::startConsentRequired()
{
    h.storeSession(QStringLiteral("u1"), QStringLiteral("r1"));
    // Unlike startSignedIn, every token request gets the same reply, built from the two tokens
    // alone.
    h.server.respond(QStringLiteral("POST"), QStringLiteral("/v1/api/auth/token"),
                     ScriptedResponse::json(200, AuthServiceHarness::tokenReply(QStringLiteral("a1"), QStringLiteral("r2"))));
    h.start();
    return makeClient();
}

QString APIClientHarness::bearer(const RecordedRequest& request)
{
    const QByteArray authorization = request.header("Authorization");
    // Any other header, or no header, gives an empty string.
    if (!authorization.startsWith("Bearer "))
        return QString();
    // Skips the seven characters of "Bearer ".
    return QString::fromUtf8(authorization.mid(7));
}

QString describeFailure(const std::exception_ptr& failure)
{
    try {
        // Each catch returns, so the first matching type names the failure. A failure of any other
        // type escapes to the caller.
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        return QStringLiteral("APIError ") + error.description();
    } catch (const AuthError& error) {
        return QStringLiteral("AuthError ") + error.description();
    } catch (const GoogleCalendarError& error) {
        return QStringLiteral("GoogleCalendarError ") + error.description();
    } catch (const NetworkError& error) {
        return QStringLiteral("NetworkError %1").arg(error.reason());
    } catch (const DecodingError& error) {
        return QStringLiteral("DecodingError ") + error.message();
    } catch (const CancellationError&) {
        return QStringLiteral("CancellationError");
    } catch (const std::exception& error) {
        return QStringLiteral("exception ") + QString::fromUtf8(error.what());
    }
}
