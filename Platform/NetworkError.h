#pragma once

#include <QAbstractSocket>
#include <QNetworkReply>
#include <QString>

#include <exception>

// A transport failure of a network request or socket (no answer, or no usable one),
// as opposed to an HTTP status. It carries a stable number that names the reason,
// so failure codes ("network_-1001") and statistics stay the same across Qt versions.
//
// The numbers are the well-known URL-loading error numbers the backend and the
// statistics already speak; see `NetworkError::reasonFor`.
class NetworkError final : public std::exception {
public:
    // Stable reasons.
    static constexpr int Unknown = -1;
    static constexpr int Cancelled = -999;
    static constexpr int BadURL = -1000;
    static constexpr int TimedOut = -1001;
    static constexpr int UnsupportedURL = -1002;
    static constexpr int CannotFindHost = -1003;
    static constexpr int CannotConnectToHost = -1004;
    static constexpr int ConnectionLost = -1005;
    static constexpr int DNSLookupFailed = -1006;
    static constexpr int TooManyRedirects = -1007;
    static constexpr int ResourceUnavailable = -1008;
    static constexpr int NotConnectedToInternet = -1009;
    static constexpr int BadServerResponse = -1011;
    static constexpr int CannotParseResponse = -1017;
    static constexpr int InsecureConnectionRefused = -1022;
    static constexpr int SecureConnectionFailed = -1200;
    static constexpr int ServerCertificateUntrusted = -1202;

    NetworkError(int reason, QString detail = QString());

    int reason() const { return m_reason; }
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_what.constData(); }

    static int reasonFor(QNetworkReply::NetworkError error);
    static int reasonFor(QAbstractSocket::SocketError error);
    static NetworkError fromReply(const QNetworkReply& reply);

private:
    int m_reason;
    QString m_detail;
    QByteArray m_what;
};
