/*
 * Two helpers that turn a layout, or a width-capped widget, into a margin-free block for a page.
 */
#include "Pelmor_Voice/PaneLayout.h"

#include <QHBoxLayout>
#include <QWidget>

namespace PaneLayout {

QWidget* holding(QLayout* layout)
{
    auto* widget = new QWidget;
    // The margins are zeroed before the widget takes the layout over as its own.
    layout->setContentsMargins(0, 0, 0, 0);
    widget->setLayout(layout);
    return widget;
}

QHBoxLayout* leadingRow(QWidget* widget, int maximum)
{
    widget->setMaximumWidth(maximum);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(widget, 1);
    // Once the widget (stretch 1) reaches its maximum width, the rest of the row goes to this
    // trailing spacer, keeping the widget at the leading edge. For example, in a 700-wide row with
    // a maximum of 500, the spacer gets 200.
    row->addStretch(0);
    return row;
}

} // namespace PaneLayout
