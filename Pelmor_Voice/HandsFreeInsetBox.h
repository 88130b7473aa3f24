#pragma once

#include "Platform/DesktopAppearance.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

// The hands-free page's inset box: a rounded rectangle in the inset fill, outlined on its
// inside edge (the hairline unless the outline provider says otherwise, or no outline).
class HandsFreeInsetBox final : public QWidget {
    Q_OBJECT

public:
    struct Outline {
        QColor color;
        qreal width = 1;
        bool operator==(const Outline&) const = default;
    };
    // Absent: no outline.
    using OutlineProvider = std::function<std::optional<Outline>(ColorScheme)>;

    // The hairline outline.
    static OutlineProvider hairline();

    HandsFreeInsetBox(qreal radius, OutlineProvider outline, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    OutlineProvider m_outline;
};
