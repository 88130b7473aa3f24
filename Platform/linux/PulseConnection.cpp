/*
 * Wraps one libpulse threaded main loop and its context for blocking use from other threads. The
 * constructor starts the loop thread. Callers hold a `Lock`, ensure a connection, and then make
 * queries whose callbacks fill a `Query` on the caller's stack and signal the loop.
 * `awaitOperation` and `waitFor` sleep on the loop's condition until the answer comes or a timer
 * passes. Stream helpers create float32 record streams with small fragments and drain them from
 * the read callback. `stopLoop` disconnects under the lock before it ends the thread, and the
 * destructor frees the loop only after that.
 */
#include "Platform/linux/PulseConnection.h"

#include "Platform/BuildSettings.h"

#include <pulse/pulseaudio.h>

namespace {

// Record streams' fragment: small, so samples arrive every few tens of milliseconds
// instead of the monitor sources' default of about two seconds.
constexpr pa_usec_t kRecordFragmentUsec = 20 * PA_USEC_PER_MSEC;

// Lives on `waitFor`'s stack; the timer callback sets `passed` and wakes the waiter.
struct Deadline {
    pa_threaded_mainloop* loop = nullptr;
    bool passed = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

// Operation and context state changes only wake waiters, which then check their own conditions
// again.
void signalLoop(pa_operation*, void* loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void onContextState(pa_context*, void* loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Lives on the stack of the caller that waits for it; each info callback fills at most one member
// before it signals.
struct Query {
    pa_threaded_mainloop* loop = nullptr;
    std::optional<PulseConnection::ServerInfo> server;
    std::optional<PulseConnection::DeviceInfo> device;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    // A null info leaves the optional empty; missing default names become empty arrays, so "no
    // default" differs from "query failed".
    if (info)
        query->server = PulseConnection::ServerInfo { QByteArray(info->default_source_name ? info->default_source_name : ""),
                                                      QByteArray(info->default_sink_name ? info->default_sink_name : "") };
    pa_threaded_mainloop_signal(query->loop, 0);
}

void onSourceInfo(pa_context*, const pa_source_info* info, int endOfList, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    // List callbacks run once more with endOfList set and no info, and that last call only
    // signals, so a failed lookup by name leaves `device` empty.
    if (endOfList == 0 && info)
        query->device = PulseConnection::DeviceInfo { QByteArray(info->name), info->index, double(info->sample_spec.rate),
                                                      int(info->sample_spec.channels), {} };
    pa_threaded_mainloop_signal(query->loop, 0);
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int endOfList, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    if (endOfList == 0 && info)
        query->device = PulseConnection::DeviceInfo { QByteArray(info->name), info->index, double(info->sample_spec.rate),
                                                      int(info->sample_spec.channels),
                                                      QByteArray(info->monitor_source_name ? info->monitor_source_name : "") };
    pa_threaded_mainloop_signal(query->loop, 0);
}

} // namespace

PulseConnection::Lock::Lock(const PulseConnection& connection)
    : m_loop(connection.m_loop && !pa_threaded_mainloop_in_thread(connection.m_loop) ? connection.m_loop : nullptr)
{
    if (m_loop)
        pa_threaded_mainloop_lock(m_loop);
}

PulseConnection::Lock::~Lock()
{
    if (m_loop)
        pa_threaded_mainloop_unlock(m_loop);
}

PulseConnection::PulseConnection(QString serverAddress, const char* threadName)
    : m_serverAddress(std::move(serverAddress))
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return;
    pa_threaded_mainloop_set_name(m_loop, threadName);
    // A loop whose thread fails to start is freed and nulled, so `ensureConnected` fails and
    // `Lock` takes nothing.
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        return;
    }
    m_loopRunning = true;
}

PulseConnection::~PulseConnection()
{
    if (!m_loop)
        return;
    // `stopLoop` returns at once if the owner already called it; the loop is freed only after its
    // thread has ended.
    stopLoop();
    pa_threaded_mainloop_free(m_loop);
}

void PulseConnection::stopLoop()
{
    if (!m_loopRunning)
        return;
    {
        // The disconnect runs under the lock, and the lock is released before the thread is
        // stopped, because stopping must not happen while the lock is held.
        Lock lock(*this);
        disconnect();
    }
    pa_threaded_mainloop_stop(m_loop);
    m_loopRunning = false;
}

pa_mainloop_api* PulseConnection::api() const
{
    return m_loop ? pa_threaded_mainloop_get_api(m_loop) : nullptr;
}

QString PulseConnection::errorText() const
{
    // With no context there is no error code to read, so the connection-refused message is given.
    return QString::fromUtf8(pa_strerror(m_context ? pa_context_errno(m_context) : PA_ERR_CONNECTIONREFUSED));
}

bool PulseConnection::isConnected() const
{
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

PulseConnection::Outcome PulseConnection::ensureConnected(QString* error)
{
    if (!m_loop) {
        if (error)
            *error = QStringLiteral("the sound server's event loop could not start");
        return Outcome::failed;
    }
    // A context that is still connecting is kept and waited on below; a failed or terminated one
    // is dropped and a new one is made.
    if (m_context) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            return Outcome::ready;
        if (!PA_CONTEXT_IS_GOOD(state))
            disconnect();
    }
    if (!m_context) {
        const QByteArray applicationName = BuildSettings::current().displayName.toUtf8();
        m_context = pa_context_new(api(), applicationName.isEmpty() ? "Pelmor Roduv" : applicationName.constData());
        if (!m_context) {
            if (error)
                *error = QStringLiteral("could not create a sound server connection");
            return Outcome::failed;
        }
        pa_context_set_state_callback(m_context, &onContextState, m_loop);
        const QByteArray server = m_serverAddress.toUtf8();
        // With no autospawn, an absent server fails instead of being started; an empty address
        // lets libpulse pick the server.
        if (pa_context_connect(m_context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr)
            < 0) {
            if (error)
                *error = errorText();
            disconnect();
            return Outcome::failed;
        }
    }
    pa_context* context = m_context;
    // If the timeout passes while the context is still connecting, the state is not READY and the
    // context is dropped as failed.
    waitFor([context] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        if (error)
            *error = errorText();
        disconnect();
        return Outcome::failed;
    }
    return Outcome::connected;
}

void PulseConnection::disconnect()
{
    if (!m_context)
        return;
    // The callbacks are cleared before the disconnect and unref, so no state or subscription
    // callback runs for a context that is going away.
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

bool PulseConnection::awaitOperation(pa_operation* operation)
{
    if (!operation)
        return false;
    pa_operation_set_state_callback(operation, &signalLoop, m_loop);
    // On timeout the operation may still be running; it is cancelled so its callback cannot write
    // into the caller's `Query` after this returns.
    waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

pa_stream* PulseConnection::newRecordStream(const char* name, std::uint32_t sampleRate, std::uint8_t channelCount)
{
    pa_sample_spec spec {};
    // Native-endian float32 matches the `float` pointer the read callback hands on.
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = sampleRate;
    spec.channels = channelCount;
    pa_channel_map channels {};
    pa_channel_map_init_extend(&channels, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    return pa_stream_new(m_context, name, &spec, &channels);
}

bool PulseConnection::connectRecord(pa_stream* stream, const QByteArray& device)
{
    pa_buffer_attr buffer {};
    // -1 leaves these to the server and only the fragment size is set: 20 ms at 48000 Hz stereo
    // float is 48000 × 0.02 × 2 × 4 = 7680 bytes.
    buffer.maxlength = std::uint32_t(-1);
    buffer.tlength = std::uint32_t(-1);
    buffer.prebuf = std::uint32_t(-1);
    buffer.minreq = std::uint32_t(-1);
    buffer.fragsize = std::uint32_t(pa_usec_to_bytes(kRecordFragmentUsec, pa_stream_get_sample_spec(stream)));
    // ADJUST_LATENCY has the server size its buffering to the fragment; DONT_MOVE means a removed
    // source ends the stream rather than moving it elsewhere.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    return pa_stream_connect_record(stream, device.constData(), &buffer, flags) >= 0;
}

void PulseConnection::readFragments(pa_stream* stream, const std::function<bool()>& isCurrent,
                                    const std::function<void(const void* data, std::size_t bytes)>& take)
{
    for (;;) {
        if (!isCurrent())
            return;
        const size_t readable = pa_stream_readable_size(stream);
        // size_t(-1) is the library's error value; both it and zero end the loop.
        if (readable == 0 || readable == size_t(-1))
            return;
        const void* data = nullptr;
        size_t bytes = 0;
        // A hole comes back as null data with a nonzero size, which is still passed to `take` and
        // dropped; zero bytes means there is nothing to read.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        take(data, bytes);
        // `take` may close or replace the stream, so the drop is skipped when this stream is no
        // longer the owner's.
        if (isCurrent())
            pa_stream_drop(stream);
    }
}

std::optional<PulseConnection::ServerInfo> PulseConnection::serverInfo()
{
    Query query { m_loop, {}, {} };
    // The operation's own result is ignored: a null, failed or cancelled operation simply leaves
    // the optional empty.
    awaitOperation(pa_context_get_server_info(m_context, &onServerInfo, &query));
    return query.server;
}

std::optional<PulseConnection::DeviceInfo> PulseConnection::sourceInfo(const QByteArray& name)
{
    Query query { m_loop, {}, {} };
    awaitOperation(pa_context_get_source_info_by_name(m_context, name.constData(), &onSourceInfo, &query));
    return query.device;
}

std::optional<PulseConnection::DeviceInfo> PulseConnection::sinkInfo(const QByteArray& name)
{
    Query query { m_loop, {}, {} };
    awaitOperation(pa_context_get_sink_info_by_name(m_context, name.constData(), &onSinkInfo, &query));
    return query.device;
}

bool PulseConnection::waitFor(const std::function<bool()>& done, double timeoutSeconds)
{
    // Checking first lets a call on the loop thread still succeed when the condition already
    // holds.
    if (done())
        return true;
    // Waiting needs the loop thread to run; on that thread the answer cannot come.
    if (!m_loop || pa_threaded_mainloop_in_thread(m_loop))
        return false;
    Deadline deadline { m_loop, false };
    pa_mainloop_api* loopApi = api();
    struct timeval when {};
    // The deadline is now plus the timeout: 5.0 seconds becomes 5 000 000 µs.
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(timeoutSeconds * PA_USEC_PER_SEC));
    pa_time_event* timer = loopApi->time_new(loopApi, &when, &onDeadline, &deadline);
    // Each wait releases the lock while asleep and takes it again; any signal (state, operation or
    // timer) wakes it to check both conditions.
    while (!done() && !deadline.passed)
        pa_threaded_mainloop_wait(m_loop);
    // The timer is freed before `deadline` leaves scope, so its callback cannot write to it
    // afterwards.
    loopApi->time_free(timer);
    return done();
}
