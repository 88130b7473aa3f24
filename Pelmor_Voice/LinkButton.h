#pragma once

#include "Platform/DesktopAppearance.h"

#include <QAbstractButton>
#include <QFont>

#include <functional>

// A text button drawn as a link: its title underlined in the given colour, no face, a
// pointing-hand cursor. Space and Return press it when it has the focus.
class LinkButton final : public QAbstractButton {
    Q_OBJECT

public:
    using ColorProvider = std::function<QColor(ColorScheme)>;

    LinkButton(const QString& title, QFont font, ColorProvider color, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorProvider m_color;
};
