/*
 * Builds the transport-failure exception and maps Qt's reply and socket error codes onto its
 * stable reason numbers. `fromReply` reads a reply's error code and text. Both `reasonFor` tables
 * fold several Qt codes into one reason and send every code they do not list to `Unknown`.
 */
#include "Platform/NetworkError.h"

NetworkError::NetworkError(int reason, QString detail)
    : m_reason(reason)
    , m_detail(std::move(detail))
    , m_what("network error " + QByteArray::number(reason))
{
}

int NetworkError::reasonFor(QNetworkReply::NetworkError error)
{
    // Stable table: change a row only together with everything that reads the codes.
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        return Cancelled;
    case QNetworkReply::TimeoutError:
        return TimedOut;
    case QNetworkReply::HostNotFoundError:
        return CannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return CannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return ConnectionLost;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return NotConnectedToInternet;
    case QNetworkReply::ProxyTimeoutError:
        // A proxy timeout shares `TimedOut` with a direct one, as refused or missing proxies share
        // `CannotConnectToHost` above.
        return TimedOut;
    case QNetworkReply::TooManyRedirectsError:
        return TooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return InsecureConnectionRefused;
    case QNetworkReply::SslHandshakeFailedError:
        return SecureConnectionFailed;
    case QNetworkReply::ProtocolUnknownError:
        return UnsupportedURL;
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        return CannotParseResponse;
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    // Any code not listed, `NoError` and the HTTP-level content errors included, becomes `Unknown`
    // (-1).
    default:
        return Unknown;
    }
}

int NetworkError::reasonFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyNotFoundError:
        return CannotConnectToHost;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyConnectionClosedError:
        return ConnectionLost;
    case QAbstractSocket::HostNotFoundError:
        return CannotFindHost;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return TimedOut;
    // A generic network failure or a temporary socket error counts as being offline, as temporary
    // network failures do for replies.
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
        return NotConnectedToInternet;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return SecureConnectionFailed;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return UnsupportedURL;
    case QAbstractSocket::ProxyProtocolError:
        return CannotParseResponse;
    default:
        return Unknown;
    }
}

NetworkError NetworkError::fromReply(const QNetworkReply& reply)
{
    // Meaningful only for a reply that failed: a reply without an error yields `Unknown`.
    return NetworkError(reasonFor(reply.error()), reply.errorString());
}
