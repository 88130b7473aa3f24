#pragma once

#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// Runs asynchronous work on this thread's event loop, where the program's services answer;
// absent when it did not end within `timeoutMs`.
template<typename T>
std::optional<T> awaitOnMainLoop(std::function<QCoro::Task<T>()> body, int timeoutMs = 8000)
{
    auto task = TaskHandle<T>::spawn(QtScheduler::main(), [body](CancellationToken) { return body(); });
    if (!TestEnvironment::waitUntil([&] { return task.isFinished(); }, timeoutMs))
        return std::nullopt;
    return task.finishedValue();
}
