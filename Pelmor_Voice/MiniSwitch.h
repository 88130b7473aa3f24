#pragma once

#include <QAbstractButton>

// A small on/off switch without a label; its accessible name says what it switches.
// A click does not flip it: it reports `clicked` and the owner sets the state it
// should show (the model decides, the switch follows).
class MiniSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit MiniSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(26, 15); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}
};
