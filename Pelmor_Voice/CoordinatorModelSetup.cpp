/*
 * Implements the meeting model setup by passing each call straight to the referenced coordinator
 * with no state or checks of its own, so readiness, phase, progress and change notices are
 * whatever the coordinator reports.
 */
#include "Pelmor_Voice/CoordinatorModelSetup.h"

#include "Pelmor_Voice/MeetingCoordinating.h"

bool CoordinatorModelSetup::modelReady() const
{
    return m_coordinator.modelReady();
}

MeetingPhase CoordinatorModelSetup::phase() const
{
    return m_coordinator.phase();
}

double CoordinatorModelSetup::setupProgress() const
{
    return m_coordinator.setupProgress();
}

QCoro::Task<void> CoordinatorModelSetup::prepareModels(bool showSetup)
{
    return m_coordinator.prepareModels(showSetup);
}

QMetaObject::Connection CoordinatorModelSetup::observeChanges(const QObject* context, std::function<void()> observer)
{
    return m_coordinator.observeChanges(context, std::move(observer));
}
