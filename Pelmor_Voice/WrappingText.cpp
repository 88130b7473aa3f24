/*
 * Draws a text that wraps to the widget's width, with an optional cap on the line count. Layouts
 * use `heightForWidth` to learn the wrapped height, and `layOut` is the one line breaker behind
 * both sizing and painting. When the cap cuts the text, the last shown line is drawn with an
 * ellipsis.
 */
#include "Pelmor_Voice/WrappingText.h"

#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

WrappingText::WrappingText(QString text, QFont font, ColorProvider color, qreal lineSpacing, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_font(std::move(font)), m_color(std::move(color)),
      m_lineSpacing(lineSpacing)
{
    setFont(m_font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // This makes layouts ask `heightForWidth`, which wraps at the offered width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WrappingText::setText(const QString& text)
{
    // Same text: no relayout or repaint.
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void WrappingText::setMaximumLineCount(int lines)
{
    // A negative count becomes 0, which means no cap.
    m_maximumLineCount = std::max(0, lines);
    updateGeometry();
    update();
}

bool WrappingText::isTruncated() const
{
    QTextLayout layout(m_text, m_font);
    bool truncated = false;
    layOut(layout, width(), &truncated);
    return truncated;
}

qreal WrappingText::layOut(QTextLayout& layout, qreal width, bool* truncated) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int count = 0;
    if (truncated)
        *truncated = false;
    while (true) {
        // At the cap, one more line is asked for; a valid one means text remains. Example: cap 2,
        // text wrapping to 3 lines, so after two lines the third is valid and the result is
        // truncated.
        if (m_maximumLineCount > 0 && count == m_maximumLineCount) {
            // The lines left out: the last shown one is drawn cut.
            if (truncated)
                *truncated = layout.createLine().isValid();
            break;
        }
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // At least 1, so a zero or negative width still lays the text out.
        line.setLineWidth(std::max<qreal>(1.0, width));
        // The spacing goes only between lines. Example: two lines of height 15 with spacing 4 give
        // y = 15 + 4 + 15 = 34.
        if (count > 0)
            y += m_lineSpacing;
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++count;
    }
    layout.endLayout();
    // Empty text still answers one font line, so the widget keeps its height.
    return count == 0 ? QFontMetricsF(m_font).height() : y;
}

QSize WrappingText::sizeHint() const
{
    const qreal width = QFontMetricsF(m_font).horizontalAdvance(m_text);
    return QSize(int(std::ceil(width)) + 1, int(std::ceil(QFontMetricsF(m_font).height())));
}

QSize WrappingText::minimumSizeHint() const
{
    // A width of 0 lets layouts squeeze the widget, but never below one line in height.
    return QSize(0, int(std::ceil(QFontMetricsF(m_font).height())));
}

int WrappingText::heightForWidth(int width) const
{
    QTextLayout layout(m_text, m_font);
    return int(std::ceil(layOut(layout, width)));
}

void WrappingText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The colour is asked for the current scheme on each paint.
    painter.setPen(m_color(ViewEnvironment::colorScheme(this)));
    QTextLayout layout(m_text, m_font);
    bool truncated = false;
    layOut(layout, width(), &truncated);
    if (!truncated) {
        layout.draw(&painter, QPointF(0, 0));
        return;
    }
    // Whole lines but the last shown, which takes the rest of the text cut to fit.
    const int shown = m_maximumLineCount;
    for (int i = 0; i < shown - 1; ++i)
        layout.lineAt(i).draw(&painter, QPointF(0, 0));
    const QTextLine last = layout.lineAt(shown - 1);
    const QFontMetricsF metrics(m_font);
    // Collapsing whitespace turns line breaks into spaces, so the rest can be elided onto a single
    // line.
    const QString rest = m_text.mid(last.textStart()).simplified();
    const QString cut = metrics.elidedText(rest, Qt::ElideRight, std::max<qreal>(1.0, width()));
    painter.setFont(m_font);
    // `drawText` places text by its baseline: the line's top plus its ascent.
    painter.drawText(QPointF(0, last.y() + last.ascent()), cut);
}
