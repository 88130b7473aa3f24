#pragma once

#include <QImage>
#include <QString>

class QWidget;

// Pictures of a view for the look tests.
namespace ViewSnapshot {

// `view` and its children drawn at a device pixel ratio of 2 over transparency, at its
// present size. Kept as <name>.png for a look by eye when PV_SNAPSHOT_DIR names a folder.
QImage take(QWidget& view, const QString& name);

} // namespace ViewSnapshot
