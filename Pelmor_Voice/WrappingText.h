#pragma once

#include "Platform/DesktopAppearance.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

class QTextLayout;

// A paragraph that wraps to the width it is given and grows in height to show all of
// it, with extra space between lines. Its ideal width is the text on one line.
class WrappingText final : public QWidget {
    Q_OBJECT

public:
    using ColorProvider = std::function<QColor(ColorScheme)>;

    WrappingText(QString text, QFont font, ColorProvider color, qreal lineSpacing, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // At most `lines` lines, the last one cut with an ellipsis when the text goes on;
    // 0 (the default) shows every line.
    void setMaximumLineCount(int lines);
    // Whether the text is cut at the current width.
    bool isTruncated() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Breaks the text into lines of `width`; answers the height they take.
    qreal layOut(QTextLayout& layout, qreal width, bool* truncated = nullptr) const;

    QString m_text;
    QFont m_font;
    ColorProvider m_color;
    qreal m_lineSpacing;
    int m_maximumLineCount = 0;
};
