#pragma once

#include "Pelmor_Voice/BrandButton.h"

// The main action of a meeting card or the meeting settings: a filled rounded face in the
// strong colour with the title in the contrasting one. The only meeting style that dims
// when disabled, and then whether pressed or not.
class MeetingPrimaryButton final : public BrandButton {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 8;
    static constexpr qreal horizontalPadding = 14;
    static constexpr qreal verticalPadding = 9;

    explicit MeetingPrimaryButton(const QString& title, QWidget* parent = nullptr);

    // The opacity of the whole control.
    static qreal opacity(bool enabled, bool pressed) { return !enabled ? 0.45 : pressed ? 0.75 : 1.0; }
    qreal drawingOpacity() const { return opacity(isEnabled(), isDown()); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
