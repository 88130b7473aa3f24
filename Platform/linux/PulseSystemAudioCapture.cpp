/*
 * Captures the default microphone and the monitor of the default output as two 16 kHz mono float
 * record streams on one PulseAudio connection. start() hands the opening to a thread that
 * connects, subscribes to server events, looks up the default devices, opens both streams, waits
 * for both to settle and reports through onStarted. While the capture runs, buffers go to onBuffer
 * with timestamps counted from frames. A change of default device reopens the affected stream, and
 * a dead stream ends the capture through onInterrupted. Stream callbacks, posted work and every()
 * timers run on the loop's thread with the connection locked.
 */
#include "Platform/linux/PulseSystemAudioCapture.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

// With mono float samples one frame is 4 bytes, so a 1600-byte fragment is 400 frames, or 25 ms.
constexpr std::uint32_t kSampleRate = 16'000;
// Buffers are stamped by counting frames from the first one, so the timeline does not
// jitter with the loop's wake-ups; arrival times this far off mean audio was lost (or the
// clocks drifted) and start a new count.
constexpr double kResyncSeconds = 2.0;

const SystemAudioCapture::Format kFormat { double(kSampleRate), 1, SystemAudioCapture::Format::SampleType::float32 };

// Gives the absolute time `seconds` from now. A negative duration counts as 0.
struct timeval deadlineIn(double seconds)
{
    struct timeval when {};
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(std::max(seconds, 0.0) * PA_USEC_PER_SEC));
    return when;
}

} // namespace

// The server's callbacks, run on the loop's thread with the loop locked.
struct PulseCaptureCallbacks {
    // Every state change wakes openSources(), which waits for both streams to settle. Once
    // running, a stream that is no longer good ends the capture. m_running is cleared at once, so
    // the other stream's failure is not reported too. The interruption is posted, so the handler
    // does not run inside this callback.
    static void onStreamState(pa_stream* stream, void* userdata)
    {
        auto* entry = static_cast<PulseSystemAudioCapture::Stream*>(userdata);
        PulseSystemAudioCapture* self = entry->owner;
        pa_threaded_mainloop_signal(self->m_connection.loop(), 0);
        if (!self->m_running || stream != entry->stream || PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            return;
        // The device went away (a stream kept on its device dies with it) or the server did.
        const bool serverGone = !self->m_connection.isConnected();
        self->m_running = false;
        // The error text is read now, while it still describes this failure.
        const QString detail = self->m_connection.errorText();
        self->postLocked([self, serverGone, detail] {
            self->interrupt(serverGone ? SystemAudioCapture::Interruption::serverUnavailable
                                       : SystemAudioCapture::Interruption::deviceRemoved,
                            detail);
        });
    }

    static void onStreamRead(pa_stream* stream, size_t, void* userdata)
    {
        auto* entry = static_cast<PulseSystemAudioCapture::Stream*>(userdata);
        PulseSystemAudioCapture* self = entry->owner;
        const auto isCurrent = [stream, entry] { return stream == entry->stream; };
        const auto take = [entry, self](const void* data, size_t bytes) {
            // Mono float, so the frame count is the byte count divided by 4.
            const qint64 frames = qint64(bytes / sizeof(float));
            const double arrival = self->hostTime();
            // Where this buffer should end if the count holds. For example, anchor 100.0, position
            // 16000 and 320 new frames predict 101.02 s.
            const double predictedEnd = entry->anchor + double(entry->position + frames) / kSampleRate;
            // The first buffer (anchor NaN), or one arriving more than 2 s from its prediction,
            // restarts the count so that this buffer ends at its arrival time.
            if (!std::isfinite(entry->anchor) || std::abs(predictedEnd - arrival) > kResyncSeconds) {
                entry->anchor = arrival - double(frames) / kSampleRate;
                entry->position = 0;
            }
            // A hole (no data) is dropped like the audio it stands for; its time still passes.
            if (data && frames > 0 && self->m_handlers.onBuffer) {
                SystemAudioCapture::Buffer buffer;
                buffer.source = entry->source;
                buffer.format = kFormat;
                buffer.data = data;
                buffer.frameCount = frames;
                // The buffer's start time is the anchor plus the frames counted before it.
                buffer.timestamp = entry->anchor + double(entry->position) / kSampleRate;
                buffer.device = entry->device;
                self->m_handlers.onBuffer(buffer);
            }
            // Frames of a hole are counted too, so later buffers keep their place on the timeline.
            entry->position += frames;
        };
        PulseConnection::readFragments(stream, isCurrent, take);
    }

    // Only server events are acted on, and only while running. These events cover changes of the
    // default devices, whose current names are then fetched.
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t, void* userdata)
    {
        auto* self = static_cast<PulseSystemAudioCapture*>(userdata);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER || !self->m_running)
            return;
        if (pa_operation* operation = pa_context_get_server_info(context, &onServerInfo, self))
            pa_operation_unref(operation);
    }

    static void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata)
    {
        auto* self = static_cast<PulseSystemAudioCapture*>(userdata);
        if (!info || !self->m_running)
            return;
        const QByteArray source(info->default_source_name ? info->default_source_name : "");
        PulseSystemAudioCapture::Stream& microphone = self->m_streams[0];
        // An empty default name, or the device the microphone stream already uses, leaves the
        // stream as it is.
        if (!source.isEmpty() && source != microphone.deviceName)
            self->followDefault(microphone, source);
        if (info->default_sink_name && *info->default_sink_name) {
            if (pa_operation* operation = pa_context_get_sink_info_by_name(context, info->default_sink_name, &onSinkInfo, self))
                pa_operation_unref(operation);
        }
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int endOfList, void* userdata)
    {
        auto* self = static_cast<PulseSystemAudioCapture*>(userdata);
        if (endOfList != 0 || !info || !info->monitor_source_name || !self->m_running)
            return;
        const QByteArray monitor(info->monitor_source_name);
        PulseSystemAudioCapture::Stream& output = self->m_streams[1];
        // The output stream follows the monitor source of the current default sink.
        if (monitor != output.deviceName)
            self->followDefault(output, monitor);
    }

    // Runs every queued item, then disables the event until postLocked() enables it again. Each
    // item is moved out and popped before it runs, so work that posts more does not disturb the
    // queue.
    static void onPosted(pa_mainloop_api* api, pa_defer_event* event, void* userdata)
    {
        auto* self = static_cast<PulseSystemAudioCapture*>(userdata);
        // In the order posted, including work posted by the work itself.
        while (!self->m_posted.empty()) {
            const std::function<void()> work = std::move(self->m_posted.front());
            self->m_posted.pop_front();
            work();
        }
        api->defer_enable(event, 0);
    }

    // Rearms before running, so the timer repeats every `seconds`. The work is copied first
    // because it may cancel the timer and free it.
    static void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
    {
        auto* timer = static_cast<PulseSystemAudioCapture::Timer*>(userdata);
        // The work may cancel its own timer: keep what it needs first.
        const std::function<void()> work = timer->work;
        timer->owner->rearm(*timer);
        work();
    }
};

// Both entries point back to the capture so that static callbacks can reach it. Index 0 is the
// microphone and index 1 the output, which onServerInfo and onSinkInfo rely on.
PulseSystemAudioCapture::PulseSystemAudioCapture(QString serverAddress)
    : m_connection(std::move(serverAddress), "ca.pelmorable.meetings.audio")
{
    m_streams[0].owner = this;
    m_streams[0].source = Source::microphone;
    m_streams[1].owner = this;
    m_streams[1].source = Source::systemOutput;
    PulseConnection::Lock lock(m_connection);
    if (pa_mainloop_api* api = m_connection.api()) {
        // The event is created disabled, and postLocked() enables it when work arrives. Without an
        // API it stays null, and posting returns false.
        m_postEvent = api->defer_new(api, &PulseCaptureCallbacks::onPosted, this);
        if (m_postEvent)
            api->defer_enable(m_postEvent, 0);
    }
}

// Marks the capture stopped and wakes the loop first, so a starting thread waiting in
// openSources() gives up. It then joins that thread without the lock so the thread can finish.
// Only after that are the streams, timers and defer event freed under the lock and the loop
// stopped.
PulseSystemAudioCapture::~PulseSystemAudioCapture()
{
    {
        PulseConnection::Lock lock(m_connection);
        m_stopped = true;
        if (m_connection.loop())
            pa_threaded_mainloop_signal(m_connection.loop(), 0);
    }
    if (m_starter.joinable())
        m_starter.join();
    {
        PulseConnection::Lock lock(m_connection);
        teardown();
        for (auto& [id, timer] : m_timers) {
            if (timer->event)
                m_connection.api()->time_free(timer->event);
        }
        m_timers.clear();
        if (m_postEvent)
            m_connection.api()->defer_free(m_postEvent);
        m_postEvent = nullptr;
    }
    m_connection.stopLoop();
    // Pending posted work is dropped unrun, after the loop thread has stopped.
    m_posted.clear();
}

void PulseSystemAudioCapture::start(Handlers handlers, StartHandler onStarted)
{
    // A second start is refused before it can touch the handlers of the first.
    if (m_starter.joinable()) {
        // onStarted runs here on the caller's thread, before start() returns.
        onStarted(Interruption::streamFailed, QStringLiteral("already started"));
        return;
    }
    {
        PulseConnection::Lock lock(m_connection);
        // Handlers are set under the lock because loop callbacks read them.
        m_handlers = std::move(handlers);
    }
    // Connecting waits for the server: a thread of its own, so no caller waits.
    m_starter = std::thread([this, onStarted = std::move(onStarted)] { openSources(onStarted); });
}

// Runs on the starter thread. Failures are checked in order: stopped, no server, no default input,
// no default output or monitor, then a stream that could not open. The first failure found sets
// why and detail.
void PulseSystemAudioCapture::openSources(StartHandler onStarted)
{
    Interruption why = Interruption::none;
    QString detail;
    {
        PulseConnection::Lock lock(m_connection);
        const auto answer = [&](Interruption reason, QString text) {
            why = reason;
            detail = std::move(text);
        };
        if (m_stopped) {
            answer(Interruption::streamFailed, QStringLiteral("stopped"));
        } else if (m_connection.ensureConnected(&detail) == PulseConnection::Outcome::failed) {
            answer(Interruption::serverUnavailable, detail);
        } else {
            pa_context* context = m_connection.context();
            // The subscription starts before the streams open. Its handlers ignore events until
            // m_running is set.
            pa_context_set_subscribe_callback(context, &PulseCaptureCallbacks::onSubscription, this);
            if (pa_operation* operation = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
                pa_operation_unref(operation);
            const auto server = m_connection.serverInfo();
            const auto input = server && !server->defaultSource.isEmpty() ? m_connection.sourceInfo(server->defaultSource)
                                                                          : std::nullopt;
            const auto output = server && !server->defaultSink.isEmpty() ? m_connection.sinkInfo(server->defaultSink)
                                                                         : std::nullopt;
            // Looking the devices up waits for the server: a stop may have come meanwhile.
            if (m_stopped)
                answer(Interruption::streamFailed, QStringLiteral("stopped"));
            else if (!server)
                answer(Interruption::serverUnavailable, m_connection.errorText());
            else if (!input)
                answer(Interruption::noInput, QStringLiteral("no default input"));
            else if (!output || output->monitorSource.isEmpty())
                answer(Interruption::noOutput, QStringLiteral("no default output"));
            else if (!openStream(m_streams[0], input->name, &detail) || !openStream(m_streams[1], output->monitorSource, &detail))
                answer(Interruption::streamFailed, detail);
        }
        // Waits until each stream is ready or has failed, or until a stop arrives. A missing
        // stream counts as failed.
        if (why == Interruption::none) {
            const auto settled = [this](const Stream& entry) {
                const pa_stream_state_t state = entry.stream ? pa_stream_get_state(entry.stream) : PA_STREAM_FAILED;
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            };
            m_connection.waitFor([&] { return m_stopped || (settled(m_streams[0]) && settled(m_streams[1])); });
            const auto ready = [](const Stream& entry) {
                return entry.stream && pa_stream_get_state(entry.stream) == PA_STREAM_READY;
            };
            if (m_stopped)
                answer(Interruption::streamFailed, QStringLiteral("stopped"));
            else if (!ready(m_streams[0]) || !ready(m_streams[1]))
                answer(Interruption::streamFailed, m_connection.isConnected() ? m_connection.errorText()
                                                                            : QStringLiteral("the sound server did not answer"));
        }
        if (why == Interruption::none) {
            // From here on, the subscription and stream-state handlers act on events.
            m_running = true;
        } else {
            // A stop during the start may have found no stream to close yet.
            closeStream(m_streams[0]);
            closeStream(m_streams[1]);
        }
    }
    // The lock has been released by now, so the handler may call back into the capture.
    onStarted(why, detail);
}

// Each opening takes a new device number, so buffers from a stream moved to a new default carry a
// different device. The timestamp count restarts with the first buffer.
bool PulseSystemAudioCapture::openStream(Stream& entry, const QByteArray& deviceName, QString* error)
{
    const char* name = entry.source == Source::microphone ? "Meeting microphone" : "Meeting audio";
    entry.stream = m_connection.newRecordStream(name, kSampleRate, 1);
    if (!entry.stream) {
        *error = m_connection.errorText();
        return false;
    }
    entry.deviceName = deviceName;
    entry.device = m_nextDevice++;
    entry.anchor = std::numeric_limits<double>::quiet_NaN();
    entry.position = 0;
    // Callbacks receive the entry rather than the stream, so they can compare against the entry's
    // current stream.
    pa_stream_set_state_callback(entry.stream, &PulseCaptureCallbacks::onStreamState, &entry);
    pa_stream_set_read_callback(entry.stream, &PulseCaptureCallbacks::onStreamRead, &entry);
    // Kept on its device: an unloaded device ends the stream, which ends the capture.
    if (!m_connection.connectRecord(entry.stream, deviceName)) {
        *error = m_connection.errorText();
        // closeStream() sets entry.stream to null, leaving the entry as if never opened.
        closeStream(entry);
        return false;
    }
    return true;
}

// Callbacks are cleared before disconnecting, so none reaches the entry afterwards. A stream that
// already failed or terminated is only released.
void PulseSystemAudioCapture::closeStream(Stream& entry)
{
    if (!entry.stream)
        return;
    pa_stream_set_read_callback(entry.stream, nullptr, nullptr);
    pa_stream_set_state_callback(entry.stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(entry.stream)))
        pa_stream_disconnect(entry.stream);
    pa_stream_unref(entry.stream);
    entry.stream = nullptr;
}

// Reopens the stream on the new device. If that fails, the capture stops and a streamFailed
// interruption is posted.
void PulseSystemAudioCapture::followDefault(Stream& entry, const QByteArray& deviceName)
{
    // A stream already ending reports its interruption instead.
    if (!entry.stream || pa_stream_get_state(entry.stream) != PA_STREAM_READY)
        return;
    closeStream(entry);
    QString error;
    if (!openStream(entry, deviceName, &error)) {
        m_running = false;
        postLocked([this, error] { interrupt(Interruption::streamFailed, error); });
    }
}

// Can run more than once, since closing a missing stream does nothing. Clearing the handlers means
// no buffer or interruption is delivered after it. Setting m_stopped and signalling wakes a
// starting thread that is waiting for its streams.
void PulseSystemAudioCapture::teardown()
{
    m_stopped = true;
    m_running = false;
    closeStream(m_streams[0]);
    closeStream(m_streams[1]);
    m_handlers = {};
    if (m_connection.context())
        pa_context_set_subscribe_callback(m_connection.context(), nullptr, nullptr);
    if (m_connection.loop())
        pa_threaded_mainloop_signal(m_connection.loop(), 0);
}

// onInterrupted is copied before teardown() clears the handlers. After a stop, m_stopped makes a
// queued interruption do nothing.
void PulseSystemAudioCapture::interrupt(Interruption why, const QString& detail)
{
    if (m_stopped)
        return;
    const auto onInterrupted = m_handlers.onInterrupted;
    teardown();
    if (onInterrupted)
        onInterrupted(why, detail);
}

void PulseSystemAudioCapture::stop()
{
    // Posted so that teardown runs on the loop's thread. Without a defer event, the work is not
    // queued and nothing is torn down here.
    post([this] { teardown(); });
}

void PulseSystemAudioCapture::post(std::function<void()> work)
{
    PulseConnection::Lock lock(m_connection);
    postLocked(std::move(work));
}

// Requires the lock. It returns false when there is no defer event, and the work is then not
// queued.
bool PulseSystemAudioCapture::postLocked(std::function<void()> work)
{
    if (!m_postEvent)
        return false;
    m_posted.push_back(std::move(work));
    m_connection.api()->defer_enable(m_postEvent, 1);
    return true;
}

// Returns 0 when there is no loop. m_timers owns each Timer through a unique_ptr, so the address
// given to the callback stays valid until cancel() or the destructor.
SystemAudioCapture::TimerId PulseSystemAudioCapture::every(double seconds, std::function<void()> work)
{
    PulseConnection::Lock lock(m_connection);
    pa_mainloop_api* api = m_connection.api();
    if (!api)
        return 0;
    auto timer = std::make_unique<Timer>(Timer { this, m_nextTimer++, nullptr, seconds, std::move(work) });
    const struct timeval when = deadlineIn(seconds);
    timer->event = api->time_new(api, &when, &PulseCaptureCallbacks::onTimer, timer.get());
    const TimerId id = timer->id;
    m_timers.emplace(id, std::move(timer));
    return id;
}

// Called from onTimer, so the next run is measured from when this one fires, not from the previous
// deadline.
void PulseSystemAudioCapture::rearm(Timer& timer)
{
    const struct timeval when = deadlineIn(timer.seconds);
    m_connection.api()->time_restart(timer.event, &when);
}

void PulseSystemAudioCapture::cancel(TimerId id)
{
    PulseConnection::Lock lock(m_connection);
    const auto found = m_timers.find(id);
    // An unknown or already cancelled id is ignored.
    if (found == m_timers.end())
        return;
    if (found->second->event)
        m_connection.api()->time_free(found->second->event);
    m_timers.erase(found);
}

// Seconds on the monotonic clock, which every buffer timestamp uses. Its zero point is not wall
// time.
double PulseSystemAudioCapture::hostTime() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
