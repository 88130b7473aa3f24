/*
 * Opens an audio file through AudioFileIO and limits FFmpeg to a list of plain containers with
 * every nested open refused. It then picks the best audio stream and opens its decoder on one
 * thread. read drives FFmpeg's send/receive loop: it asks the decoder for a frame, feeds it
 * demuxed packets of the chosen stream when it needs more, flushes it once the demuxer is done,
 * and appends each frame mixed to mono floats. State owns every FFmpeg handle and the flags that
 * carry this loop from one call to the next.
 */
#include "LocalMeetingEngine/AudioFileDecoder.h"

#include "LocalMeetingEngine/AudioFileIO.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFileError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstring>
#include <type_traits>

namespace {

// Plain audio containers. Demuxers that open other files or URLs (playlists, concat
// lists, image sequences) are not among them.
constexpr char acceptedContainers[] = "caf,wav,w64,aiff,flac,ogg,mp3,aac,mov,matroska,webm,au";
constexpr int maximumSampleRate = 768000;
constexpr int maximumChannels = 64;

// Refuses every nested open a demuxer might attempt.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    // Installed as io_open, so any attempt by a demuxer to open another resource fails with EPERM
    // instead of reaching the file system or network.
    return AVERROR(EPERM);
}

template<typename Sample>
float sampleAt(const uint8_t* const* data, bool planar, int channels, int channel, int index);

template<>
float sampleAt<uint8_t>(const uint8_t* const* data, bool planar, int channels, int channel, int index)
{
    // Unsigned 8-bit samples centre on 128: 0 maps to -1.0, 128 to 0.0 and 255 to about 0.992.
    const uint8_t value = planar ? data[channel][index] : data[0][index * channels + channel];
    return (float(value) - 128.0f) / 128.0f;
}

template<typename Sample>
float sampleAt(const uint8_t* const* data, bool planar, int channels, int channel, int index)
{
    Sample value;
    // Planar frames keep one buffer per channel; packed frames interleave the channels in data[0],
    // so sample i of channel c sits at element i * channels + c.
    const uint8_t* at = planar ? data[channel] + size_t(index) * sizeof(Sample)
                               : data[0] + (size_t(index) * size_t(channels) + size_t(channel)) * sizeof(Sample);
    std::memcpy(&value, at, sizeof value);
    // Floats pass through. Integers are divided by 2 to the power of their width minus one, so the
    // most negative value gives exactly -1.0 and the largest falls just short of 1.0.
    if constexpr (std::is_same_v<Sample, float>)
        return value;
    else if constexpr (std::is_same_v<Sample, double>)
        return float(value);
    else if constexpr (std::is_same_v<Sample, int16_t>)
        return float(value) / 32768.0f;
    else if constexpr (std::is_same_v<Sample, int32_t>)
        return float(double(value) / 2147483648.0);
    else
        return float(double(value) / 9223372036854775808.0);
}

// Appends the frame's samples mixed to one channel (the mean of the channels).
template<typename Sample>
void mixDown(const AVFrame& frame, bool planar, std::vector<float>& out)
{
    const int channels = frame.ch_layout.nb_channels;
    const size_t start = out.size();
    out.resize(start + size_t(frame.nb_samples));
    float* target = out.data() + start;
    if (channels == 1) {
        for (int i = 0; i < frame.nb_samples; ++i)
            target[i] = sampleAt<Sample>(frame.extended_data, planar, 1, 0, i);
        return;
    }
    // Example: two channels at 0.5 and -0.1 sum to 0.4, and scaling by 0.5 gives 0.2.
    const float scale = 1.0f / float(channels);
    for (int i = 0; i < frame.nb_samples; ++i) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel)
            sum += sampleAt<Sample>(frame.extended_data, planar, channels, channel, i);
        target[i] = sum * scale;
    }
}

bool appendMixed(const AVFrame& frame, std::vector<float>& out)
{
    const auto format = AVSampleFormat(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // Folding planar formats into their packed counterparts lets one case serve both layouts, with
    // the planar flag choosing the addressing. Any other format appends nothing and returns false,
    // which read treats as damage.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        mixDown<uint8_t>(frame, planar, out);
        return true;
    case AV_SAMPLE_FMT_S16:
        mixDown<int16_t>(frame, planar, out);
        return true;
    case AV_SAMPLE_FMT_S32:
        mixDown<int32_t>(frame, planar, out);
        return true;
    case AV_SAMPLE_FMT_S64:
        mixDown<int64_t>(frame, planar, out);
        return true;
    case AV_SAMPLE_FMT_FLT:
        mixDown<float>(frame, planar, out);
        return true;
    case AV_SAMPLE_FMT_DBL:
        mixDown<double>(frame, planar, out);
        return true;
    default:
        return false;
    }
}

[[noreturn]] void throwInvalidFile()
{
    throw MeetingEngineError(MeetingEngineError::Kind::invalidFile);
}

} // namespace

// Carries the decoder between read calls: the FFmpeg handles, the chosen stream, its fixed rate
// and channel count, and the flags that lead from demuxing through flushing to the end.
struct AudioFileDecoder::State {
    std::unique_ptr<AudioFileIO> io;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    int sampleRate = 0;
    int channelCount = 0;
    std::optional<double> announcedSeconds;
    // MPEG-4 states its exact length (the encoder's padding excluded); nothing is decoded past it.
    std::optional<qint64> exactFrames;
    // These three flags are set and never cleared; once ended is set, read returns false at once.
    bool demuxerEnded = false;
    bool decoderFlushed = false;
    bool ended = false;
    // Mono frames handed out so far; it decides whether damage is an error and where exactFrames
    // cuts the audio.
    qint64 decodedFrames = 0;

    ~State()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        // A context whose open failed has been freed by FFmpeg already and is null here.
        avformat_close_input(&format);
    }

    // A read failure of the file itself, as opposed to data FFmpeg cannot parse.
    void throwIfFileFailed() const
    {
        if (io->systemError() != 0)
            throw MeetingFileError(QStringLiteral("could not read %1: %2").arg(io->path(), qt_error_string(io->systemError())),
                                   io->systemError());
    }

    // Ends the audio at damaged data, unless nothing decoded before it.
    bool endAtDamage()
    {
        // A failing read of the file takes precedence, so it is reported as MeetingFileError
        // rather than as damage.
        throwIfFileFailed();
        ended = true;
        if (decodedFrames == 0)
            throwInvalidFile();
        return false;
    }
};

AudioFileDecoder::AudioFileDecoder(const QString& path)
    : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.io = std::make_unique<AudioFileIO>(path, AudioFileIO::Mode::read);

    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        throw std::bad_alloc();
    // The context reads through AudioFileIO, so FFmpeg is given no path, and nullptr stands as the
    // URL below.
    format->pb = state.io->context();
    format->format_whitelist = av_strdup(acceptedContainers);
    format->io_open = &refuseNestedOpen;
    if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) {
        state.throwIfFileFailed();
        throwInvalidFile();
    }
    // Stored only once the open succeeds; until then State's destructor has no format context to
    // close.
    state.format = format;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        state.throwIfFileFailed();
        throwInvalidFile();
    }

    const AVCodec* decoder = nullptr;
    // The decoder must exist as well, so a stream that FFmpeg recognises but cannot decode is
    // refused like a missing one.
    state.streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (state.streamIndex < 0 || !decoder)
        throwInvalidFile();
    const AVStream* stream = format->streams[state.streamIndex];
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->sample_rate < 1 || parameters->sample_rate > maximumSampleRate
        || parameters->ch_layout.nb_channels < 1 || parameters->ch_layout.nb_channels > maximumChannels)
        throwInvalidFile();

    state.codec = avcodec_alloc_context3(decoder);
    if (!state.codec)
        throw std::bad_alloc();
    if (avcodec_parameters_to_context(state.codec, parameters) < 0)
        throwInvalidFile();
    // One chunk after another: threads per file would cost more than they save.
    state.codec->thread_count = 1;
    if (avcodec_open2(state.codec, decoder, nullptr) < 0)
        throwInvalidFile();

    state.sampleRate = parameters->sample_rate;
    state.channelCount = parameters->ch_layout.nb_channels;
    // Example: a stream duration of 441000 in a time base of 1/44100 announces 10 seconds; the
    // container fallback counts in AV_TIME_BASE units, where 10000000 is also 10 seconds.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        state.announcedSeconds = double(stream->duration) * av_q2d(stream->time_base);
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        state.announcedSeconds = double(format->duration) / AV_TIME_BASE;

    // Matches the demuxer whose name begins "mov,". Its stream duration, rescaled to sample
    // frames, becomes the cut-off that read trims to.
    if (std::strncmp(format->iformat->name, "mov,", 4) == 0 && stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
        state.exactFrames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, state.sampleRate});

    state.packet = av_packet_alloc();
    state.frame = av_frame_alloc();
    if (!state.packet || !state.frame)
        throw std::bad_alloc();
}

AudioFileDecoder::~AudioFileDecoder() = default;

int AudioFileDecoder::sampleRate() const
{
    return m_state->sampleRate;
}

int AudioFileDecoder::channelCount() const
{
    return m_state->channelCount;
}

std::optional<double> AudioFileDecoder::announcedSeconds() const
{
    return m_state->announcedSeconds;
}

bool AudioFileDecoder::read(std::vector<float>& samples)
{
    State& state = *m_state;
    // Each pass either hands out samples, ends the audio, or moves one step: feeding a packet,
    // flushing the decoder or noting that the demuxer has ended.
    while (!state.ended) {
        const int received = avcodec_receive_frame(state.codec, state.frame);
        if (received == 0) {
            const int frameRate = state.frame->sample_rate > 0 ? state.frame->sample_rate : state.sampleRate;
            // A frame with no rate of its own is taken to have the stream's. One that states
            // another rate is refused with audioFormat, because all appended samples share one
            // rate.
            if (frameRate != state.sampleRate) {
                av_frame_unref(state.frame);
                throw MeetingEngineError(MeetingEngineError::Kind::audioFormat);
            }
            const size_t start = samples.size();
            const bool mixed = state.frame->ch_layout.nb_channels >= 1 && appendMixed(*state.frame, samples);
            av_frame_unref(state.frame);
            if (!mixed)
                return state.endAtDamage();
            // Example: with exactFrames 1000, 900 already decoded and 1024 new samples, the append
            // is trimmed to 100 and the audio ends there, dropping the encoder's padding.
            if (state.exactFrames && state.decodedFrames + qint64(samples.size() - start) >= *state.exactFrames) {
                samples.resize(start + size_t(*state.exactFrames - state.decodedFrames));
                state.ended = true;
            }
            const qint64 frames = qint64(samples.size() - start);
            state.decodedFrames += frames;
            if (frames > 0)
                return true;
            continue;
        }
        if (received == AVERROR_EOF) {
            state.ended = true;
            // Reaching the end with nothing decoded throws only for a read failure of the file;
            // otherwise the call just returns false.
            if (state.decodedFrames == 0)
                state.throwIfFileFailed();
            return false;
        }
        if (received != AVERROR(EAGAIN))
            return state.endAtDamage();

        // The decoder wants more data.
        if (state.demuxerEnded) {
            if (state.decoderFlushed) {
                state.ended = true;
                return false;
            }
            state.decoderFlushed = true;
            // A null packet puts the decoder into draining; the flag makes sure it is sent once,
            // and an EAGAIN after that ends the audio.
            avcodec_send_packet(state.codec, nullptr);
            continue;
        }
        const int demuxed = av_read_frame(state.format, state.packet);
        if (demuxed < 0) {
            state.throwIfFileFailed();
            // The end of the file, or data the demuxer cannot parse: what came before stands.
            state.demuxerEnded = true;
            continue;
        }
        // Packets of other streams, such as video or a second audio track, never reach the
        // decoder.
        if (state.packet->stream_index == state.streamIndex) {
            const int sent = avcodec_send_packet(state.codec, state.packet);
            // A damaged packet is dropped; the decoder resynchronises on the next one.
            if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
                av_packet_unref(state.packet);
                return state.endAtDamage();
            }
        }
        av_packet_unref(state.packet);
    }
    return false;
}

qint64 AudioFileDecoder::countRemainingFrames()
{
    qint64 frames = 0;
    std::vector<float> scratch;
    // scratch is cleared after each chunk, so memory stays at one chunk's worth while the count
    // grows.
    while (read(scratch)) {
        frames += qint64(scratch.size());
        scratch.clear();
    }
    return frames;
}
