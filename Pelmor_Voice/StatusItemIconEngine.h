#pragma once

#include "Pelmor_Voice/StatusItemInk.h"

#include <QIconEngine>
#include <QImage>
#include <QString>

// The status item's picture: the brand mark, with the state symbol beside it unless the
// symbol is "mic" or unknown, drawn in the given ink at any size. With a theme name the
// icon also answers that name, so a tray that takes icons by name (a StatusNotifierItem
// host) can load the installed symbolic icon and recolour it for its panel; the pixels
// drawn here serve every other tray.
class StatusItemIconEngine final : public QIconEngine {
public:
    StatusItemIconEngine(QString symbol, StatusItemInk ink, QString themeName = {});

    // The picture fitted and centred in `pixels`.
    static QImage render(const QString& symbol, const StatusItemInk& ink, QSize pixels);
    // Whether a state symbol is drawn beside the mark.
    static bool showsSymbol(const QString& symbol);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;
    QString iconName() override;

private:
    QString m_symbol;
    StatusItemInk m_ink;
    QString m_themeName;
};
