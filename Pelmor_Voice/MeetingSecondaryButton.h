#pragma once

#include "Pelmor_Voice/BrandButton.h"

// A secondary action of a meeting card or the meeting settings: the title in the strong
// colour inside a hairline outline, with no fill. It keeps its look when disabled.
class MeetingSecondaryButton final : public BrandButton {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 8;
    static constexpr qreal horizontalPadding = 12;
    static constexpr qreal verticalPadding = 8;

    explicit MeetingSecondaryButton(const QString& title, QWidget* parent = nullptr);

    static qreal opacity(bool pressed) { return pressed ? 0.65 : 1.0; }
    qreal drawingOpacity() const { return opacity(isDown()); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
