/*
 * Adapts the meeting service to the model-setup interface. Readiness and progress pass straight
 * through, while the phase lays this object's own preparing and failed states over the service's
 * phase. prepareModels sets those flags around awaiting the service's own preparation and emits
 * changed when it starts and when it ends. Every service change is relayed through the same
 * signal, which observeChanges connects to.
 */
#include "Pelmor_Voice/MeetingServiceModelSetup.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingServiceProviding.h"
#include "Platform/Log.h"

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("meetings"));
    return log;
}

} // namespace

MeetingServiceModelSetup::MeetingServiceModelSetup(MeetingServiceProviding& service, QObject* parent)
    : QObject(parent)
    , m_service(&service)
{
    connect(&service, &MeetingServiceProviding::changes, this, &MeetingServiceModelSetup::changed);
}

bool MeetingServiceModelSetup::modelReady() const
{
    // A service that has been destroyed reads as not ready.
    return m_service && m_service->modelReady();
}

MeetingPhase MeetingServiceModelSetup::phase() const
{
    if (m_preparing)
        return MeetingPhase::preparing;
    const MeetingPhase servicePhase = m_service ? m_service->phase() : MeetingPhase::idle;
    // A failure shows only while the service is idle; once the service moves on, for example into
    // recording, the service's own phase wins.
    if (m_failed && servicePhase == MeetingPhase::idle)
        return MeetingPhase::failed;
    return servicePhase;
}

double MeetingServiceModelSetup::setupProgress() const
{
    return m_service ? m_service->setupProgress() : 0.0;
}

bool MeetingServiceModelSetup::isBusy() const
{
    // With no service the setup counts as busy, so prepareModels refuses to start.
    if (m_preparing || !m_service)
        return true;
    switch (m_service->phase()) {
    case MeetingPhase::preparing:
    case MeetingPhase::recording:
    case MeetingPhase::recovering:
    case MeetingPhase::finalizing:
        return true;
    case MeetingPhase::idle:
    case MeetingPhase::failed:
        return false;
    }
    // Reached only if the phase holds a value outside the listed cases.
    return false;
}

QCoro::Task<void> MeetingServiceModelSetup::prepareModels(bool)
{
    if (isBusy())
        co_return;
    // This object may be destroyed during the await, so the guard is checked before any member is
    // touched afterwards.
    QPointer<MeetingServiceModelSetup> self(this);
    m_preparing = true;
    m_failed = false;
    Q_EMIT changed();
    bool failed = false;
    try {
        // Engine errors and any other exception both end the preparation as failed, with the
        // reason logged.
        QCoro::Task<void> preparing = m_service->prepareModels();
        co_await std::move(preparing);
    } catch (const MeetingEngineError& error) {
        logger().error(QStringLiteral("model_setup_failed"), { { "reason", QString::fromUtf8(error.what()) } });
        failed = true;
    } catch (...) {
        logger().error(QStringLiteral("model_setup_failed"), { { "reason", QStringLiteral("unknown") } });
        failed = true;
    }
    // If this object is gone, the flags and the signal are skipped, because they belong to the
    // destroyed object.
    if (!self)
        co_return;
    m_preparing = false;
    m_failed = failed;
    Q_EMIT changed();
}

QMetaObject::Connection MeetingServiceModelSetup::observeChanges(const QObject* context, std::function<void()> observer)
{
    return connect(this, &MeetingServiceModelSetup::changed, context, std::move(observer));
}
