/*
 * Draws blurred drop shadows. paint fills the shape into an offscreen premultiplied image at the
 * device pixel ratio, with a margin around it, then hands that image to blurred. blurred copies
 * the pixels to floats and runs three box passes along rows and then along columns, which
 * approximates a Gaussian.
 */
#include "Pelmor_Voice/SoftShadow.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// Box sizes whose three passes approximate a Gaussian of `sigma`.
std::array<int, 3> boxSizes(qreal sigma)
{
    // Picks odd box widths just below and above the ideal width. With sigma 2 the ideal is √17 ≈
    // 4.12, so lower is 3 and upper is 5; m rounds 1.5 to 2, and the boxes are 3, 3, 5.
    const qreal ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const qreal m = std::round((12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0));
    std::array<int, 3> sizes{};
    for (int i = 0; i < 3; ++i)
        sizes[size_t(i)] = i < m ? lower : upper;
    return sizes;
}

// One running-sum box pass along rows (or columns, with the strides swapped) of premultiplied pixels.
void boxPass(const std::vector<std::array<float, 4>>& in, std::vector<std::array<float, 4>>& out, int lines,
             int length, int lineStride, int step, int half)
{
    const float scale = 1.0f / float(2 * half + 1);
    for (int line = 0; line < lines; ++line) {
        const int base = line * lineStride;
        std::array<float, 4> sum{};
        // Primes the window centred on index 0. Positions outside the line add nothing, so edges
        // fade toward transparent instead of repeating the border pixel.
        for (int k = -half; k <= half; ++k) {
            const int i = std::clamp(k, 0, length - 1);
            for (int c = 0; c < 4; ++c)
                sum[size_t(c)] += k < 0 || k >= length ? 0.0f : in[size_t(base + i * step)][size_t(c)];
        }
        for (int i = 0; i < length; ++i) {
            for (int c = 0; c < 4; ++c)
                out[size_t(base + i * step)][size_t(c)] = sum[size_t(c)] * scale;
            // Slides the window by one pixel, dropping the pixel that leaves and adding the one
            // that enters, so each pixel costs the same whatever the radius.
            const int leaving = i - half;
            const int entering = i + half + 1;
            for (int c = 0; c < 4; ++c) {
                if (leaving >= 0)
                    sum[size_t(c)] -= in[size_t(base + leaving * step)][size_t(c)];
                if (entering < length)
                    sum[size_t(c)] += in[size_t(base + entering * step)][size_t(c)];
            }
        }
    }
}

} // namespace

QImage SoftShadow::blurred(const QImage& image, qreal radius)
{
    QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (radius <= 0.0 || source.isNull())
        return source;
    const int width = source.width();
    const int height = source.height();
    std::vector<std::array<float, 4>> a(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = line[x];
            a[size_t(y * width + x)] = {float(qRed(p)), float(qGreen(p)), float(qBlue(p)), float(qAlpha(p))};
        }
    }
    std::vector<std::array<float, 4>> b(a.size());
    // The radius counts as two standard deviations. Each box runs rows from a into b and columns
    // from b back into a, so the blurred pixels always end in a.
    for (const int box : boxSizes(radius / 2.0)) {
        const int half = (box - 1) / 2;
        boxPass(a, b, height, width, width, 1, half); // rows
        boxPass(b, a, width, height, 1, width, half); // columns
    }
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const auto& p = a[size_t(y * width + x)];
            const auto channel = [](float v) { return std::clamp(int(std::lround(v)), 0, 255); };
            const int alpha = channel(p[3]);
            // Rounding can leave a colour channel above alpha, which a premultiplied pixel may not
            // have, so each channel is capped at alpha.
            line[x] = qRgba(std::min(channel(p[0]), alpha), std::min(channel(p[1]), alpha),
                            std::min(channel(p[2]), alpha), alpha);
        }
    }
    result.setDevicePixelRatio(image.devicePixelRatio());
    return result;
}

void SoftShadow::paint(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal radius,
                       const QPointF& offset, qreal devicePixelRatio)
{
    if (color.alpha() == 0)
        return;
    // 1.5 × radius is three standard deviations, and the margin keeps that spread inside the
    // image. For example, radius 8 gives a margin of 13.
    const qreal margin = std::ceil(radius * 1.5) + 1.0;
    const QRectF area = shape.boundingRect().adjusted(-margin, -margin, margin, margin);
    const qreal dpr = std::max<qreal>(1.0, devicePixelRatio);
    QImage silhouette(QSize(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr))),
                      QImage::Format_ARGB32_Premultiplied);
    silhouette.fill(Qt::transparent);
    {
        QPainter p(&silhouette);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.translate(-area.topLeft());
        p.fillPath(shape, color);
    }
    // The silhouette is in device pixels, so the radius is scaled to match. Tagging the result
    // with dpr makes drawImage place it at the area's logical size.
    QImage shadow = blurred(silhouette, radius * dpr);
    shadow.setDevicePixelRatio(dpr);
    painter.drawImage(area.topLeft() + offset, shadow);
}
