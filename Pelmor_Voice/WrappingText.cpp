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
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WrappingText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

qreal WrappingText::layOut(QTextLayout& layout, qreal width) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int count = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max<qreal>(1.0, width));
        if (count > 0)
            y += m_lineSpacing;
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++count;
    }
    layout.endLayout();
    return count == 0 ? QFontMetricsF(m_font).height() : y;
}

QSize WrappingText::sizeHint() const
{
    const qreal width = QFontMetricsF(m_font).horizontalAdvance(m_text);
    return QSize(int(std::ceil(width)) + 1, int(std::ceil(QFontMetricsF(m_font).height())));
}

QSize WrappingText::minimumSizeHint() const
{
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
    painter.setPen(m_color(ViewEnvironment::colorScheme(this)));
    QTextLayout layout(m_text, m_font);
    layOut(layout, width());
    layout.draw(&painter, QPointF(0, 0));
}
