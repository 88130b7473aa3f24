#pragma once

#include <QProgressBar>

class QTimer;

// The on-device model's download progress: a thin green bar over a faint track. A fraction
// above 0 fills that part (all of it from 1 on); 0 or less, and a value that is not a
// number, make it busy, a segment sweeping the track, since the size is not known yet.
class LocalModelProgressBar final : public QProgressBar {
    Q_OBJECT

public:
    // The bar's value steps: a fraction is shown to a thousandth.
    static constexpr int steps = 1000;
    static constexpr int barHeight = 6;

    explicit LocalModelProgressBar(QWidget* parent = nullptr);

    // The model's `localModelProgress`.
    void setFraction(double fraction);
    bool isBusy() const { return maximum() == 0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateSweep();

    QTimer* m_sweep;
    // Starts partway so that a still picture of a busy bar shows its segment.
    int m_phase = 20;
};
