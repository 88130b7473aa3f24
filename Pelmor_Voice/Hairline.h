#pragma once

#include <QWidget>

// The one-pixel upright line between a window's sidebar and its page, in the hairline
// colour of the current appearance.
class Hairline final : public QWidget {
    Q_OBJECT

public:
    explicit Hairline(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
