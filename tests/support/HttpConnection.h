#pragma once

#include "support/RecordedRequest.h"
#include "support/ScriptedResponse.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class LoopbackServer;
class QTcpSocket;

// The loopback server's side of one TCP connection speaking HTTP/1.1: reads requests
// (Content-Length or chunked bodies, several per connection, pipelined ones queued),
// asks the server for each answer and plays the scripted response. Websocket upgrade
// requests are handed back to the server with the socket untouched.
class HttpConnection final : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, int id, LoopbackServer* server);

    int id() const { return m_id; }
    // Closes the socket at once (server tear-down).
    void abort();

Q_SIGNALS:
    // The connection is over (closed, dropped or upgraded); the object deletes itself later.
    void finished(HttpConnection* connection);

private:
    enum class Stage { Head, Body, ChunkSize, ChunkData, ChunkTrailer, Responding, Closed };

    void readIncoming();
    void parse();
    bool parseHead(const QByteArray& head);
    void requestComplete();
    void reject(int status, const QByteArray& reason);

    void play(const ScriptedResponse& response);
    void afterHold();
    void sendHead();
    void sendNextPart();
    void responseComplete();
    void dropConnection();
    void close();
    void handOverForUpgrade();
    void end();

    QPointer<QTcpSocket> m_socket;
    int m_id = 0;
    LoopbackServer* m_server = nullptr;

    Stage m_stage = Stage::Head;
    QByteArray m_buffer;
    bool m_parsing = false;
    bool m_ended = false;
    RecordedRequest m_request;
    qint64 m_remaining = 0;
    bool m_keepAlive = true;
    bool m_upgrade = false;
    bool m_expectsContinue = false;

    ScriptedResponse m_response;
    int m_nextPart = 0;
    bool m_chunkedResponse = false;
};
