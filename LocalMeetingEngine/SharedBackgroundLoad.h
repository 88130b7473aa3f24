#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

// A slow load on a worker, shared by everyone who asks while it runs: the first caller
// starts it, later callers wait for the same outcome, and the first call after it has
// ended starts a new one. Used from its owner's thread only; the load runs on the pool.
template <typename T>
class SharedBackgroundLoad {
public:
    bool isRunning() const { return m_running != nullptr; }

    // The load's value, or its exception rethrown. `load` runs only when none is running.
    QCoro::Task<T> run(QThreadPool* pool, std::function<T()> load)
    {
        std::shared_ptr<Running> running = m_running;
        const bool started = !running;
        if (started) {
            running = std::make_shared<Running>();
            running->future = QtConcurrent::run(pool, [load = std::move(load)]() -> Outcome {
                try {
                    return Outcome(std::in_place_index<0>, load());
                } catch (...) {
                    return Outcome(std::in_place_index<1>, std::current_exception());
                }
            });
            m_running = running;
        }
        QFuture<Outcome> future = running->future;
        Outcome outcome = co_await future;
        if (started && m_running == running)
            m_running.reset();
        if (outcome.index() == 1)
            std::rethrow_exception(std::get<1>(outcome));
        co_return std::get<0>(std::move(outcome));
    }

private:
    using Outcome = std::variant<T, std::exception_ptr>;
    struct Running {
        QFuture<Outcome> future;
    };

    std::shared_ptr<Running> m_running;
};
