/*
 * Gives widgets their color scheme and reduce-motion setting. A single shared instance follows a
 * desktop appearance source and re-emits its changes. A widget can override either setting through
 * a dynamic property that covers its whole subtree. observe() connects a widget to the shared
 * changes, to overrides on it or an ancestor, and to language changes, so it refreshes on any of
 * them.
 */
#include "Pelmor_Voice/ViewEnvironment.h"

#include "Pelmor_Voice/UILanguageObserver.h"

#include <QCoreApplication>
#include <QPainter>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

const char* const kSchemeProperty = "pvColorScheme";
const char* const kReduceMotionProperty = "pvReduceMotion";

// The nearest widget, from `widget` up, that holds `property`.
QVariant inherited(const QWidget* widget, const char* property)
{
    // Walks up the parent chain; the first widget that holds the property wins, so an override on
    // a window reaches all its children.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(property);
        if (value.isValid())
            return value;
    }
    return {};
}

void repaintTree(QWidget* widget)
{
    // findChildren searches recursively, so every descendant repaints, not only direct children.
    widget->update();
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->update();
}

} // namespace

ViewEnvironment& ViewEnvironment::shared()
{
    // Created once and never destroyed; it is moved to the application's thread so it belongs to
    // the main thread's event loop even when first reached from another thread.
    static ViewEnvironment* const environment = [] {
        auto* created = new ViewEnvironment();
        if (QCoreApplication* app = QCoreApplication::instance(); app && created->thread() != app->thread())
            created->moveToThread(app->thread());
        return created;
    }();
    return *environment;
}

void ViewEnvironment::follow(DesktopAppearance* appearance)
{
    // The previous appearance is disconnected first, so changes come from one source only.
    disconnect(m_connection);
    m_appearance = appearance;
    if (appearance)
        m_connection = connect(appearance, &DesktopAppearance::changed, this, &ViewEnvironment::changed);
    // Emitted even when following nothing, so views fall back to the defaults at once.
    Q_EMIT changed();
}

ColorScheme ViewEnvironment::colorScheme() const
{
    // Without an appearance, the scheme is light and motion is not reduced.
    return m_appearance ? m_appearance->colorScheme() : ColorScheme::light;
}

bool ViewEnvironment::reduceMotion() const
{
    return m_appearance ? m_appearance->reduceMotion() : false;
}

ColorScheme ViewEnvironment::colorScheme(const QWidget* widget)
{
    const QVariant forced = inherited(widget, kSchemeProperty);
    // Any stored value other than the dark scheme's reads as light.
    if (forced.isValid())
        return forced.toInt() == int(ColorScheme::dark) ? ColorScheme::dark : ColorScheme::light;
    return shared().colorScheme();
}

bool ViewEnvironment::reduceMotion(const QWidget* widget)
{
    const QVariant forced = inherited(widget, kReduceMotionProperty);
    if (forced.isValid())
        return forced.toBool();
    return shared().reduceMotion();
}

void ViewEnvironment::forceColorScheme(QWidget* widget, std::optional<ColorScheme> scheme)
{
    // An empty optional removes the property, so the widget inherits again.
    widget->setProperty(kSchemeProperty, scheme ? QVariant(int(*scheme)) : QVariant());
    repaintTree(widget);
    // Only observers inside this widget's subtree react.
    Q_EMIT shared().changedWithin(widget);
}

void ViewEnvironment::forceReduceMotion(QWidget* widget, std::optional<bool> reduce)
{
    widget->setProperty(kReduceMotionProperty, reduce ? QVariant(*reduce) : QVariant());
    repaintTree(widget);
    Q_EMIT shared().changedWithin(widget);
}

qreal ViewEnvironment::pixelRatio(const QPainter& painter)
{
    const QTransform transform = painter.deviceTransform();
    // The square root of the transform's determinant is its uniform scale: a painter scaled by 2
    // has determinant 4, which gives 2.
    const qreal scale = std::sqrt(std::abs(transform.determinant()));
    const qreal deviceRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The ratio never goes below 1.
    return std::max({scale, deviceRatio, 1.0});
}

void ViewEnvironment::observe(QWidget* widget, std::function<void()> refresh)
{
    // The default refresh is a repaint.
    if (!refresh)
        refresh = [widget] { widget->update(); };
    // Each connection has the widget as its context, so it ends when the widget is destroyed.
    QObject::connect(&shared(), &ViewEnvironment::changed, widget, refresh);
    QObject::connect(&shared(), &ViewEnvironment::changedWithin, widget, [widget, refresh](QWidget* root) {
        if (root == widget || root->isAncestorOf(widget))
            refresh();
    });
    QObject::connect(&UILanguageObserver::shared(), &UILanguageObserver::revisionChanged, widget,
                     [refresh](int) { refresh(); });
}
