/*
 * Sets up a frameless scroll area whose page takes the area's full width, scrolls only vertically
 * and only when needed, and paints no background of its own.
 */
#include "Pelmor_Voice/PageScrollArea.h"

PageScrollArea::PageScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A transparent Window colour, together with no auto-fill on both the area and its viewport,
    // keeps the window's background visible behind the page.
    QPalette clear = palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    setPalette(clear);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}
