#pragma once

#include <QScrollArea>

// The scroll area a window's page or pane lies in: no frame, the page as wide as the area,
// scrolling up and down only when it must, and see-through, so the page lies on the
// window's own background.
class PageScrollArea final : public QScrollArea {
    Q_OBJECT

public:
    explicit PageScrollArea(QWidget* parent = nullptr);
};
