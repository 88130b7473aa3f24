#pragma once

#include <QRectF>
#include <QWidget>

// A key name shown as a small key cap: at least 44 x 28 units, widening for a long name
// (never cut), with a shadow 2 units below. `lit` inverts it to show a key held down or
// chosen. The label arrives already localised.
class Keycap final : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal minimumWidth = 44;
    static constexpr qreal minimumHeight = 28;
    static constexpr qreal shadowDrop = 2;
    static constexpr qreal cornerRadius = 7;

    Keycap(const QString& label, bool lit, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    bool isLit() const { return m_lit; }
    void setLabel(const QString& label);
    void setLit(bool lit);

    // The cap's face, in the widget's coordinates (the shadow lies 2 units below it).
    QRectF faceRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    bool m_lit;
};
