/*
 * Writes audio files through FFmpeg muxers onto a newly created AudioFileIO. createCaf sets up a
 * CAF file that takes raw interleaved PCM packets, and createAac an MPEG-4 file fed through an AAC
 * encoder. Each factory builds a State, opens the muxer, describes the stream and writes the
 * header before the writer exists. writePcm or writeSamples then add audio, checking the file's
 * error after every muxer call. finish flushes the encoder, writes the trailer, and syncs and
 * closes the file; the destructor calls it if that has not happened.
 */
#include "LocalMeetingEngine/AudioFileWriter.h"

#include "LocalMeetingEngine/AudioFileIO.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFileError.h"

#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <climits>
#include <cstring>

namespace {

[[noreturn]] void throwAudioFormat()
{
    throw MeetingEngineError(MeetingEngineError::Kind::audioFormat);
}

AVCodecID pcmCodec(MeetingPcmFormat::SampleType type)
{
    // The codec matching the host's byte order lets writePcm copy samples from memory unchanged.
    constexpr bool little = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    switch (type) {
    case MeetingPcmFormat::SampleType::float32:
        return little ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_F32BE;
    case MeetingPcmFormat::SampleType::int16:
        return little ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_S16BE;
    case MeetingPcmFormat::SampleType::int32:
        return little ? AV_CODEC_ID_PCM_S32LE : AV_CODEC_ID_PCM_S32BE;
    }
    return AV_CODEC_ID_NONE;
}

} // namespace

struct AudioFileWriter::State {
    std::unique_ptr<AudioFileIO> io;
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* encoder = nullptr; // AAC only
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;          // AAC only
    int frameBytes = 0;                // PCM only
    qint64 writtenFrames = 0;
    bool headerWritten = false;
    bool finished = false;

    // avformat_free_context leaves pb alone; that AVIO context belongs to io, which is destroyed
    // after this body runs.
    ~State()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        avformat_free_context(format);
    }

    void open(const QString& path, const char* container)
    {
        // The file is created first, so an existing path fails before any muxer is set up.
        io = std::make_unique<AudioFileIO>(path, AudioFileIO::Mode::createNew);
        if (avformat_alloc_output_context2(&format, nullptr, container, nullptr) < 0 || !format)
            throwAudioFormat();
        format->pb = io->context();
        // CUSTOM_IO marks pb as the caller's, and BITEXACT leaves volatile data such as version
        // tags out of the output.
        format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
        stream = avformat_new_stream(format, nullptr);
        packet = av_packet_alloc();
        if (!stream || !packet)
            throw std::bad_alloc();
    }

    void writeHeader(const char* containerFlags = nullptr)
    {
        AVDictionary* options = nullptr;
        // Flags reach the muxer as its movflags option; "empty_moov" is the only value createAac
        // passes.
        if (containerFlags)
            av_dict_set(&options, "movflags", containerFlags, 0);
        const int written = avformat_write_header(format, &options);
        av_dict_free(&options);
        if (written < 0) {
            throwIfFileFailed();
            throwAudioFormat();
        }
        headerWritten = true;
        // Flushing puts the header on disk at once, and the check after it catches a write that
        // failed.
        avio_flush(format->pb);
        throwIfFileFailed();
    }

    void throwIfFileFailed() const
    {
        if (io->systemError() != 0)
            throw MeetingFileError(QStringLiteral("could not write %1: %2").arg(io->path(), qt_error_string(io->systemError())),
                                   io->systemError());
        // An AVIO error without a system error behind it is reported with FFmpeg's text for it.
        if (format && format->pb && format->pb->error < 0)
            throw MeetingFileError(QStringLiteral("could not write %1: %2").arg(io->path(), AudioFileIO::describe(format->pb->error)));
    }
};

AudioFileWriter::AudioFileWriter(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::createCaf(const QString& path, const MeetingPcmFormat& format)
{
    if (!format.isWritable())
        throwAudioFormat();
    auto state = std::make_unique<State>();
    state->open(path, "caf");
    AVCodecParameters* parameters = state->stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = pcmCodec(format.sampleType);
    parameters->sample_rate = int(format.sampleRate);
    av_channel_layout_default(&parameters->ch_layout, format.channelCount);
    // Example: int16 stereo gives 16 bits per sample and 4-byte frames, which are also the block
    // alignment.
    parameters->bits_per_coded_sample = format.bytesPerSample() * 8;
    state->frameBytes = format.bytesPerSample() * format.channelCount;
    parameters->block_align = state->frameBytes;
    // A time base of one over the rate makes packet times count sample frames.
    state->stream->time_base = AVRational{1, int(format.sampleRate)};
    state->writeHeader();
    return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(std::move(state)));
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::createAac(const QString& path, int sampleRate, int bitRate,
                                                            bool noSamples)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec || sampleRate < 1)
        throwAudioFormat();
    auto state = std::make_unique<State>();
    state->open(path, "ipod"); // MPEG-4 audio, as ".m4a" files are
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    if (!encoder)
        throw std::bad_alloc();
    state->encoder = encoder;
    // Planar float mono means a frame holds one plane, which writeSamples fills with a single
    // copy.
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = sampleRate;
    av_channel_layout_default(&encoder->ch_layout, 1);
    encoder->bit_rate = bitRate;
    encoder->time_base = AVRational{1, sampleRate};
    encoder->thread_count = 1;
    // Muxers that need codec headers in the stream description get them from the encoder as
    // extradata.
    if (state->format->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A frame size is required, because writeSamples cuts the input into frames no longer than it.
    if (avcodec_open2(encoder, codec, nullptr) < 0 || encoder->frame_size < 1)
        throwAudioFormat();
    if (avcodec_parameters_from_context(state->stream->codecpar, encoder) < 0)
        throwAudioFormat();
    state->stream->time_base = encoder->time_base;
    state->frame = av_frame_alloc();
    if (!state->frame)
        throw std::bad_alloc();
    state->writeHeader(noSamples ? "empty_moov" : nullptr);
    return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(std::move(state)));
}

AudioFileWriter::~AudioFileWriter()
{
    // Only a writer whose header was written is completed, and exceptions are caught because the
    // destructor must not throw.
    if (!m_state->finished && m_state->headerWritten) {
        try {
            finish();
        } catch (...) {
            // Already failing; the file stays as far as it got.
        }
    }
}

const QString& AudioFileWriter::path() const
{
    return m_state->io->path();
}

void AudioFileWriter::throwIfWriteFailed() const
{
    m_state->throwIfFileFailed();
}

void AudioFileWriter::writePcm(const char* interleaved, qint64 frames)
{
    State& state = *m_state;
    Q_ASSERT(!state.encoder && !state.finished);
    if (frames <= 0)
        return;
    const qint64 bytes = frames * state.frameBytes;
    // The packet size is an int. Example: float stereo frames take 8 bytes, which allows at most
    // 268435455 frames per call.
    if (bytes > INT_MAX)
        throwAudioFormat();
    if (av_new_packet(state.packet, int(bytes)) < 0)
        throw std::bad_alloc();
    std::memcpy(state.packet->data, interleaved, size_t(bytes));
    state.packet->stream_index = state.stream->index;
    // The muxer may replace the stream's time base while writing the header, so frame counts are
    // rescaled into it.
    state.packet->pts = state.packet->dts = av_rescale_q(state.writtenFrames, AVRational{1, state.stream->codecpar->sample_rate},
                                                         state.stream->time_base);
    state.packet->duration = av_rescale_q(frames, AVRational{1, state.stream->codecpar->sample_rate}, state.stream->time_base);
    const int written = av_write_frame(state.format, state.packet);
    av_packet_unref(state.packet);
    // Handed to the system now, so the frames survive the process.
    avio_flush(state.format->pb);
    throwIfWriteFailed();
    if (written < 0)
        throw MeetingFileError(QStringLiteral("could not write %1: %2").arg(path(), AudioFileIO::describe(written)));
    // Counted only after every check has passed, so a throwing call leaves the next packet's time
    // where it was.
    state.writtenFrames += frames;
}

void AudioFileWriter::writeSamples(const float* samples, qint64 count)
{
    State& state = *m_state;
    Q_ASSERT(state.encoder && !state.finished);
    const int frameSize = state.encoder->frame_size;
    // Example: a frame size of 1024 and 2500 samples give frames of 1024, 1024 and 452.
    for (qint64 offset = 0; offset < count; offset += frameSize) {
        const int n = int(qMin<qint64>(frameSize, count - offset));
        AVFrame* frame = state.frame;
        frame->nb_samples = n;
        frame->format = state.encoder->sample_fmt;
        frame->sample_rate = state.encoder->sample_rate;
        // A fresh buffer is allocated for each frame, because the previous one was released by
        // av_frame_unref.
        if (av_channel_layout_copy(&frame->ch_layout, &state.encoder->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
            throw std::bad_alloc();
        std::memcpy(frame->data[0], samples + offset, size_t(n) * sizeof(float));
        // A pts counted in samples matches the encoder's time base of one over the rate.
        frame->pts = state.writtenFrames;
        const int sent = avcodec_send_frame(state.encoder, frame);
        av_frame_unref(frame);
        if (sent < 0)
            throwAudioFormat();
        state.writtenFrames += n;
        encode(false);
    }
}

void AudioFileWriter::encode(bool flush)
{
    State& state = *m_state;
    // Flushing sends a null frame once; receive_packet then drains what is left and ends with
    // AVERROR_EOF.
    if (flush && avcodec_send_frame(state.encoder, nullptr) < 0)
        throwAudioFormat();
    for (;;) {
        const int received = avcodec_receive_packet(state.encoder, state.packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        if (received < 0)
            throwAudioFormat();
        // Packets carry encoder time, and the stream's time base may differ after the header.
        av_packet_rescale_ts(state.packet, state.encoder->time_base, state.stream->time_base);
        state.packet->stream_index = state.stream->index;
        const int written = av_interleaved_write_frame(state.format, state.packet);
        av_packet_unref(state.packet);
        throwIfWriteFailed();
        if (written < 0)
            throw MeetingFileError(QStringLiteral("could not write %1: %2").arg(path(), AudioFileIO::describe(written)));
    }
}

void AudioFileWriter::finish()
{
    State& state = *m_state;
    if (state.finished)
        return;
    // Marked before the work starts, so a throw below does not lead the destructor to try again.
    state.finished = true;
    if (state.encoder)
        encode(true);
    const int trailer = av_write_trailer(state.format);
    throwIfWriteFailed();
    if (trailer < 0)
        throw MeetingFileError(QStringLiteral("could not complete %1: %2").arg(path(), AudioFileIO::describe(trailer)));
    state.io->syncAndClose();
}
