#pragma once

#include "Pelmor_Voice/BrandButton.h"

// A secondary action: its title inside a 2-unit outline, no fill and no shadow. The
// outline fades to half while pressed; it is not dimmed when disabled.
class GhostButton final : public BrandButton {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 11;

    explicit GhostButton(const QString& title, QWidget* parent = nullptr);

    // The opacity of the outline now.
    qreal borderOpacity() const { return isDown() ? 0.5 : 1.0; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
