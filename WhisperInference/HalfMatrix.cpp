/*
 * Builds and fills the panel layout the header describes. The constructor reserves 64-byte-aligned
 * storage for every panel. setPanel transposes row-major 16-bit rows into one panel and zeroes its
 * padding. row reads one output back by striding through its panel, and fromFloats narrows a float
 * matrix panel by panel through setPanel.
 */
#include "WhisperInference/HalfMatrix.h"

#include "WhisperInference/HalfFloat.h"

#include <algorithm>
#include <new>

// The alignment must match the aligned array new in the constructor, because aligned new and plain
// delete[] do not pair.
void HalfMatrix::AlignedFree::operator()(std::uint16_t* p) const
{
    ::operator delete[](p, std::align_val_t(64));
}

HalfMatrix::HalfMatrix(int out, int in)
    : m_out(out)
    , m_in(in)
{
    // At least one element is reserved, so a matrix with out or in of zero still owns an aligned,
    // non-null block. For example, out 70 and in 10 give 3 panels of 320 elements each, 960 in
    // all.
    const std::size_t elements = std::max<std::size_t>(1, std::size_t(panelCount()) * panelElements());
    m_data.reset(static_cast<std::uint16_t*>(::operator new[](elements * sizeof(std::uint16_t), std::align_val_t(64))));
}

void HalfMatrix::setPanel(int p, const std::uint16_t* rows)
{
    std::uint16_t* target = panel(p);
    // This is the number of real outputs in the panel. With out 70, panel 2 holds 70 - 64 = 6, and
    // the other 26 slots of each input line are zeroed.
    const int count = std::min(panelWidth, m_out - p * panelWidth);
    // Input by input, so the panel is written straight through; the rows are read as 32
    // sequential streams whose cache lines serve 32 inputs each.
    for (int d = 0; d < m_in; ++d) {
        std::uint16_t* line = target + std::size_t(d) * panelWidth;
        for (int j = 0; j < count; ++j)
            line[j] = rows[std::size_t(j) * std::size_t(m_in) + std::size_t(d)];
        for (int j = count; j < panelWidth; ++j)
            line[j] = 0;
    }
}

void HalfMatrix::row(int r, float* out) const
{
    // Output r sits in panel r / 32 at column r % 32, and each next input is panelWidth elements
    // further on. For example, r 33 reads panel 1, column 1.
    const std::uint16_t* source = panel(r / panelWidth) + r % panelWidth;
    for (int d = 0; d < m_in; ++d)
        out[d] = HalfFloat::toFloat(source[std::size_t(d) * panelWidth]);
}

HalfMatrix HalfMatrix::fromFloats(int out, int in, const float* rowMajor)
{
    HalfMatrix m(out, in);
    // One panel's worth of row-major halves, reused for every panel. The last panel fills only
    // count x in of it, which is all setPanel reads.
    std::vector<std::uint16_t> rows(std::size_t(panelWidth) * std::size_t(in));
    for (int p = 0; p < m.panelCount(); ++p) {
        const int count = std::min(panelWidth, out - p * panelWidth);
        const float* source = rowMajor + std::size_t(p) * panelWidth * std::size_t(in);
        for (std::size_t i = 0; i < std::size_t(count) * std::size_t(in); ++i)
            rows[i] = HalfFloat::fromFloat(source[i]);
        m.setPanel(p, rows.data());
    }
    return m;
}
