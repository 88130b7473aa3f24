#pragma once

#include "Pelmor_Voice/SvgImage.h"
#include "Platform/DesktopAppearance.h"

#include <QWidget>

#include <functional>
#include <optional>

class TextLine;

// The maker's credit at the foot of the onboarding rail and the settings sidebar: "Built
// by" and the maker's wordmark (ink on light, butter on dark), or the maker's name as text
// when the picture cannot be had. Read out as one phrase by screen readers.
class ByLine final : public QWidget {
    Q_OBJECT

public:
    using ImageLoader = std::function<std::optional<SvgImage>(const QString& name)>;

    static constexpr qreal wordmarkWidth = 84;

    // `loader` finds the wordmark pictures; default `bundledSVGImage`.
    explicit ByLine(ImageLoader loader = {}, QWidget* parent = nullptr);

    static QString wordmarkName(ColorScheme scheme);
    // Whether the picture is drawn now (else the name as text).
    bool showsWordmark() const { return m_wordmark.has_value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void reload();
    QSizeF wordmarkSize() const;

    ImageLoader m_loader;
    std::optional<SvgImage> m_wordmark;
    std::optional<ColorScheme> m_loadedScheme;
};
