#include "Platform/linux/PulseAudioInputDevice.h"

#include "Platform/BuildSettings.h"
#include "Platform/Log.h"

#include <pulse/pulseaudio.h>

namespace {

// How long a connection, a query or a stream start may take before it counts as failed.
constexpr double kServerTimeoutSeconds = 5.0;
// The record stream's fragment: small, so samples arrive every few tens of milliseconds
// instead of the monitor sources' default of about two seconds.
constexpr pa_usec_t kFragmentUsec = 20 * PA_USEC_PER_MSEC;

const Logger& audioLog()
{
    static const Logger logger(QStringLiteral("audio"));
    return logger;
}

QString serverError(pa_context* context)
{
    return QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED));
}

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

void onOperationState(pa_operation*, void* loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

struct ServerInfoResult {
    pa_threaded_mainloop* loop = nullptr;
    std::optional<QByteArray> defaultSource;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* result = static_cast<ServerInfoResult*>(userdata);
    if (info)
        result->defaultSource = QByteArray(info->default_source_name ? info->default_source_name : "");
    pa_threaded_mainloop_signal(result->loop, 0);
}

struct SourceInfoResult {
    pa_threaded_mainloop* loop = nullptr;
    bool found = false;
    std::uint32_t index = UINT32_MAX;
    AudioInputFormat format;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int endOfList, void* userdata)
{
    auto* result = static_cast<SourceInfoResult*>(userdata);
    if (endOfList == 0 && info) {
        result->found = true;
        result->index = info->index;
        result->format = AudioInputFormat { double(info->sample_spec.rate), int(info->sample_spec.channels) };
    }
    pa_threaded_mainloop_signal(result->loop, 0);
}

} // namespace

// The server's callbacks, run on the loop's thread with the loop locked.
struct PulseAudioCallbacks {
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onStreamRead(pa_stream* stream, size_t bytes, void* self);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);
};

// Holds the loop's lock, except on the loop's own thread, which runs with it held.
class PulseAudioInputDevice::LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop)
        : m_loop(loop && !pa_threaded_mainloop_in_thread(loop) ? loop : nullptr)
    {
        if (m_loop)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock()
    {
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

PulseAudioInputDevice::PulseAudioInputDevice(QString serverAddress, QString streamName)
    : m_serverAddress(std::move(serverAddress))
    , m_streamName(streamName.toUtf8())
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return;
    pa_threaded_mainloop_set_name(m_loop, "pulse input");
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

PulseAudioInputDevice::~PulseAudioInputDevice()
{
    if (!m_loop)
        return;
    {
        LoopLock lock(m_loop);
        stopStream();
        disconnectContext();
        m_onFrames = nullptr;
        m_onChange = nullptr;
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

AudioInputFormat PulseAudioInputDevice::inputFormat()
{
    LoopLock lock(m_loop);
    if (!ensureConnected(nullptr))
        return {};
    const auto name = queryDefaultSourceName();
    if (!name || name->isEmpty())
        return {};
    const auto source = querySource(*name);
    if (!source)
        return {};
    if (!m_stream)
        m_watchedSourceIndex = source->index;
    return source->format;
}

void PulseAudioInputDevice::setFrameHandler(FrameHandler handler)
{
    LoopLock lock(m_loop);
    m_onFrames = std::move(handler);
}

void PulseAudioInputDevice::setChangeHandler(ChangeHandler handler)
{
    LoopLock lock(m_loop);
    m_onChange = std::move(handler);
}

bool PulseAudioInputDevice::start(const AudioInputFormat& format, QString& error)
{
    LoopLock lock(m_loop);
    stopStream();
    if (!m_loop) {
        error = QStringLiteral("the sound server's event loop could not start");
        return false;
    }
    if (!format.isUsable() || format.sampleRate > PA_RATE_MAX || format.channelCount > int(PA_CHANNELS_MAX)
        || format.sampleRate != double(std::uint32_t(format.sampleRate))) {
        error = QStringLiteral("unsupported input format");
        return false;
    }
    if (!ensureConnected(&error))
        return false;
    const auto sourceName = queryDefaultSourceName();
    if (!sourceName || sourceName->isEmpty()) {
        error = QStringLiteral("no default input");
        return false;
    }

    pa_sample_spec sampleFormat {};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = std::uint32_t(format.sampleRate);
    sampleFormat.channels = std::uint8_t(format.channelCount);
    pa_channel_map channels {};
    pa_channel_map_init_extend(&channels, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
    m_stream = pa_stream_new(m_context, m_streamName.constData(), &sampleFormat, &channels);
    if (!m_stream) {
        error = serverError(m_context);
        return false;
    }
    pa_stream_set_state_callback(m_stream, &PulseAudioCallbacks::onStreamState, this);
    pa_stream_set_read_callback(m_stream, &PulseAudioCallbacks::onStreamRead, this);

    pa_buffer_attr buffer {};
    buffer.maxlength = std::uint32_t(-1);
    buffer.tlength = std::uint32_t(-1);
    buffer.prebuf = std::uint32_t(-1);
    buffer.minreq = std::uint32_t(-1);
    buffer.fragsize = std::uint32_t(pa_usec_to_bytes(kFragmentUsec, &sampleFormat));
    // Stay on this source: a change of device is reported and the owner starts again
    // in the new source's own format.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(m_stream, sourceName->constData(), &buffer, flags) < 0) {
        error = serverError(m_context);
        stopStream();
        return false;
    }
    pa_stream* stream = m_stream;
    waitFor([stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    }, kServerTimeoutSeconds);
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        error = pa_stream_get_state(stream) == PA_STREAM_CREATING ? QStringLiteral("the sound server did not answer")
                                                                  : serverError(m_context);
        stopStream();
        return false;
    }
    m_streamReady = true;
    m_channelCount = format.channelCount;
    m_watchedSourceIndex = pa_stream_get_device_index(stream);
    m_defaultSourceName = *sourceName;
    m_defaultSourceKnown = true;
    return true;
}

void PulseAudioInputDevice::stop()
{
    LoopLock lock(m_loop);
    stopStream();
}

QString PulseAudioInputDevice::recordingSourceName()
{
    LoopLock lock(m_loop);
    if (!m_stream || !m_streamReady)
        return {};
    const char* name = pa_stream_get_device_name(m_stream);
    return name ? QString::fromUtf8(name) : QString();
}

bool PulseAudioInputDevice::ensureConnected(QString* error)
{
    if (!m_loop) {
        if (error)
            *error = QStringLiteral("the sound server's event loop could not start");
        return false;
    }
    if (m_context) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            disconnectContext();
    }
    if (!m_context) {
        const QByteArray applicationName = BuildSettings::current().displayName.toUtf8();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop),
                                   applicationName.isEmpty() ? "Pelmor Roduv" : applicationName.constData());
        if (!m_context) {
            if (error)
                *error = QStringLiteral("could not create a sound server connection");
            return false;
        }
        pa_context_set_state_callback(m_context, &PulseAudioCallbacks::onContextState, this);
        const QByteArray server = m_serverAddress.toUtf8();
        if (pa_context_connect(m_context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr)
            < 0) {
            if (error)
                *error = serverError(m_context);
            disconnectContext();
            return false;
        }
    }
    pa_context* context = m_context;
    waitFor([context] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    }, kServerTimeoutSeconds);
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        if (error)
            *error = serverError(m_context);
        disconnectContext();
        return false;
    }

    pa_context_set_subscribe_callback(m_context, &PulseAudioCallbacks::onSubscription, this);
    if (pa_operation* operation = pa_context_subscribe(
            m_context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE), nullptr, nullptr))
        pa_operation_unref(operation);
    if (const auto name = queryDefaultSourceName()) {
        m_defaultSourceName = *name;
        m_defaultSourceKnown = true;
    }
    return true;
}

void PulseAudioInputDevice::disconnectContext()
{
    if (!m_context)
        return;
    stopStream();
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
    m_defaultSourceKnown = false;
}

std::optional<QByteArray> PulseAudioInputDevice::queryDefaultSourceName()
{
    ServerInfoResult result { m_loop, std::nullopt };
    pa_operation* operation = pa_context_get_server_info(m_context, &onServerInfo, &result);
    if (!operation)
        return std::nullopt;
    pa_operation_set_state_callback(operation, &onOperationState, m_loop);
    waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, kServerTimeoutSeconds);
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return result.defaultSource;
}

std::optional<PulseAudioInputDevice::SourceInfo> PulseAudioInputDevice::querySource(const QByteArray& name)
{
    SourceInfoResult result;
    result.loop = m_loop;
    pa_operation* operation = pa_context_get_source_info_by_name(m_context, name.constData(), &onSourceInfo, &result);
    if (!operation)
        return std::nullopt;
    pa_operation_set_state_callback(operation, &onOperationState, m_loop);
    waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, kServerTimeoutSeconds);
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!result.found)
        return std::nullopt;
    return SourceInfo { name, result.index, result.format };
}

bool PulseAudioInputDevice::waitFor(const std::function<bool()>& done, double timeoutSeconds)
{
    if (done())
        return true;
    // Waiting needs the loop thread to run; on that thread the answer cannot come.
    if (pa_threaded_mainloop_in_thread(m_loop))
        return false;
    Deadline deadline { m_loop, false };
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    struct timeval when {};
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(timeoutSeconds * PA_USEC_PER_SEC));
    pa_time_event* timer = api->time_new(api, &when, &onDeadline, &deadline);
    while (!done() && !deadline.passed)
        pa_threaded_mainloop_wait(m_loop);
    api->time_free(timer);
    return done();
}

void PulseAudioInputDevice::stopStream()
{
    if (!m_stream)
        return;
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
    m_streamReady = false;
    m_channelCount = 0;
}

void PulseAudioInputDevice::reportChange()
{
    // The owner reads the format again or starts again, which picks the source to watch.
    m_watchedSourceIndex = UINT32_MAX;
    if (m_onChange)
        m_onChange();
}

void PulseAudioInputDevice::checkDefaultSource(bool sourceRemoved)
{
    if (!m_context)
        return;
    auto onInfo = sourceRemoved
        ? +[](pa_context*, const pa_server_info* info, void* userdata) {
              auto* self = static_cast<PulseAudioInputDevice*>(userdata);
              self->m_defaultSourceName = info && info->default_source_name ? QByteArray(info->default_source_name)
                                                                             : QByteArray();
              self->m_defaultSourceKnown = info != nullptr;
              self->reportChange();
          }
        : +[](pa_context*, const pa_server_info* info, void* userdata) {
              auto* self = static_cast<PulseAudioInputDevice*>(userdata);
              if (!info)
                  return;
              const QByteArray name(info->default_source_name ? info->default_source_name : "");
              const bool changed = !self->m_defaultSourceKnown || name != self->m_defaultSourceName;
              self->m_defaultSourceName = name;
              self->m_defaultSourceKnown = true;
              if (changed)
                  self->reportChange();
          };
    if (pa_operation* operation = pa_context_get_server_info(m_context, onInfo, this))
        pa_operation_unref(operation);
}

void PulseAudioCallbacks::onContextState(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseAudioInputDevice*>(self)->m_loop, 0);
}

void PulseAudioCallbacks::onStreamState(pa_stream* stream, void* userdata)
{
    auto* self = static_cast<PulseAudioInputDevice*>(userdata);
    pa_threaded_mainloop_signal(self->m_loop, 0);
    if (stream != self->m_stream || !self->m_streamReady || PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        return;
    // The source went away under us (or the server did): the owner starts again.
    self->m_streamReady = false;
    audioLog().notice(QStringLiteral("audio_input_lost"), { { QStringLiteral("reason"), serverError(self->m_context) } });
    self->reportChange();
}

void PulseAudioCallbacks::onStreamRead(pa_stream* stream, size_t, void* userdata)
{
    auto* self = static_cast<PulseAudioInputDevice*>(userdata);
    if (stream != self->m_stream || self->m_channelCount <= 0)
        return;
    const size_t frameBytes = sizeof(float) * size_t(self->m_channelCount);
    for (;;) {
        const size_t readable = pa_stream_readable_size(stream);
        if (readable == 0 || readable == size_t(-1))
            return;
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (no data) is dropped like the data it stands for.
        if (data && self->m_onFrames && bytes >= frameBytes)
            self->m_onFrames(static_cast<const float*>(data), qsizetype(bytes / frameBytes), self->m_channelCount);
        pa_stream_drop(stream);
    }
}

void PulseAudioCallbacks::onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata)
{
    auto* self = static_cast<PulseAudioInputDevice*>(userdata);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE)
        self->checkDefaultSource(false);
    else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE
             && index != UINT32_MAX && index == self->m_watchedSourceIndex)
        self->checkDefaultSource(true);
}
