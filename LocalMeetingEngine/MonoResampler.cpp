#include "LocalMeetingEngine/MonoResampler.h"

#include "LocalMeetingEngine/MeetingEngineError.h"

#include <samplerate.h>

#include <cmath>

namespace {
// libsamplerate's limits on the ratio of the rates.
constexpr double minimumRatio = 1.0 / 256.0;
constexpr double maximumRatio = 256.0;
// Input handed to the converter per call, so its output room stays small.
constexpr qint64 inputStep = 16384;

[[noreturn]] void throwAudioFormat()
{
    throw MeetingEngineError(MeetingEngineError::Kind::audioFormat);
}
} // namespace

struct MonoResampler::State {
    SRC_STATE* converter = nullptr;
    std::vector<float> converted; // one call's output, so the caller's list grows only by what was made
    bool finished = false;

    ~State()
    {
        if (converter)
            src_delete(converter);
    }
};

MonoResampler::MonoResampler(double inputRate, double outputRate)
    : m_state(std::make_unique<State>())
{
    if (!std::isfinite(inputRate) || !std::isfinite(outputRate) || inputRate <= 0 || outputRate <= 0)
        throwAudioFormat();
    m_ratio = outputRate / inputRate;
    if (m_ratio < minimumRatio || m_ratio > maximumRatio)
        throwAudioFormat();
    if (inputRate != outputRate) {
        int error = 0;
        m_state->converter = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
        if (!m_state->converter)
            throwAudioFormat();
    }
}

MonoResampler::~MonoResampler() = default;

void MonoResampler::process(const float* samples, qint64 count, std::vector<float>& out)
{
    if (m_state->finished || count <= 0)
        return;
    if (!m_state->converter) {
        out.insert(out.end(), samples, samples + count);
        return;
    }
    for (qint64 offset = 0; offset < count; offset += inputStep)
        run(samples + offset, qMin(inputStep, count - offset), false, out);
}

void MonoResampler::finish(std::vector<float>& out)
{
    if (m_state->finished)
        return;
    if (m_state->converter)
        run(nullptr, 0, true, out);
    m_state->finished = true;
}

void MonoResampler::run(const float* samples, qint64 count, bool endOfInput, std::vector<float>& out)
{
    // The converter ignores an end of input that comes without an input pointer.
    static const float noInput = 0;
    std::vector<float>& converted = m_state->converted;
    converted.resize(size_t(std::ceil(double(inputStep) * m_ratio)) + 256);
    qint64 used = 0;
    for (;;) {
        SRC_DATA data {};
        data.data_in = samples ? samples + used : &noInput;
        data.input_frames = long(count - used);
        data.data_out = converted.data();
        data.output_frames = long(converted.size());
        data.end_of_input = endOfInput ? 1 : 0;
        data.src_ratio = m_ratio;
        if (src_process(m_state->converter, &data) != 0)
            throwAudioFormat();
        out.insert(out.end(), converted.begin(), converted.begin() + data.output_frames_gen);
        used += data.input_frames_used;
        if (used < count) {
            if (data.input_frames_used == 0 && data.output_frames_gen == 0)
                throwAudioFormat(); // a converter that makes no progress
            continue;
        }
        // At the end of input, done once the filter releases nothing more.
        if (!endOfInput || data.output_frames_gen == 0)
            return;
    }
}
