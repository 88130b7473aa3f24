#pragma once

#include "DictationEngine/Support/FailureCode.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

// How an awaited call ended: its value, or the failure code it threw ("not_signed_in",
// "network_-1005", "CancellationError", ...).
template<typename T>
struct TaskOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    bool finished = false;
    std::optional<Value> value;
    QString failure;

    bool succeeded() const { return finished && value.has_value(); }
};

// Runs `task` on the real event loop until it ends or `timeoutMs` pass.
template<typename T>
TaskOutcome<T> runToEnd(QCoro::Task<T> task, int timeoutMs = 10000)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    // Parameters by value: the coroutine owns what it awaits.
    [](QCoro::Task<T> awaited, std::shared_ptr<TaskOutcome<T>> into) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await awaited;
                into->value.emplace();
            } else {
                into->value.emplace(co_await awaited);
            }
        } catch (...) {
            into->failure = failureCode(std::current_exception());
        }
        into->finished = true;
    }(std::move(task), outcome);
    TestEnvironment::waitUntil([&] { return outcome->finished; }, timeoutMs);
    return *outcome;
}
