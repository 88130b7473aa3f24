#pragma once

#include "Pelmor_Voice/MeetingModelSetup.h"

#include <QObject>
#include <QPointer>

class MeetingServiceProviding;

// The model setup straight over the meeting service, for a program without a meeting
// coordinator: it answers what the coordinator would mirror of the service. A preparation
// is refused while one runs or the service records; its failure shows as the phase
// `failed` until the next preparation. Main thread only; the service must outlive it.
class MeetingServiceModelSetup final : public QObject, public MeetingModelSetup {
    Q_OBJECT

public:
    explicit MeetingServiceModelSetup(MeetingServiceProviding& service, QObject* parent = nullptr);

    bool modelReady() const override;
    MeetingPhase phase() const override;
    double setupProgress() const override;
    QCoro::Task<void> prepareModels(bool showSetup) override;
    QMetaObject::Connection observeChanges(const QObject* context, std::function<void()> observer) override;

Q_SIGNALS:
    // After each change of the service and each start and end of a preparation.
    void changed();

private:
    bool isBusy() const;

    QPointer<MeetingServiceProviding> m_service;
    bool m_preparing = false;
    bool m_failed = false;
};
