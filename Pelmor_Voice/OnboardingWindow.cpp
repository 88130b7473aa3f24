/*
 * Wraps the onboarding view in a top-level window that has only a title and a close button and is
 * sized exactly to the view. present centres the window on the primary screen's available area on
 * its first call only, then shows, raises and activates it each time. closeEvent accepts every
 * close and then tells the owner through the optional callback.
 */
#include "Pelmor_Voice/OnboardingWindow.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/OnboardingView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

OnboardingWindow::OnboardingWindow(OnboardingModel& model, UILanguageObserver& lang, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    // X11 has no portable see-through title bar: the title bar shows the name instead.
    setWindowTitle(appDisplayName());
    setWindowIcon(appIconImage());
    setObjectName(QStringLiteral("onboardingWindow"));
    m_view = new OnboardingView(model, lang);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // The fixed size keeps the window from being resized. The margin-free layout lets the view
    // fill it.
    setFixedSize(OnboardingView::viewWidth, OnboardingView::viewHeight);
}

void OnboardingWindow::present()
{
    // m_placed is set even when there is no primary screen, so the window is then never centred.
    // Later calls keep whatever position the window has.
    if (!m_placed) {
        m_placed = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    show();
    raise();
    activateWindow();
}

void OnboardingWindow::closeEvent(QCloseEvent* event)
{
    // A close is never refused. The owner's callback, if set, runs after the base handling.
    event->accept();
    QWidget::closeEvent(event);
    if (m_onClosed)
        m_onClosed();
}
