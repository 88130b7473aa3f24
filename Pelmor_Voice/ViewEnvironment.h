#pragma once

#include "Platform/DesktopAppearance.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QPainter;
class QWidget;

// What views read from their surroundings: the colour scheme and whether to reduce
// motion. The desktop's preferences apply unless a widget or one of its parents forces
// a value (the HUD panel's forced appearance, a snapshot rendered dark).
class ViewEnvironment final : public QObject {
    Q_OBJECT

public:
    // Created on first use, on the main thread.
    static ViewEnvironment& shared();

    // Follows the desktop's preferences from now on; null goes back to light with full motion.
    // The application passes its desktop appearance once at launch.
    void follow(DesktopAppearance* appearance);

    ColorScheme colorScheme() const;
    bool reduceMotion() const;

    // The values a widget draws with: the nearest forced value among the widget and its
    // parents, else the desktop's.
    static ColorScheme colorScheme(const QWidget* widget);
    static bool reduceMotion(const QWidget* widget);

    // Forces a value for a widget and everything inside it, or with nothing lets the
    // desktop's apply again, and repaints them.
    static void forceColorScheme(QWidget* widget, std::optional<ColorScheme> scheme);
    static void forceReduceMotion(QWidget* widget, std::optional<bool> reduce);

    // Device pixels per layout unit of whatever `painter` draws on (a screen, or a picture
    // rendered at a larger scale), for views that draw their own pixmaps.
    static qreal pixelRatio(const QPainter& painter);

    // Calls `refresh` whenever the appearance or the interface language changes, for as long
    // as `widget` lives. Without `refresh` the widget is repainted.
    static void observe(QWidget* widget, std::function<void()> refresh = {});

Q_SIGNALS:
    // The desktop's preferences changed: every view.
    void changed();
    // A value was forced on `root`: the views inside it.
    void changedWithin(QWidget* root);

private:
    ViewEnvironment() = default;

    QPointer<DesktopAppearance> m_appearance;
    QMetaObject::Connection m_connection;
};
