/*
 * Plays short WAV cues through a threaded libpulse main loop. The player and every cue share one
 * Loop, which holds the context and the list of plays in progress. Cue::play() locks the loop,
 * stops that cue's previous play and starts a new playback stream. When the stream becomes ready,
 * its state callback writes all of the PCM and asks for a drain. The drain, a failure or
 * termination then finishes the play, which disconnects the stream and removes it from the list. A
 * failed connection is replaced the next time a cue plays or waitForServer() asks.
 */
#include "Platform/linux/PulseSoundPlayer.h"

#include "Platform/Log.h"

#include <QFile>
#include <QtEndian>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <list>
#include <thread>

namespace {

// Target buffer length, converted to bytes for each stream in start(). For example, 40 ms of 48000
// Hz stereo 16-bit audio is 1920 frames of 4 bytes, or 7680 bytes.
constexpr pa_usec_t kCueLatencyUsec = 40 * PA_USEC_PER_MSEC;

const Logger& soundLog()
{
    static const Logger logger(QStringLiteral("sound"));
    return logger;
}

} // namespace

// The server connection and every play in progress; shared by the player and its
// cues. Everything in it is touched with the main loop locked.
struct PulseSoundPlayer::Loop {
    // One stream in progress. loop lets the static callbacks reach finish(). pcm holds the samples
    // that are written once the stream is ready. drain is the pending drain request, held until it
    // completes or is cancelled.
    struct Play {
        Loop* loop = nullptr;
        quint64 id = 0;
        pa_stream* stream = nullptr;
        pa_operation* drain = nullptr;
        QByteArray pcm;
    };

    QByteArray server;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    std::list<std::unique_ptr<Play>> plays;
    // Ids start at 1 because 0 stands for "no play", both in Cue and as start()'s failure result.
    quint64 nextPlayId = 1;
    // Atomic because finishedPlays() reads it without taking the loop's lock.
    std::atomic<int> finished { 0 };

    explicit Loop(QByteArray serverAddress)
        : server(std::move(serverAddress))
    {
        // If no main loop is created or its thread fails to start, mainloop stays null, and the
        // destructor, Cue and waitForServer() then do nothing.
        mainloop = pa_threaded_mainloop_new();
        if (!mainloop)
            return;
        pa_threaded_mainloop_set_name(mainloop, "Cue sounds");
        if (pa_threaded_mainloop_start(mainloop) < 0) {
            pa_threaded_mainloop_free(mainloop);
            mainloop = nullptr;
            return;
        }
        // The loop thread is already running here, so the context is created with the lock held.
        pa_threaded_mainloop_lock(mainloop);
        connect();
        pa_threaded_mainloop_unlock(mainloop);
    }

    ~Loop()
    {
        if (!mainloop)
            return;
        pa_threaded_mainloop_lock(mainloop);
        // Each finish() removes the front play, so this loop ends. The streams are torn down
        // before the context they belong to.
        while (!plays.empty())
            finish(plays.front().get(), false);
        dropContext();
        pa_threaded_mainloop_unlock(mainloop);
        // Stopping waits for the loop thread, which cannot finish while this thread holds the
        // lock, so it comes after the unlock.
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
    }

    // Locked.
    void connect()
    {
        // When creating or connecting the context fails, context is left null, and the next
        // ready() tries again.
        context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "Pelmor Roduv cues");
        if (!context)
            return;
        pa_context_set_state_callback(context, &Loop::onContextState, this);
        // PA_CONTEXT_NOAUTOSPAWN keeps this connection from starting a server when none runs. An
        // empty address passes null, which means the default server.
        if (pa_context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr)
            < 0)
            dropContext();
    }

    // Locked.
    void dropContext()
    {
        if (!context)
            return;
        // The state callback is cleared first, so no late state change reaches a context this Loop
        // no longer holds.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // Locked. Whether plays can start now; starts a new connection after a failed one.
    bool ready()
    {
        // A ready context gives true, and one still connecting gives false. A failed or terminated
        // context is dropped and, like a missing one, replaced by a new connection attempt, also
        // giving false. So the first play after a failure is silent and starts the reconnect.
        if (context) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY)
                return true;
            if (PA_CONTEXT_IS_GOOD(state))
                return false; // still connecting
            dropContext();
        }
        connect();
        return false;
    }

    // Locked.
    quint64 start(const Wave& wave, float volume)
    {
        // 0 means no play started. The cue then keeps 0, so it has nothing to stop later.
        if (!ready())
            return 0;
        pa_sample_spec format {};
        format.format = PA_SAMPLE_S16LE;
        format.rate = uint32_t(wave.sampleRate);
        // decodeWave bounds these values (1 to 8 channels, 1000 to 192000 Hz), so the narrowing
        // casts keep them.
        format.channels = uint8_t(wave.channelCount);
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
        pa_stream* stream = pa_stream_new_with_proplist(context, "Cue", &format, nullptr, properties);
        pa_proplist_free(properties);
        if (!stream)
            return 0;
        auto play = std::make_unique<Play>();
        play->loop = this;
        play->id = nextPlayId++;
        play->stream = stream;
        play->pcm = wave.pcm;
        pa_cvolume channelVolumes;
        // Every channel gets the same software volume. cue() already clamped volume to 0..1.
        pa_cvolume_set(&channelVolumes, format.channels, pa_sw_volume_from_linear(double(volume)));
        pa_stream_set_state_callback(stream, &Loop::onStreamState, play.get());
        // A short buffer, so a cue sounds when it is played and not a second later.
        pa_buffer_attr buffer;
        // uint32_t(-1) leaves a field at the server's default. Only tlength is set, and
        // PA_STREAM_ADJUST_LATENCY asks the server to fit the whole latency to it.
        buffer.maxlength = uint32_t(-1);
        buffer.tlength = uint32_t(pa_usec_to_bytes(kCueLatencyUsec, &format));
        buffer.prebuf = uint32_t(-1);
        buffer.minreq = uint32_t(-1);
        buffer.fragsize = uint32_t(-1);
        if (pa_stream_connect_playback(stream, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, &channelVolumes, nullptr)
            < 0) {
            // The play is not yet in the list, so returning frees it. Its state callback points
            // into it and is cleared first.
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            return 0;
        }
        const quint64 id = play->id;
        plays.push_back(std::move(play));
        return id;
    }

    // Locked. Ends a play and forgets it.
    void finish(Play* play, bool playedToEnd)
    {
        // Called from the stream callbacks as well as from stop() and the destructor. It cancels a
        // pending drain, detaches and disconnects the stream, then erases the play. Erasing frees
        // the play, so no caller may touch it afterwards.
        if (play->drain) {
            pa_operation_cancel(play->drain);
            pa_operation_unref(play->drain);
            play->drain = nullptr;
        }
        if (play->stream) {
            pa_stream_set_state_callback(play->stream, nullptr, nullptr);
            pa_stream_disconnect(play->stream);
            pa_stream_unref(play->stream);
            play->stream = nullptr;
        }
        // Only a drain that reported success counts as played to the end.
        if (playedToEnd)
            finished.fetch_add(1, std::memory_order_acq_rel);
        plays.remove_if([play](const std::unique_ptr<Play>& candidate) { return candidate.get() == play; });
    }

    // Locked.
    void stop(quint64 id)
    {
        // An id that is not listed, because its play already finished or because it is 0, is
        // ignored.
        for (const auto& play : plays) {
            if (play->id == id) {
                finish(play.get(), false);
                return;
            }
        }
    }

    static void onContextState(pa_context* context, void* userData)
    {
        auto* loop = static_cast<Loop*>(userData);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_FAILED)
            soundLog().info(QStringLiteral("sound_server_unavailable"));
        // Every state change wakes any thread waiting on the main loop, so that thread sees the
        // new state.
        pa_threaded_mainloop_signal(loop->mainloop, 0);
    }

    static void onStreamState(pa_stream* stream, void* userData)
    {
        auto* play = static_cast<Play*>(userData);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            // The whole cue is written at once, whatever the 40 ms target. The drain then reports
            // when all of it has played.
            if (pa_stream_write(stream, play->pcm.constData(), size_t(play->pcm.size()), nullptr, 0, PA_SEEK_RELATIVE)
                < 0) {
                // finish() has freed the play, so nothing may follow it here.
                play->loop->finish(play, false);
                return;
            }
            play->drain = pa_stream_drain(stream, &Loop::onDrained, play);
            break;
        case PA_STREAM_FAILED:
        // finish() clears this callback before it disconnects, so a termination seen here did not
        // come from finish().
        case PA_STREAM_TERMINATED:
            play->loop->finish(play, false);
            break;
        default:
            break;
        }
    }

    static void onDrained(pa_stream*, int success, void* userData)
    {
        auto* play = static_cast<Play*>(userData);
        // The drain has completed, so it is released rather than cancelled, and finish() then
        // finds no drain to cancel.
        if (play->drain) {
            pa_operation_unref(play->drain);
            play->drain = nullptr;
        }
        play->loop->finish(play, success != 0);
    }
};

// A decoded cue holding a share of the player's Loop, which keeps the loop and its plays alive as
// long as any cue lives. Each play() replaces this cue's previous play, so one cue never sounds
// twice at once.
class PulseSoundPlayer::Cue final : public SoundCue {
public:
    Cue(std::shared_ptr<Loop> loop, Wave wave, float volume)
        : m_loop(std::move(loop))
        , m_wave(std::move(wave))
        , m_volume(volume)
    {
    }

    ~Cue() override = default; // a play in progress ends on its own

    void play() override
    {
        if (!m_loop->mainloop)
            return;
        pa_threaded_mainloop_lock(m_loop->mainloop);
        // A play that already ended is no longer listed, so stopping its stale id does nothing.
        if (m_current)
            m_loop->stop(m_current);
        m_current = m_loop->start(m_wave, m_volume);
        pa_threaded_mainloop_unlock(m_loop->mainloop);
    }

    void stop() override
    {
        if (!m_loop->mainloop)
            return;
        pa_threaded_mainloop_lock(m_loop->mainloop);
        if (m_current)
            m_loop->stop(m_current);
        m_current = 0;
        pa_threaded_mainloop_unlock(m_loop->mainloop);
    }

private:
    std::shared_ptr<Loop> m_loop;
    Wave m_wave;
    float m_volume;
    quint64 m_current = 0; // the id of this cue's latest play
};

// The server address is converted to UTF-8 once, the form in which connect() passes it to
// pa_context_connect.
PulseSoundPlayer::PulseSoundPlayer(QString serverAddress, QString soundsFolder)
    : m_soundsFolder(std::move(soundsFolder))
    , m_loop(std::make_shared<Loop>(serverAddress.toUtf8()))
{
}

// Destroying the player drops only its share of the Loop, so cues that are still held keep it
// running.
PulseSoundPlayer::~PulseSoundPlayer() = default;

std::shared_ptr<SoundCue> PulseSoundPlayer::cue(const QString& name, float volume)
{
    // Refusing '/' keeps the file directly inside the sounds folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return nullptr;
    QFile file(m_soundsFolder + QLatin1Char('/') + name + QStringLiteral(".wav"));
    // Cue files are a few kilobytes; anything large is not one of ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024)
        return nullptr;
    auto wave = decodeWave(file.readAll());
    if (!wave) {
        soundLog().error(QStringLiteral("cue_unreadable"), { { QStringLiteral("name"), name } });
        return nullptr;
    }
    // Volume is clamped to 0..1, so 1.5 plays at full volume and -1 plays silently.
    return std::make_shared<Cue>(m_loop, std::move(*wave), std::clamp(volume, 0.0f, 1.0f));
}

// Polls every 10 ms and releases the lock while sleeping, so the loop thread can advance the
// connection. It stops when the context is ready, has failed or is gone, or when the deadline
// passes. The first ready() call also starts a new connection if the last one failed.
bool PulseSoundPlayer::waitForServer(double seconds)
{
    if (!m_loop->mainloop)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    pa_threaded_mainloop_lock(m_loop->mainloop);
    bool ready = m_loop->ready();
    while (!ready && m_loop->context && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_loop->context))
           && std::chrono::steady_clock::now() < deadline) {
        pa_threaded_mainloop_unlock(m_loop->mainloop);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pa_threaded_mainloop_lock(m_loop->mainloop);
        ready = pa_context_get_state(m_loop->context) == PA_CONTEXT_READY;
    }
    pa_threaded_mainloop_unlock(m_loop->mainloop);
    return ready;
}

int PulseSoundPlayer::finishedPlays() const
{
    // The count never decreases, so a caller compares two readings to see plays that ended between
    // them.
    return m_loop->finished.load(std::memory_order_acquire);
}

// Walks the RIFF chunks that follow the 12-byte header. The fmt chunk must come before data, and
// the first data chunk ends the walk. Only format tag 1 (PCM) is accepted, with 16 bits, 1 to 8
// channels and 1000 to 192000 Hz.
std::optional<PulseSoundPlayer::Wave> PulseSoundPlayer::decodeWave(const QByteArray& file)
{
    const auto* bytes = reinterpret_cast<const uchar*>(file.constData());
    const qsizetype size = file.size();
    if (size < 12 || file.left(4) != "RIFF" || file.mid(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<Wave> wave;
    bool haveFormat = false;
    Wave found;
    qsizetype offset = 12;
    while (offset + 8 <= size) {
        const QByteArray id = file.mid(offset, 4);
        // Each chunk header is a 4-byte id followed by a 4-byte little-endian length.
        const quint32 length = qFromLittleEndian<quint32>(bytes + offset + 4);
        const qsizetype body = offset + 8;
        // A chunk that claims more bytes than remain rejects the file. Comparing against size -
        // body avoids overflowing offset + length.
        if (qsizetype(length) > size - body)
            return std::nullopt;
        if (id == "fmt ") {
            if (length < 16)
                return std::nullopt;
            const quint16 format = qFromLittleEndian<quint16>(bytes + body);
            const quint16 channels = qFromLittleEndian<quint16>(bytes + body + 2);
            const quint32 rate = qFromLittleEndian<quint32>(bytes + body + 4);
            // Bits per sample sit at byte 14 of the fmt body, after the byte rate and the block
            // alignment.
            const quint16 bits = qFromLittleEndian<quint16>(bytes + body + 14);
            if (format != 1 || bits != 16 || channels == 0 || channels > 8 || rate < 1000 || rate > 192000)
                return std::nullopt;
            found.channelCount = channels;
            found.sampleRate = int(rate);
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                return std::nullopt;
            const qsizetype frameBytes = qsizetype(found.channelCount) * 2;
            // A trailing partial frame is cut. With 2 channels a frame is 4 bytes, so a 1003-byte
            // data chunk keeps 1000 bytes.
            found.pcm = file.mid(body, qsizetype(length) - qsizetype(length) % frameBytes);
            // A data chunk shorter than one frame leaves no samples and rejects the file.
            if (found.pcm.isEmpty())
                return std::nullopt;
            wave = found;
            break;
        }
        // Chunks are padded to an even length, so an odd length skips one more byte. For example,
        // length 7 at offset 12 puts the next chunk at 12 + 8 + 7 + 1 = 28.
        offset = body + qsizetype(length) + (length & 1);
    }
    // Without a data chunk, wave is still empty here, so the result is absent.
    return wave;
}
