#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A weight matrix W (out x in) in 16-bit floats, laid out for y = x W^T.
//
// The outputs are grouped in panels of `panelWidth`; a panel holds its outputs' weights
// input by input (in x panelWidth, outputs adjacent), so one pass over a panel gives 32
// outputs with every load a whole cache line. The last panel is padded with zeros. Both
// the encoder's tall products and the decoder's one-row products read this layout as it
// is: nothing is repacked or widened in memory after loading.
class HalfMatrix {
public:
    static constexpr int panelWidth = 32;

    HalfMatrix() = default;
    // Storage for out x in weights, left unwritten (the loader fills every panel).
    HalfMatrix(int out, int in);

    int out() const { return m_out; }
    int in() const { return m_in; }
    int panelCount() const { return (m_out + panelWidth - 1) / panelWidth; }
    bool empty() const { return m_out == 0; }
    std::size_t bytes() const { return std::size_t(panelCount()) * panelElements() * sizeof(std::uint16_t); }

    const std::uint16_t* panel(int p) const { return m_data.get() + std::size_t(p) * panelElements(); }
    std::uint16_t* panel(int p) { return m_data.get() + std::size_t(p) * panelElements(); }

    // Writes the rows of panel `p` from row-major source rows (as many as the panel holds:
    // panelWidth, fewer for the last), given as 16-bit floats; padding becomes zero.
    void setPanel(int p, const std::uint16_t* rows);
    // Row `r` of W widened to floats (`in` values).
    void row(int r, float* out) const;

    static HalfMatrix fromFloats(int out, int in, const float* rowMajor);

private:
    std::size_t panelElements() const { return std::size_t(m_in) * panelWidth; }

    struct AlignedFree {
        void operator()(std::uint16_t* p) const;
    };

    int m_out = 0;
    int m_in = 0;
    std::unique_ptr<std::uint16_t[], AlignedFree> m_data;
};

// y = x W^T + b with 16-bit weights and 32-bit activations.
struct HalfLinear {
    HalfMatrix weight;
    std::vector<float> bias; // out, or empty

    int in() const { return weight.in(); }
    int out() const { return weight.out(); }
};
