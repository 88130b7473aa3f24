#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A model-hub request that gave no usable answer: a refused address, an unexpected
// status, a listing that cannot be trusted or a file that fails its checks. Transport
// failures are `NetworkError`, cancellation is `CancellationError`.
class ModelHubError final : public std::exception {
public:
    enum class Reason {
        RefusedAddress, // not https, and not http on the loopback host
        RefusedRedirect,
        HttpStatus,     // an answer other than the one asked for
        BadListing,     // not a file listing
        UnsafeName,     // a listed or asked name that could leave the target folder
        SizeMismatch,
        DigestMismatch,
        FileSystem,
        TimedOut,       // no bytes arrived for too long
        NotJson,        // a small file that should be a JSON object or array
        TooLarge,       // a small file beyond what the caller accepts
    };

    ModelHubError(Reason reason, QString detail)
        : m_reason(reason)
        , m_detail(std::move(detail))
        , m_what(("model hub: " + m_detail).toUtf8())
    {
    }

    Reason reason() const { return m_reason; }
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Reason m_reason;
    QString m_detail;
    QByteArray m_what;
};
