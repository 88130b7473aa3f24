#pragma once

#include <QAbstractButton>

// A HUD button: a capsule 22 units high with its title in "Figtree-Medium" 12. The
// primary one is filled with the foreground colour; the secondary one is a light wash.
class HUDButton final : public QAbstractButton {
    Q_OBJECT

public:
    HUDButton(const QString& title, bool primary, QWidget* parent = nullptr);

    bool isPrimary() const { return m_primary; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_primary;
};
