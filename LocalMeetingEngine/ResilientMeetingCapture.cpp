/*
 * Keeps a recording going across capture failures and system sleep. start opens a first capture
 * from the factory and spawns a relay that copies chunks from that capture's stream into one outer
 * stream returned to the caller. When the inner stream fails retryably or ends without a stop, the
 * relay closes the capture, waits for wake, backs off and opens a new one at an offset advanced by
 * the uptime elapsed since start. A generation id, renewed on each open, sleep, interruption and
 * stop, makes late failure reports from older captures stale. stop cancels waits and openings,
 * closes the capture and awaits the relay.
 */
#include "LocalMeetingEngine/ResilientMeetingCapture.h"

#include "LocalMeetingEngine/MeetingLog.h"
#include "Platform/CancellableSleep.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

#include <algorithm>
#include <cmath>

namespace {
// The longest back-off wait.
constexpr double kLongestWaitSeconds = 15.0;
// A capture that ran this long since its last start begins a fresh count of attempts.
constexpr double kAttemptResetSeconds = 60.0;
} // namespace

ResilientMeetingCapture::ResilientMeetingCapture(Factory factory, RecoveryHandler onRecovery, double retryDelay,
                                                 qint64 retryLimit, SessionEvents& sessionEvents, Scheduler& scheduler,
                                                 const Clock& uptime)
    : m_factory(std::move(factory))
    , m_onRecovery(std::move(onRecovery))
    , m_retryDelay(retryDelay)
    , m_retryLimit(retryLimit)
    , m_sessionEvents(sessionEvents)
    , m_scheduler(scheduler)
    , m_uptime(uptime)
    , m_generation(QUuid::createUuid())
{
}

ResilientMeetingCapture::~ResilientMeetingCapture()
{
    // Removing the observer first keeps session events from reaching this object; the relay is
    // cancelled, not awaited.
    removeObservers();
    if (m_runner)
        m_runner->cancel();
}

QCoro::Task<std::shared_ptr<MeetingChunkStream>> ResilientMeetingCapture::start(QString captureFolder, double startOffset,
                                                                                FailureHandler onFailure)
{
    // Clears a stop from an earlier run; the new terminal handler replaces any earlier one.
    m_stopped = false;
    m_terminalFailure = std::move(onFailure);
    // t0 is taken before the first open, so later reopen offsets include the time spent opening.
    const double t0 = m_uptime.uptime();
    // Observers go in before the open, so a sleep during the first open is already seen.
    installObservers();

    Opened opened;
    std::exception_ptr failure;
    try {
        opened = co_await open(captureFolder, startOffset);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The first open is not retried: the caller hears of it from the throw alone.
        removeObservers();
        wake();
        std::rethrow_exception(failure);
    }

    Run run { std::make_shared<MeetingChunkStream>(m_scheduler), captureFolder, startOffset, t0 };
    std::shared_ptr<MeetingChunkStream> outer = run.outer;
    // The relay owns the first inner stream and the Run, and captures this; the destructor cancels
    // the runner.
    auto body = [this, inner = opened.stream, run](CancellationToken token) -> QCoro::Task<void> {
        co_await relay(inner, run, token);
    };
    m_runner = TaskHandle<void>::spawn(m_scheduler, body);
    // The outer stream is returned as soon as the relay is spawned; chunks reach it only through
    // the relay.
    co_return outer;
}

QCoro::Task<ResilientMeetingCapture::Opened> ResilientMeetingCapture::open(QString folder, double offset)
{
    const QUuid generation = QUuid::createUuid();
    // Each open takes a fresh generation before the capture exists, so reports tagged with an
    // earlier one are dropped by innerFailure.
    m_generation = generation;
    std::shared_ptr<MeetingCapturing> capture = m_factory();
    m_capture = capture;

    // Failures are reported on the capture thread: handle them here, on the main thread.
    const std::weak_ptr<int> alive = m_alive;
    Scheduler& scheduler = m_scheduler;
    FailureHandler onFailure = [this, alive, generation, &scheduler](const MeetingEngineError& error) {
        scheduler.post([this, alive, generation, error] {
            if (alive.lock())
                innerFailure(error, generation);
        });
    };
    // The opening task holds the capture, so it lives until its start has answered.
    auto body = [capture, folder, offset, onFailure](CancellationToken) -> QCoro::Task<std::shared_ptr<MeetingChunkStream>> {
        std::shared_ptr<MeetingChunkStream> stream = co_await capture->start(folder, offset, onFailure);
        co_return stream;
    };
    const auto opening = TaskHandle<std::shared_ptr<MeetingChunkStream>>::spawn(m_scheduler, body);
    // Kept so stop can cancel an open in progress; cleared below once it answers, with success or
    // failure.
    m_opening = opening;

    std::shared_ptr<MeetingChunkStream> stream;
    std::exception_ptr failure;
    try {
        stream = co_await opening.result();
    } catch (...) {
        failure = std::current_exception();
    }
    m_opening.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return Opened { stream, generation };
}

QCoro::Task<void> ResilientMeetingCapture::relay(std::shared_ptr<MeetingChunkStream> inner, Run run,
                                                 CancellationToken token)
{
    qint64 attempts = 0;
    double lastStart = m_uptime.uptime();
    for (;;) {
        std::optional<MeetingEngineError> error;
        bool endedNormally = false;
        try {
            for (;;) {
                std::optional<MeetingChunk> chunk = co_await inner->next();
                if (!chunk) {
                    endedNormally = true;
                    break;
                }
                // A dropped chunk means the outer stream's backlog is full, which ends the inner
                // loop with backlogFull.
                if (run.outer->yield(std::move(*chunk)) == MeetingChunkStream::YieldResult::dropped) {
                    error = MeetingEngineError(MeetingEngineError::Kind::backlogFull);
                    break;
                }
            }
        } catch (...) {
            error = MeetingEngineError::from(std::current_exception());
        }
        // After a stop, any error is ignored and the outer stream ends normally.
        if (m_stopped) {
            run.outer->finish();
            co_return;
        }
        // A stream that ends without a stop (a sleep, or a capture that gave up) is reopened.
        if (endedNormally)
            error = MeetingEngineError(MeetingEngineError::Kind::captureFailed);

        // error always holds a value here: set by the catch, by a dropped chunk, or by the normal
        // end just above.
        if (!error->isRetryable()) {
            endWith(run, *error);
            co_return;
        }
        announceInterruption();
        // A new generation makes late reports from the capture being closed stale.
        m_generation = QUuid::createUuid();
        co_await close();
        // E.g. a capture that ran 90 seconds since its last start resets attempts to 0, so the
        // next wait uses the base delay again.
        if (m_uptime.uptime() - lastStart >= kAttemptResetSeconds)
            attempts = 0;
        if (m_stopped) {
            run.outer->finish();
            co_return;
        }
        // The limit counts attempts since the last reset, including failed reopens.
        if (attempts >= m_retryLimit) {
            endWith(run, *error);
            co_return;
        }

        for (;;) {
            // Waiting for wake before counting keeps time spent asleep from using up attempts.
            co_await waitForWake();
            if (m_stopped) {
                run.outer->finish();
                co_return;
            }
            ++attempts;
            MeetingLog::recovery().notice(QStringLiteral("capture_retry"), { { QStringLiteral("attempt"), attempts } });
            m_waiting = true;
            bool cancelled = false;
            try {
                // Only this wait is cancelled by stop, through m_waiting; elsewhere the relay sees
                // m_stopped at its next check.
                co_await sleepFor(m_scheduler, backoff(attempts), token);
            } catch (const CancellationError&) {
                cancelled = true;
            }
            m_waiting = false;
            if (cancelled) {
                // A cancel without a stop ends the recording with the last error.
                if (m_stopped)
                    run.outer->finish();
                else
                    endWith(run, *error);
                co_return;
            }
            // A sleep may have started during the back-off, so the open waits for wake again.
            co_await waitForWake();
            if (m_stopped) {
                run.outer->finish();
                co_return;
            }

            Opened opened;
            std::exception_ptr openFailure;
            try {
                // The offset advances by uptime since t0: start offset 0, t0 100 and uptime 145
                // reopen at 45 seconds.
                opened = co_await open(run.folder, run.startOffset + (m_uptime.uptime() - run.t0));
            } catch (...) {
                openFailure = std::current_exception();
            }
            if (openFailure) {
                const MeetingEngineError openError = MeetingEngineError::from(openFailure);
                co_await close();
                // A retryable open failure with attempts left loops back to wait and back off
                // again; the attempt stays counted.
                if (openError.isRetryable() && !m_stopped && attempts < m_retryLimit) {
                    error = openError;
                    continue;
                }
                if (m_stopped)
                    run.outer->finish();
                else
                    endWith(run, openError);
                co_return;
            }
            if (m_stopped) {
                co_await close();
                run.outer->finish();
                co_return;
            }
            // An unchanged generation means no sleep, stop or interruption happened during the
            // open; clearing m_announced lets the next interruption be reported.
            if (m_generation == opened.generation) {
                m_announced = false;
                lastStart = m_uptime.uptime();
                if (m_onRecovery)
                    m_onRecovery(MeetingCaptureRecovery::resumed);
                MeetingLog::recovery().notice(QStringLiteral("capture_resumed"));
            } else {
                // A sleep came during the open: this attempt does not count.
                --attempts;
            }
            inner = opened.stream;
            break;
        }
    }
}

QCoro::Task<void> ResilientMeetingCapture::close()
{
    // A close already running is joined instead of stopping the capture twice.
    if (m_closing) {
        const TaskHandle<void> running = *m_closing;
        co_await running.result();
        co_return;
    }
    if (!m_capture)
        co_return;
    const std::shared_ptr<MeetingCapturing> capture = m_capture;
    auto body = [capture](CancellationToken) -> QCoro::Task<void> { co_await capture->stop(); };
    const TaskHandle<void> closing = TaskHandle<void>::spawn(m_scheduler, body);
    m_closing = closing;
    try {
        co_await closing.result();
    } catch (...) {
        // A capture that fails to stop is gone all the same.
    }
    m_closing.reset();
    // Cleared only if no other capture replaced it while this one was stopping.
    if (m_capture == capture)
        m_capture.reset();
}

QCoro::Task<void> ResilientMeetingCapture::waitForWake()
{
    // Loops because a new sleep can install a fresh signal after the awaited one fires; a stop
    // ends the wait.
    while (m_wakeSignal && !m_stopped) {
        const OneShot<void> signal = *m_wakeSignal;
        co_await signal;
    }
}

void ResilientMeetingCapture::innerFailure(const MeetingEngineError& error, const QUuid& generation)
{
    // A failure that cannot be retried is reported once, by the relay when the inner stream
    // ends with it.
    if (m_stopped || generation != m_generation || !error.isRetryable())
        return;
    announceInterruption();
}

void ResilientMeetingCapture::announceInterruption()
{
    // Together with the reset on resume, "interrupted" is reported once per outage.
    if (m_announced)
        return;
    m_announced = true;
    if (m_onRecovery)
        m_onRecovery(MeetingCaptureRecovery::interrupted);
}

void ResilientMeetingCapture::endWith(const Run& run, const MeetingEngineError& error)
{
    // The outer stream fails first, then the terminal handler hears the same error.
    run.outer->fail(std::make_exception_ptr(error));
    if (m_terminalFailure)
        m_terminalFailure(error);
}

void ResilientMeetingCapture::prepareForSleep(SessionEvents::SleepHold hold)
{
    // A second willSleep before wake, or one after a stop, changes nothing.
    if (m_stopped || m_wakeSignal)
        return;
    m_wakeSignal.emplace(m_scheduler);
    // Reports of the current capture are stale from here on.
    m_generation = QUuid::createUuid();
    // The sleep hold moves to the capture only when one exists.
    if (m_capture)
        m_capture->prepareForSleep(std::move(hold));
    announceInterruption();
}

void ResilientMeetingCapture::wake()
{
    // The signal is cleared before it fires, so waitForWake finds none and returns.
    if (const auto signal = std::exchange(m_wakeSignal, std::nullopt))
        signal->setValue();
}

QCoro::Task<void> ResilientMeetingCapture::stop()
{
    // Order matters: stopped is set first so every relay check sees it, observers go before wake
    // so no new sleep signal appears, and the generation change makes pending failure reports
    // stale.
    m_stopped = true;
    removeObservers();
    wake();
    m_generation = QUuid::createUuid();
    if (m_waiting && m_runner)
        m_runner->cancel();
    const std::optional<TaskHandle<std::shared_ptr<MeetingChunkStream>>> opening = m_opening;
    if (opening)
        opening->cancel();
    // Stopping the capture being opened makes its start answer at once.
    co_await close();
    if (opening) {
        try {
            co_await opening->result();
        } catch (...) {
            // Discarded: the recording is over.
        }
    }
    // The relay is awaited last, after the capture it could have reopened is closed; its failures
    // are ignored.
    if (const std::optional<TaskHandle<void>> runner = m_runner) {
        try {
            co_await runner->result();
        } catch (...) {
        }
    }
    m_runner.reset();
    m_capture.reset();
}

void ResilientMeetingCapture::installObservers()
{
    if (m_sleepObserver)
        return;
    const std::weak_ptr<int> alive = m_alive;
    m_sleepObserver = m_sessionEvents.addObserver([this, alive](SessionEvents::Kind kind) {
        if (!alive.lock())
            return;
        if (kind == SessionEvents::Kind::willSleep) {
            // The sleep waits until the chunks in progress are written.
            prepareForSleep(m_sessionEvents.holdSleep());
        } else if (kind == SessionEvents::Kind::didWake) {
            // Releases any relay waiting in waitForWake.
            wake();
        }
    });
}

void ResilientMeetingCapture::removeObservers()
{
    if (const auto observer = std::exchange(m_sleepObserver, std::nullopt))
        m_sessionEvents.removeObserver(*observer);
}

double ResilientMeetingCapture::backoff(qint64 attempt) const
{
    // Doubles from the base delay and caps at 15 seconds: with 2 seconds, attempts 1 to 4 wait 2,
    // 4, 8 and 15; attempt 0 waits like attempt 1.
    const double doubled = m_retryDelay * std::pow(2.0, double(std::max<qint64>(attempt - 1, 0)));
    return std::min(doubled, kLongestWaitSeconds);
}
