#pragma once

#include "Pelmor_Voice/GoogleCalendarAuthorizing.h"
#include "Pelmor_Voice/GoogleCalendarError.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"
#include "support/TestEnvironment.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

// A token source that hands out "cached" and, when forced, "fresh-1", "fresh-2", ...
class ScriptedGoogleAuthorizer final : public GoogleCalendarAuthorizing {
public:
    QCoro::Task<std::optional<GoogleCalendarAccount>> currentAccount() override { co_return std::nullopt; }
    QCoro::Task<QString> accessToken(bool forceRefresh, CancellationToken) override
    {
        calls << (forceRefresh ? QStringLiteral("force") : QStringLiteral("cached"));
        co_return forceRefresh ? QStringLiteral("fresh-%1").arg(++refreshes) : QStringLiteral("cached");
    }
    QCoro::Task<GoogleCalendarAccount> connect(std::optional<QString>, CancellationToken) override
    {
        throw GoogleCalendarError::unavailable();
    }
    void signOut() override {}

    QStringList calls;
    int refreshes = 0;
};

// Runs `body` as a task on `scheduler`, serving sockets and posted work until it ends.
template<typename T>
TaskHandle<T> finishTask(FakeScheduler& scheduler, std::function<QCoro::Task<T>()> body, int timeoutMs = 10000)
{
    TaskHandle<T> task = TaskHandle<T>::spawn(scheduler, [body](CancellationToken) { return body(); });
    const bool finished = TestEnvironment::waitUntil(
        [&] {
            scheduler.runPending();
            return task.isFinished();
        },
        timeoutMs);
    EXPECT_TRUE(finished) << "the task did not finish in time";
    return task;
}

// What a finished task failed with: the error's kind, "cancelled", "none" or "other: <what>".
template<typename T>
QString failureOf(const TaskHandle<T>& task)
{
    if (!task.isFinished())
        return QStringLiteral("running");
    try {
        task.finishedValue();
    } catch (const GoogleCalendarError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("none");
}
