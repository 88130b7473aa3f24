#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <optional>

// Converts one channel of float samples at one rate into signed 16-bit little-endian
// PCM at another, piece by piece. The filter keeps its state from one piece to the
// next, so pieces join without clicks; the first output lags the input by the filter's
// delay. Samples beyond full scale saturate. Equal rates only change the sample format.
// Not thread-safe: one converter belongs to one thread at a time.
class StreamingResampler {
public:
    StreamingResampler(double inputRate, double outputRate);
    ~StreamingResampler();
    StreamingResampler(const StreamingResampler&) = delete;
    StreamingResampler& operator=(const StreamingResampler&) = delete;

    // False when the rates are out of range or the filter could not be made.
    bool isValid() const;
    double inputRate() const { return m_inputRate; }
    double outputRate() const { return m_outputRate; }

    // The PCM for `count` more samples; may be empty while the filter fills.
    // Nothing on a converter error.
    std::optional<QByteArray> convert(const float* samples, qsizetype count);

private:
    struct State;
    double m_inputRate;
    double m_outputRate;
    std::unique_ptr<State> m_state;
};
