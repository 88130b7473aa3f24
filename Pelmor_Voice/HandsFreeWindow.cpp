/*
 * Wraps the hands-free pane in a top-level window: the constructor titles and sizes it and keeps
 * the title in step with the interface language, present shows it, and paintEvent fills it with
 * the window colour.
 */
#include "Pelmor_Voice/HandsFreeWindow.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {

QString handsFreeWindowTitle()
{
    // The page's localised name, a spaced dash, then the application's name.
    return localized(QStringLiteral("handsfree.title")) + QStringLiteral(" — ") + appDisplayName();
}

} // namespace

HandsFreeWindow::HandsFreeWindow(OnboardingModel* model, HandsFreeCursorBridge& bridge,
                                 HandsFreePane::Services services, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("handsFreeWindow"));
    setWindowTitle(handsFreeWindowTitle());
    setWindowIcon(appIconImage());
    m_pane = new HandsFreePane(model, bridge, std::move(services));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pane);
    setMinimumSize(420, 360);
    resize(initialSize);
    ViewEnvironment::observe(this);
    connect(&UILanguageObserver::shared(), &UILanguageObserver::uiLanguageDidChange, this,
            [this] { setWindowTitle(handsFreeWindowTitle()); });
}

void HandsFreeWindow::present()
{
    // Only the first call centres; later calls leave the window where it is. The mark is set even
    // without a primary screen, so centring is never tried again.
    if (!m_placed) {
        m_placed = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), size());
            // The widget's own size, frame excluded, is centred on the screen's available area.
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    show();
    raise();
    activateWindow();
}

void HandsFreeWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), OnboardingColors::windowBackground(ViewEnvironment::colorScheme(this)));
}
