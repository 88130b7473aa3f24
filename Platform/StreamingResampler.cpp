/*
 * Wraps libsamplerate in a streaming mono converter: the constructor checks the rates and builds a
 * sinc filter only when they differ, and convert runs each piece through that filter without ever
 * ending the input, then turns the floats into little-endian 16-bit bytes. State holds the filter
 * and reusable buffers, so a valid object is exactly one whose State exists.
 */
#include "Platform/StreamingResampler.h"

#include <QtEndian>

#include <samplerate.h>

#include <cmath>
#include <vector>

namespace {
// libsamplerate's own limits on the conversion ratio.
constexpr double kMinimumRatio = 1.0 / 256.0;
constexpr double kMaximumRatio = 256.0;
// Room for the frames a filter may release beyond the plain ratio.
constexpr qsizetype kExtraFrames = 32;
} // namespace

struct StreamingResampler::State {
    SRC_STATE* converter = nullptr; // absent when the rates are equal
    double ratio = 1;
    std::vector<float> converted;
    std::vector<short> samples;

    ~State()
    {
        if (converter)
            src_delete(converter);
    }
};

StreamingResampler::StreamingResampler(double inputRate, double outputRate)
    : m_inputRate(inputRate)
    , m_outputRate(outputRate)
{
    // Written as !(x > 0) so that NaN also fails; any early return leaves m_state null and the
    // object invalid.
    if (!(inputRate > 0) || !(outputRate > 0) || !std::isfinite(inputRate) || !std::isfinite(outputRate))
        return;
    const double ratio = outputRate / inputRate;
    // The ratio is output over input: 16000 from 48000 gives about 0.333, well inside the 1/256 to
    // 256 range.
    if (ratio < kMinimumRatio || ratio > kMaximumRatio)
        return;
    auto state = std::make_unique<State>();
    state->ratio = ratio;
    if (inputRate != outputRate) {
        int error = 0;
        state->converter = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
        if (!state->converter)
            return;
    }
    m_state = std::move(state);
}

StreamingResampler::~StreamingResampler() = default;

bool StreamingResampler::isValid() const
{
    return m_state != nullptr;
}

std::optional<QByteArray> StreamingResampler::convert(const float* samples, qsizetype count)
{
    if (!m_state || count < 0)
        return std::nullopt;
    State& state = *m_state;
    const float* output = samples;
    qsizetype outputCount = count;

    if (state.converter) {
        // For 480 input frames at ratio 1/3 this is 160 + 32 = 192 frames; the loop grows the
        // buffer by this much whenever fewer than 32 slots are left.
        const qsizetype capacity = qsizetype(double(count) * state.ratio) + kExtraFrames;
        state.converted.resize(size_t(capacity));
        qsizetype produced = 0;
        qsizetype used = 0;
        // The converter may stop early when its output is full; feed it the rest.
        while (used < count) {
            if (qsizetype(state.converted.size()) - produced < kExtraFrames)
                state.converted.resize(state.converted.size() + size_t(capacity));
            SRC_DATA data {};
            data.data_in = samples + used;
            data.input_frames = long(count - used);
            data.data_out = state.converted.data() + produced;
            data.output_frames = long(qsizetype(state.converted.size()) - produced);
            data.end_of_input = 0; // never the end: the filter keeps its state
            data.src_ratio = state.ratio;
            if (src_process(state.converter, &data) != 0)
                return std::nullopt;
            used += data.input_frames_used;
            produced += data.output_frames_gen;
            // A pass that neither takes input nor gives output would repeat forever, so the loop
            // stops there.
            if (data.input_frames_used == 0 && data.output_frames_gen == 0)
                break;
        }
        output = state.converted.data();
        outputCount = produced;
    }

    state.samples.resize(size_t(outputCount));
    // Scales by 32,768, rounds, and clips to the 16-bit range.
    src_float_to_short_array(output, state.samples.data(), int(outputCount));
    // Two bytes per sample: 192 samples become 384 bytes.
    QByteArray bytes(outputCount * 2, Qt::Uninitialized);
    qToLittleEndian<qint16>(state.samples.data(), outputCount, bytes.data());
    return bytes;
}
