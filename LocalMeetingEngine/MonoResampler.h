#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

// Converts one channel of float samples from one rate to another, piece by piece, with
// the filter's state carried across pieces; `finish` releases the samples the filter still
// holds. Equal rates pass the samples through unchanged.
class MonoResampler {
public:
    // Throws MeetingEngineError(audioFormat) when no converter can be made for the rates.
    MonoResampler(double inputRate, double outputRate);
    ~MonoResampler();
    MonoResampler(const MonoResampler&) = delete;
    MonoResampler& operator=(const MonoResampler&) = delete;

    // Appends the converted samples to `out`. Throws MeetingEngineError(audioFormat) when
    // the conversion fails.
    void process(const float* samples, qint64 count, std::vector<float>& out);
    // Appends the rest; the converter takes no input afterwards.
    void finish(std::vector<float>& out);

private:
    void run(const float* samples, qint64 count, bool endOfInput, std::vector<float>& out);

    struct State;
    std::unique_ptr<State> m_state;
    double m_ratio = 1;
};
