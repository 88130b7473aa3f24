/*
 * A label widget that measures, elides and paints one line of text itself. naturalWidth feeds both
 * sizeHint and displayedText. With monospaced digits, the measurement and the painting both treat
 * each ASCII digit as a cell of digitCell's width, so the two agree.
 */
#include "Pelmor_Voice/TextLine.h"

#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

TextLine::TextLine(QString text, QFont font, ColorProvider color, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_font(std::move(font)), m_color(std::move(color))
{
    setFont(m_font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TextLine::setText(const QString& text)
{
    // An unchanged text skips the relayout and the repaint.
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void TextLine::setMonospacedDigits(bool monospaced)
{
    m_monospacedDigits = monospaced;
    // This setter and setMaximumTextWidth both change the size hint, so the layout is told before
    // the repaint.
    updateGeometry();
    update();
}

void TextLine::setMaximumTextWidth(int width)
{
    m_maximumTextWidth = width;
    updateGeometry();
    update();
}

qreal TextLine::digitCell() const
{
    const QFontMetricsF metrics(m_font, this);
    qreal cell = 0;
    // The cell is the widest advance among the digits 0 to 9: if '8' is widest at 7 units, every
    // digit takes 7.
    for (char16_t d = u'0'; d <= u'9'; ++d)
        cell = std::max(cell, metrics.horizontalAdvance(QChar(d)));
    return cell;
}

qreal TextLine::naturalWidth() const
{
    const QFontMetricsF metrics(m_font, this);
    if (!m_monospacedDigits)
        return metrics.horizontalAdvance(m_text);
    const qreal cell = digitCell();
    qreal width = 0;
    QString run;
    for (const QChar c : m_text) {
        // Only ASCII digits take a cell; any other digit stays in the measured run.
        if (c.isDigit() && c.unicode() < 128) {
            // Runs of other characters are measured whole, so kerning within a run counts.
            width += metrics.horizontalAdvance(run) + cell;
            run.clear();
        } else {
            run.append(c);
        }
    }
    return width + metrics.horizontalAdvance(run);
}

QSize TextLine::sizeHint() const
{
    const QFontMetricsF metrics(m_font, this);
    // The natural width is capped at the maximum text width, then rounded up.
    const int width = int(std::ceil(std::min<qreal>(naturalWidth(), m_maximumTextWidth)));
    return QSize(width, int(std::ceil(metrics.height())));
}

QString TextLine::displayedText() const
{
    // Half a unit of slack absorbs rounding between the fractional natural width and the integer
    // widget width.
    if (naturalWidth() <= width() + 0.5)
        return m_text;
    return QFontMetricsF(m_font, this).elidedText(m_text, Qt::ElideRight, width());
}

void TextLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_font);
    painter.setPen(m_color(ViewEnvironment::colorScheme(this)));
    const QFontMetricsF metrics(m_font, this);
    // Centres the font's line height vertically and places the baseline one ascent below its top.
    const qreal baseline = (height() - metrics.height()) / 2.0 + metrics.ascent();
    const QString shown = displayedText();
    // Cut text is drawn plainly, since its digits no longer match the cell layout.
    if (!m_monospacedDigits || shown != m_text) {
        painter.drawText(QPointF(0, baseline), shown);
        return;
    }
    // Digits each centred in a cell of the widest digit's advance.
    const qreal cell = digitCell();
    qreal x = 0;
    QString run;
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        painter.drawText(QPointF(x, baseline), run);
        x += metrics.horizontalAdvance(run);
        run.clear();
    };
    for (const QChar c : m_text) {
        if (c.isDigit() && c.unicode() < 128) {
            flush();
            const qreal advance = metrics.horizontalAdvance(c);
            // A narrower digit is centred in its cell: a 4-unit '1' in a 7-unit cell starts 1.5
            // units in.
            painter.drawText(QPointF(x + (cell - advance) / 2.0, baseline), QString(c));
            x += cell;
        } else {
            run.append(c);
        }
    }
    flush();
}
