#pragma once

#include <QWidget>

// The small window that says the desktop shows no system tray, so the program's icon and
// menu cannot appear, and what to turn on (a tray extension, or --verbose for the log).
// Deletes itself when closed.
class NoTrayNotice final : public QWidget {
    Q_OBJECT

public:
    explicit NoTrayNotice(QWidget* parent = nullptr);

    // Makes the notice and shows it in front, leaving the keyboard focus where it is.
    static NoTrayNotice* present();
};
