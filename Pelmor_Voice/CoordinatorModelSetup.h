#pragma once

#include "Pelmor_Voice/MeetingModelSetup.h"

class MeetingCoordinating;

// The meeting coordinator's model setup as the window models use it. Main thread only;
// the coordinator must outlive it.
class CoordinatorModelSetup final : public MeetingModelSetup {
public:
    explicit CoordinatorModelSetup(MeetingCoordinating& coordinator)
        : m_coordinator(coordinator)
    {
    }

    MeetingCoordinating& coordinator() const { return m_coordinator; }

    bool modelReady() const override;
    MeetingPhase phase() const override;
    double setupProgress() const override;
    QCoro::Task<void> prepareModels(bool showSetup) override;
    QMetaObject::Connection observeChanges(const QObject* context, std::function<void()> observer) override;

private:
    MeetingCoordinating& m_coordinator;
};
