/*
 * Starts the system audio capture once and sends its buffers and interruptions into one shared
 * MeetingCaptureOutput, which writes chunks into the stream that start hands out. Start waits on
 * the main thread for the capture's start answer before the stream is returned. Each handler and
 * posted task holds its own shared_ptr to the output, so the output outlives the reset of
 * m_output. stop, prepareForSleep and a failed start each finish the output's writers on the
 * capture thread.
 */
#include "LocalMeetingEngine/ScreenMeetingCapture.h"

#include "LocalMeetingEngine/CaptureStreamError.h"
#include "Platform/CancellationError.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"

#include <utility>

namespace {

using StartAnswer = std::pair<SystemAudioCapture::Interruption, QString>;

// Maps a refused start to what start() throws: noInput gives microphoneDenied, noOutput gives
// noDisplay, and any other interruption gives CaptureStreamError failedToStart carrying the detail
// text.
std::exception_ptr startError(const StartAnswer& answer)
{
    switch (answer.first) {
    case SystemAudioCapture::Interruption::noInput:
        // Without any input there is nothing the user could allow.
        return std::make_exception_ptr(MeetingEngineError(MeetingEngineError::Kind::microphoneDenied));
    case SystemAudioCapture::Interruption::noOutput:
        return std::make_exception_ptr(MeetingEngineError(MeetingEngineError::Kind::noDisplay));
    default:
        return std::make_exception_ptr(CaptureStreamError(CaptureStreamError::failedToStart, answer.second));
    }
}

} // namespace

ScreenMeetingCapture::ScreenMeetingCapture(std::unique_ptr<SystemAudioCapture> audio, Scheduler& scheduler,
                                           const Clock& clock, Timing timing)
    : m_audio(std::move(audio))
    , m_scheduler(scheduler)
    , m_clock(clock)
    , m_timing(timing)
{
}

ScreenMeetingCapture::~ScreenMeetingCapture() = default;

QCoro::Task<std::shared_ptr<MeetingChunkStream>> ScreenMeetingCapture::start(QString captureFolder, double startOffset,
                                                                             FailureHandler onFailure)
{
    // A second start, or a start after stop(), throws CancellationError before the audio capture
    // is touched.
    if (m_began || m_stopRequested)
        throw CancellationError();
    m_began = true;

    auto stream = std::make_shared<MeetingChunkStream>(m_scheduler);
    auto output = std::make_shared<MeetingCaptureOutput>(*m_audio, m_clock, std::move(captureFolder), stream,
                                                         std::move(onFailure), startOffset, m_timing);
    m_output = output;

    SystemAudioCapture::Handlers handlers;
    handlers.onBuffer = [output](const SystemAudioCapture::Buffer& buffer) { output->handle(buffer); };
    handlers.onInterrupted = [output](SystemAudioCapture::Interruption why, const QString& detail) {
        output->handleInterruption(why, detail);
    };
    // The answer passes through a OneShot on the main scheduler, so the coroutine resumes on the
    // main thread even though onStarted may run elsewhere.
    OneShot<StartAnswer> started(m_scheduler);
    const auto onStarted = [started](SystemAudioCapture::Interruption why, const QString& detail) {
        started.setValue(StartAnswer { why, detail });
    };
    m_audio->start(std::move(handlers), onStarted);
    const StartAnswer answer = co_await started;

    // A refusal, or a stop() that came while the start was pending, still finishes the writers
    // before throwing. Cancellation wins over the start error.
    if (answer.first != SystemAudioCapture::Interruption::none || m_stopRequested) {
        m_audio->stop();
        co_await finishOutput(output);
        // stop() may already have taken m_output, so it is cleared only while it still holds this
        // output.
        if (m_output == output)
            m_output.reset();
        if (m_stopRequested)
            throw CancellationError();
        std::rethrow_exception(startError(answer));
    }
    // A sleep announced during the start finishes the writers at once instead of arming the stall
    // watchdog on the capture thread.
    if (m_sleeping)
        co_await finishOutput(output);
    else
        m_audio->post([output] { output->startWatchdog(); });
    co_return stream;
}

void ScreenMeetingCapture::prepareForSleep(SessionEvents::SleepHold hold)
{
    m_sleeping = true;
    const std::shared_ptr<MeetingCaptureOutput> output = m_output;
    if (!output)
        return;
    // The sleep waits for the open chunks to reach the disk. The hold goes back to the main
    // thread to be released: the sleep inhibitor behind it lives there.
    Scheduler& scheduler = m_scheduler;
    // The scheduler is captured by reference and `this` is not captured, so the task does not
    // reach into this instance.
    m_audio->post([output, hold = std::move(hold), &scheduler]() mutable {
        output->finishWriters();
        scheduler.post([hold = std::move(hold)]() mutable { hold.reset(); });
    });
}

QCoro::Task<void> ScreenMeetingCapture::stop()
{
    m_stopRequested = true;
    // The exchange makes a repeated stop, or a stop before start, return at once.
    const std::shared_ptr<MeetingCaptureOutput> output = std::exchange(m_output, nullptr);
    if (!output)
        co_return;
    m_audio->stop();
    co_await finishOutput(output);
}

QCoro::Task<void> ScreenMeetingCapture::finishOutput(std::shared_ptr<MeetingCaptureOutput> output)
{
    // The writers are finished on the capture thread; this coroutine resumes only once that post
    // has signalled back.
    OneShot<void> done(m_scheduler);
    m_audio->post([output, done] {
        output->finishWriters();
        done.setValue();
    });
    co_await done;
}
