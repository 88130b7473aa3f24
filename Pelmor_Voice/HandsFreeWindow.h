#pragma once

#include "Pelmor_Voice/HandsFreePane.h"

#include <QWidget>

// The hands-free page in a window of its own, until the settings window hosts it: on
// the window colour, titled with the page's name. The application keeps one and shows it
// again when asked; closing hides it, which disarms the live test and stops the launcher
// check.
class HandsFreeWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize initialSize { 640, 720 };

    HandsFreeWindow(OnboardingModel* model, HandsFreeCursorBridge& bridge, HandsFreePane::Services services,
                    QWidget* parent = nullptr);

    HandsFreePane& pane() const { return *m_pane; }
    // Shows the window centred the first time, then raises and activates it.
    void present();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HandsFreePane* m_pane;
    bool m_placed = false;
};
