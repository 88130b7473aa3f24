#pragma once

#include <QNetworkReply>
#include <QObject>

#include <coroutine>

// Suspends a coroutine until a network reply has something new: its head, body bytes
// or its end.
class ReplyActivity {
public:
    explicit ReplyActivity(QNetworkReply* reply) : m_reply(reply) {}
    ~ReplyActivity() { disconnectAll(); }

    // The coroutine machinery may copy an awaiter before it suspends; connections are
    // made only in await_suspend, so a copy starts without any.
    ReplyActivity(const ReplyActivity& other) : m_reply(other.m_reply) {}
    ReplyActivity& operator=(const ReplyActivity&) = delete;

    bool await_ready() const noexcept { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        const auto resume = [this, waiting] {
            disconnectAll();
            waiting.resume();
        };
        m_connections[0] = QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, resume);
        m_connections[1] = QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, resume);
        m_connections[2] = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume);
    }
    void await_resume() const noexcept {}

private:
    void disconnectAll()
    {
        for (QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
    }

    QNetworkReply* m_reply;
    QMetaObject::Connection m_connections[3];
};
