/*
 * Records the sound server's default source as native-endian float frames through a
 * PulseConnection whose loop thread runs every callback. Public calls take the loop lock and
 * connect on demand, subscribing to server and source events on each fresh connection. They then
 * open a record stream pinned to the source that is default at start. The read callback hands
 * whole frames to the frame handler. Server-change and source-remove events query the default
 * again, and when it changed or the watched source went away, the watch is cleared and the change
 * handler is called; a ready stream that fails is reported the same way.
 */
#include "Platform/linux/PulseAudioInputDevice.h"

#include "Platform/Log.h"

#include <pulse/pulseaudio.h>

namespace {

const Logger& audioLog()
{
    static const Logger logger(QStringLiteral("audio"));
    return logger;
}

} // namespace

// The server's callbacks, run on the loop's thread with the loop locked.
struct PulseAudioCallbacks {
    static void onStreamState(pa_stream* stream, void* self);
    static void onStreamRead(pa_stream* stream, size_t bytes, void* self);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);
};

PulseAudioInputDevice::PulseAudioInputDevice(QString serverAddress, QString streamName)
    : m_connection(std::move(serverAddress), "pulse input")
    , m_streamName(streamName.toUtf8())
{
}

PulseAudioInputDevice::~PulseAudioInputDevice()
{
    {
        PulseConnection::Lock lock(m_connection);
        disconnectContext();
        m_onFrames = nullptr;
        m_onChange = nullptr;
    }
    m_connection.stopLoop();
}

AudioInputFormat PulseAudioInputDevice::inputFormat()
{
    PulseConnection::Lock lock(m_connection);
    // Null means errors are not reported; an empty format means no connection, no default source,
    // or a source the server could not describe.
    if (!ensureConnected(nullptr))
        return {};
    const auto name = queryDefaultSourceName();
    if (!name || name->isEmpty())
        return {};
    const auto source = m_connection.sourceInfo(*name);
    if (!source)
        return {};
    // While not recording, the queried source becomes the watched one, so its removal is reported
    // even before `start`; while recording, the stream's own device index stays watched.
    if (!m_stream)
        m_watchedSourceIndex = source->index;
    return AudioInputFormat { source->sampleRate, source->channelCount };
}

void PulseAudioInputDevice::setFrameHandler(FrameHandler handler)
{
    PulseConnection::Lock lock(m_connection);
    m_onFrames = std::move(handler);
}

void PulseAudioInputDevice::setChangeHandler(ChangeHandler handler)
{
    PulseConnection::Lock lock(m_connection);
    m_onChange = std::move(handler);
}

bool PulseAudioInputDevice::start(const AudioInputFormat& format, QString& error)
{
    PulseConnection::Lock lock(m_connection);
    // Any earlier stream is closed first, so every failure below leaves the device stopped.
    stopStream();
    // The rate must be a whole number that fits in 32 bits, so 44100.5 fails the round-trip cast;
    // rates above PA_RATE_MAX and channel counts above PA_CHANNELS_MAX are refused before anything
    // reaches the server.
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

    m_stream = m_connection.newRecordStream(m_streamName.constData(), std::uint32_t(format.sampleRate),
                                            std::uint8_t(format.channelCount));
    if (!m_stream) {
        error = m_connection.errorText();
        return false;
    }
    // Both callbacks receive `this`; `stopStream` detaches them before the stream is released.
    pa_stream_set_state_callback(m_stream, &PulseAudioCallbacks::onStreamState, this);
    pa_stream_set_read_callback(m_stream, &PulseAudioCallbacks::onStreamRead, this);

    // Stay on this source: a change of device is reported and the owner starts again
    // in the new source's own format.
    if (!m_connection.connectRecord(m_stream, *sourceName)) {
        error = m_connection.errorText();
        stopStream();
        return false;
    }
    // `waitFor` releases the lock while it waits, so the state is read again once it returns.
    pa_stream* stream = m_stream;
    m_connection.waitFor([stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        // Still CREATING after the wait means the timeout passed; any other state besides READY is
        // a failure, and the context's error code explains it.
        error = pa_stream_get_state(stream) == PA_STREAM_CREATING ? QStringLiteral("the sound server did not answer")
                                                                  : m_connection.errorText();
        stopStream();
        return false;
    }
    // This flag is set only here, after READY, so `onStreamState` reports a loss only for a stream
    // that got this far; a failure during `start` is returned as an error and not also reported as
    // a change.
    m_streamReady = true;
    m_channelCount = format.channelCount;
    m_watchedSourceIndex = pa_stream_get_device_index(stream);
    // Remembering the default name here keeps a later server-change event that names the same
    // default from being taken as a change.
    m_defaultSourceName = *sourceName;
    m_defaultSourceKnown = true;
    return true;
}

void PulseAudioInputDevice::stop()
{
    PulseConnection::Lock lock(m_connection);
    stopStream();
}

QString PulseAudioInputDevice::recordingSourceName()
{
    PulseConnection::Lock lock(m_connection);
    if (!m_stream || !m_streamReady)
        return {};
    const char* name = pa_stream_get_device_name(m_stream);
    return name ? QString::fromUtf8(name) : QString();
}

bool PulseAudioInputDevice::ensureConnected(QString* error)
{
    // A stream of a connection that went away goes with it.
    if (m_connection.context() && !m_connection.isConnected())
        stopStream();
    const PulseConnection::Outcome outcome = m_connection.ensureConnected(error);
    if (outcome == PulseConnection::Outcome::failed) {
        // Forgetting the default means the first server answer after reconnecting counts as a
        // change.
        m_defaultSourceKnown = false;
        return false;
    }
    // `ready` means the subscription set up after an earlier `connected` outcome is still in
    // place; only a new context needs the callback and subscription again.
    if (outcome == PulseConnection::Outcome::ready)
        return true;

    pa_context* context = m_connection.context();
    pa_context_set_subscribe_callback(context, &PulseAudioCallbacks::onSubscription, this);
    // The subscribe request is not waited on; its reference is dropped at once.
    if (pa_operation* operation = pa_context_subscribe(
            context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE), nullptr, nullptr))
        pa_operation_unref(operation);
    // Seeds the last-seen default, so the first server-change event is compared against the
    // current name.
    if (const auto name = queryDefaultSourceName()) {
        m_defaultSourceName = *name;
        m_defaultSourceKnown = true;
    }
    return true;
}

void PulseAudioInputDevice::disconnectContext()
{
    stopStream();
    m_connection.disconnect();
    m_defaultSourceKnown = false;
}

std::optional<QByteArray> PulseAudioInputDevice::queryDefaultSourceName()
{
    const auto info = m_connection.serverInfo();
    if (!info)
        return std::nullopt;
    return info->defaultSource;
}

void PulseAudioInputDevice::stopStream()
{
    // Does nothing when no stream is open, so every path may call it.
    if (!m_stream)
        return;
    // The callbacks are detached before the unref, so the loop thread cannot run them for this
    // stream; a disconnect is sent only to a stream still in a good state.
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
    if (!m_connection.context())
        return;
    // Both capture-less lambdas become plain function pointers of one type through unary +. After
    // a removal, every answer is a change, and a failed query marks the default unknown. After a
    // server change, only a different name (or an unknown earlier one) is reported, and a failed
    // query leaves the state as it was.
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
    // This runs on the loop thread, where nothing can be waited for, so the answer comes later
    // through the callback.
    if (pa_operation* operation = pa_context_get_server_info(m_connection.context(), onInfo, this))
        pa_operation_unref(operation);
}

void PulseAudioCallbacks::onStreamState(pa_stream* stream, void* userdata)
{
    auto* self = static_cast<PulseAudioInputDevice*>(userdata);
    // Every state change wakes `start`, which waits on the stream state, before the checks below.
    pa_threaded_mainloop_signal(self->m_connection.loop(), 0);
    // Only the current stream that had become ready and has now left the good states counts as
    // lost; older streams, failures during start, and moves between good states are ignored.
    if (stream != self->m_stream || !self->m_streamReady || PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        return;
    // The source went away under us (or the server did): the owner starts again.
    self->m_streamReady = false;
    audioLog().notice(QStringLiteral("audio_input_lost"), { { QStringLiteral("reason"), self->m_connection.errorText() } });
    self->reportChange();
}

void PulseAudioCallbacks::onStreamRead(pa_stream* stream, size_t, void* userdata)
{
    auto* self = static_cast<PulseAudioInputDevice*>(userdata);
    if (stream != self->m_stream || self->m_channelCount <= 0)
        return;
    // Frames hold one float per channel: 2 channels make 8-byte frames, so 1000 bytes give 125
    // frames, and a trailing partial frame is not passed on.
    const size_t frameBytes = sizeof(float) * size_t(self->m_channelCount);
    const auto isCurrent = [stream, self] { return stream == self->m_stream; };
    const auto take = [self, frameBytes](const void* data, size_t bytes) {
        // A hole (no data) is dropped like the data it stands for.
        if (data && self->m_onFrames && bytes >= frameBytes)
            self->m_onFrames(static_cast<const float*>(data), qsizetype(bytes / frameBytes), self->m_channelCount);
    };
    PulseConnection::readFragments(stream, isCurrent, take);
}

void PulseAudioCallbacks::onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata)
{
    auto* self = static_cast<PulseAudioInputDevice*>(userdata);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A server change may bring a new default source; a source removal counts only when it carries
    // the watched source's index.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE)
        self->checkDefaultSource(false);
    else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE
             && index != UINT32_MAX && index == self->m_watchedSourceIndex)
        self->checkDefaultSource(true);
}
