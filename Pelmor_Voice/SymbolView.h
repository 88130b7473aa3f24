#pragma once

#include "Pelmor_Voice/SymbolImage.h"
#include "Platform/DesktopAppearance.h"

#include <QColor>
#include <QWidget>

#include <functional>

// One symbol (see SymbolImage) drawn in the colour its provider gives for the scheme.
class SymbolView final : public QWidget {
    Q_OBJECT

public:
    using ColorProvider = std::function<QColor(ColorScheme)>;

    SymbolView(QString name, qreal size, SymbolWeight weight, ColorProvider color, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qreal m_size;
    SymbolWeight m_weight;
    ColorProvider m_color;
};
