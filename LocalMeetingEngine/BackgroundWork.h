#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

// Runs blocking work (files) on a pool thread and resumes the awaiting coroutine on its
// own thread, which needs a running event loop. An exception thrown by the work is
// rethrown to the awaiting coroutine.
class BackgroundWork {
public:
    BackgroundWork() = delete;

    template<typename Work>
    static QCoro::Task<std::invoke_result_t<Work&>> run(QThreadPool* pool, Work work)
    {
        using Result = std::invoke_result_t<Work&>;
        if constexpr (std::is_void_v<Result>) {
            QFuture<std::exception_ptr> future =
                QtConcurrent::run(pool, [work = std::move(work)]() mutable -> std::exception_ptr {
                    try {
                        work();
                        return nullptr;
                    } catch (...) {
                        return std::current_exception();
                    }
                });
            const std::exception_ptr error = co_await future;
            if (error)
                std::rethrow_exception(error);
        } else {
            using Outcome = std::variant<Result, std::exception_ptr>;
            QFuture<Outcome> future = QtConcurrent::run(pool, [work = std::move(work)]() mutable -> Outcome {
                try {
                    return Outcome(std::in_place_index<0>, work());
                } catch (...) {
                    return Outcome(std::in_place_index<1>, std::current_exception());
                }
            });
            Outcome outcome = co_await future;
            if (outcome.index() == 1)
                std::rethrow_exception(std::get<1>(outcome));
            co_return std::move(std::get<0>(outcome));
        }
    }
};
