/*
 * Serves a fixed body through the QNetworkReply interface as a sequential, unbuffered device. The
 * constructor schedules the status and content type for the next turn of the event loop.
 * deliverNextPiece then releases up to m_pieceBytes more of m_body on each later turn and emits
 * readyRead, and emits finished once everything has been released. readData copies only the bytes
 * between m_read and m_delivered. abort ends the reply early with OperationCanceledError. The
 * manager builds each reply from its current fields.
 */
#include "ScriptedNetworkReply.h"

#include <QTimer>

#include <algorithm>
#include <cstring>

ScriptedNetworkReply::ScriptedNetworkReply(const QNetworkRequest& request, int status, const QByteArray& contentType,
                                           QByteArray body, qsizetype pieceBytes, QObject* parent)
    : QNetworkReply(parent)
    , m_body(std::move(body))
    , m_pieceBytes(std::max<qsizetype>(pieceBytes, 1))
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::CustomOperation);
    // Unbuffered makes each read go straight to readData, so the reader never receives bytes that
    // have not been released yet.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // The head comes on the next turn of the loop, as from a socket.
    QTimer::singleShot(0, this, [this, status, contentType] {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        setRawHeader("Content-Type", contentType);
        Q_EMIT metaDataChanged();
        deliverNextPiece();
    });
}

void ScriptedNetworkReply::deliverNextPiece()
{
    // After abort a timer may still be queued, and this check stops it from emitting more pieces.
    if (isFinished())
        return;
    if (m_delivered < m_body.size()) {
        // For example, a 10-byte body with 4-byte pieces releases 4, then 8, then 10 over three
        // turns; the fourth call finishes the reply.
        m_delivered = std::min(m_body.size(), m_delivered + m_pieceBytes);
        Q_EMIT readyRead();
        QTimer::singleShot(0, this, [this] { deliverNextPiece(); });
        return;
    }
    setFinished(true);
    Q_EMIT finished();
}

void ScriptedNetworkReply::abort()
{
    if (isFinished())
        return;
    setError(QNetworkReply::OperationCanceledError, QStringLiteral("aborted"));
    setFinished(true);
    Q_EMIT errorOccurred(QNetworkReply::OperationCanceledError);
    Q_EMIT finished();
}

qint64 ScriptedNetworkReply::bytesAvailable() const
{
    // Bytes released but not yet read, plus anything the base device still holds.
    return qint64(m_delivered - m_read) + QNetworkReply::bytesAvailable();
}

qint64 ScriptedNetworkReply::readData(char* data, qint64 maxSize)
{
    const qsizetype count = std::min<qsizetype>(qsizetype(maxSize), m_delivered - m_read);
    // Answers -1 (end of stream) only once finished; 0 tells the reader to wait for the next
    // piece.
    if (count <= 0)
        return isFinished() ? -1 : 0;
    std::memcpy(data, m_body.constData() + m_read, size_t(count));
    m_read += count;
    return count;
}

QNetworkReply* ScriptedNetworkAccessManager::createRequest(Operation, const QNetworkRequest& request, QIODevice*)
{
    // Each reply keeps its own copy of the status, type, body and piece size. Changing the manager
    // afterwards affects only later requests.
    return new ScriptedNetworkReply(request, status, contentType, body, pieceBytes, this);
}
