/*
 * Swallows every key, shortcut and shortcut-override event in the application while the model
 * captures and for half a second after. The end of a capture is stamped from the model's capturing
 * signal with the clock's uptime; once the model is destroyed, no event is held.
 */
#include "Pelmor_Voice/CaptureKeyGuard.h"

#include "Pelmor_Voice/OnboardingModel.h"
#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QEvent>

CaptureKeyGuard::CaptureKeyGuard(OnboardingModel& model, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_model(&model)
    , m_clock(clock)
{
    connect(&model, &OnboardingModel::capturingChanged, this, [this] {
        if (m_model && !m_model->capturing())
            m_endedAt = m_clock.uptime();
    });
    QCoreApplication::instance()->installEventFilter(this);
}

CaptureKeyGuard::~CaptureKeyGuard()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool CaptureKeyGuard::holdsKeys() const
{
    if (!m_model)
        return false;
    if (m_model->capturing())
        return true;
    // A capture ended at uptime 10.0 holds keys at 10.4; from 10.5 on they pass.
    return m_endedAt && m_clock.uptime() - *m_endedAt < graceSeconds;
}

bool CaptureKeyGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        if (holdsKeys()) {
            // Accepted, the override keeps the shortcut from firing; the key press then goes nowhere.
            event->accept();
            return true;
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
        if (holdsKeys())
            return true;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
