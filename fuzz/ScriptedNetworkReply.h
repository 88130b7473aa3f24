#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>

// A network answer made of given bytes: an HTTP status, a content type and a body that
// arrives in pieces of a given size, one piece per turn of the event loop.
class ScriptedNetworkReply final : public QNetworkReply {
    Q_OBJECT

public:
    ScriptedNetworkReply(const QNetworkRequest& request, int status, const QByteArray& contentType, QByteArray body,
                         qsizetype pieceBytes, QObject* parent);

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    void deliverNextPiece();

    QByteArray m_body;
    qsizetype m_delivered = 0; // bytes of m_body made available so far
    qsizetype m_read = 0;      // bytes of m_body read
    qsizetype m_pieceBytes;
};

// A network manager whose every request is answered with the next scripted reply.
class ScriptedNetworkAccessManager final : public QNetworkAccessManager {
    Q_OBJECT

public:
    int status = 200;
    QByteArray contentType = "text/event-stream";
    QByteArray body;
    qsizetype pieceBytes = 4096;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override;
};
