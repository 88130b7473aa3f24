#pragma once

#include <QMetaObject>
#include <QNetworkReply>

#include <mutex>

// A network reply as a cancellation handler sees it: cleared under the lock before the
// reply goes away, so a handler on another thread never posts to a deleted object.
struct ReplyAbortTarget {
    std::mutex lock;
    QNetworkReply* reply = nullptr;

    void abortLater()
    {
        std::lock_guard guard(lock);
        if (!reply)
            return;
        // Queued: the transfer stops on its own thread, and a coroutine waiting on it
        // never resumes inside the cancelling call.
        QNetworkReply* target = reply;
        QMetaObject::invokeMethod(target, [target] { target->abort(); }, Qt::QueuedConnection);
    }
};
