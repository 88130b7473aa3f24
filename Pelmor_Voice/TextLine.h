#pragma once

#include "Platform/DesktopAppearance.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

// One line of text that never wraps: as wide as its text up to `maximumTextWidth`,
// cut with an ellipsis beyond. Optionally draws digits in equal-width cells so a
// counting number does not make its neighbours jump.
class TextLine final : public QWidget {
    Q_OBJECT

public:
    using ColorProvider = std::function<QColor(ColorScheme)>;

    TextLine(QString text, QFont font, ColorProvider color, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setMonospacedDigits(bool monospaced);
    void setMaximumTextWidth(int width);

    // The text as drawn at the current width (cut when it does not fit).
    QString displayedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal naturalWidth() const;
    qreal digitCell() const;

    QString m_text;
    QFont m_font;
    ColorProvider m_color;
    bool m_monospacedDigits = false;
    int m_maximumTextWidth = QWIDGETSIZE_MAX;
};
