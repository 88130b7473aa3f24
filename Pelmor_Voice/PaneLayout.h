#pragma once

class QHBoxLayout;
class QLayout;
class QWidget;

// Small layout pieces the onboarding pages and the settings panes build their blocks from.
namespace PaneLayout {

// A plain widget holding `layout`, which loses its margins so the block lines up with the
// texts around it.
QWidget* holding(QLayout* layout);

// `widget` as wide as the page allows up to `maximum`, at the leading edge. In a row, so the
// texts inside that wrap are measured at the width they get.
QHBoxLayout* leadingRow(QWidget* widget, int maximum);

} // namespace PaneLayout
