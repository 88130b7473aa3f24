#pragma once

#include "Platform/DesktopAppearance.h"

#include <QColor>
#include <QWidget>

// A one-pixel line in a hairline colour of the current appearance: upright between a
// window's sidebar and its page, or across a card between its parts.
class Hairline final : public QWidget {
    Q_OBJECT

public:
    using Colour = QColor (*)(ColorScheme);

    // `colour` defaults to the windows' own hairline colour.
    explicit Hairline(Qt::Orientation orientation = Qt::Vertical, Colour colour = nullptr, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Colour m_colour;
};
