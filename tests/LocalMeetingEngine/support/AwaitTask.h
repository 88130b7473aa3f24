#pragma once

#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

// Runs the event loop until a task ends and answers its value or rethrows its error.
// (QCoro::waitFor never returns when the awaited task throws.)
namespace AwaitTask {

template<typename T>
using Outcome = std::variant<std::conditional_t<std::is_void_v<T>, std::monostate, T>, std::exception_ptr>;

template<typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<std::optional<Outcome<T>>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->emplace(std::in_place_index<0>);
        } else {
            T value = co_await task;
            outcome->emplace(std::in_place_index<0>, std::move(value));
        }
    } catch (...) {
        outcome->emplace(std::in_place_index<1>, std::current_exception());
    }
}

} // namespace AwaitTask

// `eachTurn` runs before every look at the task: a fake scheduler's due work, say.
template<typename T>
T awaitTask(QCoro::Task<T> task, const std::function<void()>& eachTurn, int timeoutMs = 20000)
{
    auto outcome = std::make_shared<std::optional<AwaitTask::Outcome<T>>>();
    QCoro::Task<void> settling = AwaitTask::settle(std::move(task), outcome);
    const auto ended = [&] {
        if (eachTurn)
            eachTurn();
        return outcome->has_value();
    };
    if (!TestEnvironment::waitUntil(ended, timeoutMs))
        throw std::runtime_error("the task did not end in time");
    if ((*outcome)->index() == 1)
        std::rethrow_exception(std::get<1>(**outcome));
    if constexpr (!std::is_void_v<T>)
        return std::move(std::get<0>(**outcome));
}

template<typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 20000)
{
    return awaitTask(std::move(task), std::function<void()>(), timeoutMs);
}
