#pragma once

#include "Pelmor_Voice/BrandButton.h"

// The compact filled capsule of the recording pill (its Stop): always 26 units tall with
// the title centred, whatever the font. It keeps its look when disabled.
class MeetingPillButton final : public BrandButton {
    Q_OBJECT

public:
    static constexpr qreal faceHeight = 26;
    static constexpr qreal cornerRadius = faceHeight / 2;
    static constexpr qreal horizontalPadding = 12;

    explicit MeetingPillButton(const QString& title, QWidget* parent = nullptr);

    static qreal opacity(bool pressed) { return pressed ? 0.75 : 1.0; }
    qreal drawingOpacity() const { return opacity(isDown()); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
