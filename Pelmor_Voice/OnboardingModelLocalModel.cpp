// The on-device speech model from the onboarding and settings windows: its status as the
// meeting coordinator and the engine report it, the preparation with its free-space check,
// and the switch between local and cloud dictation.
#include "Pelmor_Voice/OnboardingModel.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "DictationEngine/LocalDictationTranscriber.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/LocalDictationBridge.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingModelSetup.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>

#include <algorithm>

namespace {

// The local model's status comes from the meeting coordinator when one is attached and from the
// engine's local transcriber otherwise, mirrored into the ready, downloading, progress and error
// properties. startLocalModelDownload checks free disk space, runs the coordinator's prepareModels
// in a scheduler task, and judges the outcome afterwards, prewarming the transcriber on success.
// ensureLocalModel starts a download only for users who dictate on the device, and
// useLocalDictation and useCloudDictation store that choice and tell the engine. Failures are
// logged and recorded through the stats callback.
const Logger& logger()
{
    static const Logger log(QStringLiteral("onboarding"));
    return log;
}

} // namespace

void OnboardingModel::attachMeetings(MeetingModelSetup* meetings)
{
    // Dropping the earlier subscription stops a replaced coordinator from triggering refreshes.
    disconnect(m_meetingsObserver);
    m_meetings = meetings;
    // The refresh runs even when detaching, so the status falls back to the engine's transcriber.
    refreshLocalModelStatus();
    if (!meetings)
        return;
    QPointer<OnboardingModel> weak(this);
    Scheduler* scheduler = &m_monitor.scheduler();
    m_meetingsObserver = meetings->observeChanges(this, [weak, scheduler] {
        // The coordinator may be in the middle of its own change; read it afterwards.
        scheduler->post([weak] {
            if (weak)
                weak->refreshLocalModelStatus();
        });
    });
}

void OnboardingModel::refreshLocalModelStatus()
{
    bool ready = false;
    // A ready coordinator wins; otherwise the engine's transcriber decides.
    if (m_meetings && m_meetings->modelReady()) {
        ready = true;
    } else {
        const std::shared_ptr<LocalDictationTranscriber> transcriber = m_engine.localTranscriber();
        ready = transcriber && transcriber->isReady();
    }
    assign(m_localModelReady, ready, &OnboardingModel::localModelReadyChanged);
    // Downloading and progress are known only from the coordinator; without it they keep their
    // last values.
    if (m_meetings) {
        assign(m_localModelDownloading, m_meetings->phase() == MeetingPhase::preparing,
               &OnboardingModel::localModelDownloadingChanged);
        assign(m_localModelProgress, m_meetings->setupProgress(), &OnboardingModel::localModelProgressChanged);
    }
    // Readiness clears any stale error, while a model that is not ready leaves the error as it is.
    if (ready)
        assign(m_localModelError, std::optional<QString>(), &OnboardingModel::localModelErrorChanged);
}

void OnboardingModel::startLocalModelDownload()
{
    // A second call during a preparation does nothing.
    if (m_localModelDownloading)
        return;
    assign(m_localModelError, std::optional<QString>(), &OnboardingModel::localModelErrorChanged);

    // An injected provider is used if set; otherwise the volume of the default model folder is
    // measured.
    const DiskSpaceProvider& measure = m_diskSpaceProvider ? m_diskSpaceProvider : DiskSpaceProvider(&defaultDiskSpace);
    // An unknown free space does not block the download. Example: 1,500,000,000 free bytes under
    // the minimum gives the text "1.5".
    if (const std::optional<qint64> free = measure(); free && *free < minimumFreeBytes) {
        const double gigabytes = std::max(0.0, double(*free) / 1'000'000'000.0);
        logger().info(QStringLiteral("local_model_low_disk"), { { "free_bytes", qint64(*free) } });
        assign(m_localModelError,
               std::optional<QString>(localized(QStringLiteral("ob.localModel.lowDisk"),
                                                QString::asprintf("%.1f", gigabytes))),
               &OnboardingModel::localModelErrorChanged);
        recordLocalModelFailure();
        return;
    }

    // Without a coordinator there is nothing to prepare with, so this counts as a failure.
    if (!m_meetings) {
        logger().info(QStringLiteral("local_model_no_setup"));
        assign(m_localModelError, std::optional<QString>(localized(QStringLiteral("ob.localModel.failed"))),
               &OnboardingModel::localModelErrorChanged);
        recordLocalModelFailure();
        return;
    }

    // Downloading is set before the task starts, so repeated calls return early.
    assign(m_localModelDownloading, true, &OnboardingModel::localModelDownloadingChanged);
    assign(m_localModelProgress, 0.0, &OnboardingModel::localModelProgressChanged);
    QPointer<OnboardingModel> self(this);
    MeetingModelSetup* meetings = m_meetings;
    auto prepare = [self, meetings](CancellationToken) -> QCoro::Task<void> {
        QCoro::Task<void> preparing = meetings->prepareModels(false);
        co_await std::move(preparing);
        // If the model was destroyed during the wait, there is nothing left to update.
        if (!self)
            co_return;
        OnboardingModel& model = *self;
        model.refreshLocalModelStatus();
        if (model.m_localModelReady) {
            model.assign(model.m_localModelError, std::optional<QString>(), &OnboardingModel::localModelErrorChanged);
            model.prewarmLocalModel();
            co_return;
        }
        // The coordinator may have been busy with another preparation or a meeting: only an
        // ended preparation without a model is a failure. A detached coordinator ended it too.
        const MeetingModelSetup* now = model.m_meetings;
        const MeetingPhase phase = now ? now->phase() : MeetingPhase::failed;
        if (phase != MeetingPhase::failed && phase != MeetingPhase::idle)
            co_return;
        // Only a failed or idle phase reaches here.
        logger().info(QStringLiteral("local_model_not_ready"), { { "phase", rawValue(phase) } });
        model.assign(model.m_localModelError, std::optional<QString>(localized(QStringLiteral("ob.localModel.failed"))),
                     &OnboardingModel::localModelErrorChanged);
        model.recordLocalModelFailure();
    };
    TaskHandle<void>::spawn(m_monitor.scheduler(), std::move(prepare));
}

void OnboardingModel::prewarmLocalModel()
{
    const std::shared_ptr<LocalDictationTranscriber> transcriber = m_engine.localTranscriber();
    // Without a transcriber there is nothing to prewarm.
    if (!transcriber)
        return;
    // Loads the model once so the first local dictation starts quickly; its own task, as
    // the load takes a while.
    auto warm = [transcriber](CancellationToken) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> prewarming = transcriber->prewarm();
            co_await std::move(prewarming);
        } catch (...) {
            // A failed prewarm is logged and otherwise ignored.
            logger().info(QStringLiteral("local_model_prewarm_failed"));
        }
    };
    TaskHandle<void>::spawn(m_monitor.scheduler(), std::move(warm));
}

void OnboardingModel::recordLocalModelFailure()
{
    // Preview and a missing callback record nothing.
    if (m_isPreview || !m_stats.recordError)
        return;
    m_stats.recordError(QStringLiteral("model_download_failed"), true);
}

void OnboardingModel::ensureLocalModel()
{
    if (m_isPreview)
        return;
    // A signed-out user always dictates on the device.
    if (m_auth.isSignedIn() && !storedLocalDictationEnabled(m_defaults))
        return;
    // A ready model needs nothing, and a running download is not started twice.
    refreshLocalModelStatus();
    if (m_localModelReady)
        return;
    if (!m_localModelDownloading)
        startLocalModelDownload();
}

void OnboardingModel::useLocalDictation()
{
    // The choice is stored before ensureLocalModel runs, since that call reads the stored setting.
    m_defaults.setBool(StoredEngineSettings::localDictationKey(), true);
    m_engine.setLocalDictationEnabled(true);
    ensureLocalModel();
    if (m_callbacks.onAuthChanged)
        m_callbacks.onAuthChanged();
    Q_EMIT changed();
}

void OnboardingModel::useCloudDictation()
{
    // Cloud dictation starts no download.
    m_defaults.setBool(StoredEngineSettings::localDictationKey(), false);
    m_engine.setLocalDictationEnabled(false);
    if (m_callbacks.onAuthChanged)
        m_callbacks.onAuthChanged();
    Q_EMIT changed();
}

std::optional<qint64> OnboardingModel::defaultDiskSpace()
{
    return diskSpaceAt(LocalDictationBridge::defaultModelDirectory());
}

std::optional<qint64> OnboardingModel::diskSpaceAt(const QString& path)
{
    // The folder may not exist yet: measure the volume it will be made on.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Walks up to the nearest existing ancestor and stops at the root, where the parent equals the
    // path. Example: with /a/b/c missing and /a present, /a is measured.
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    const QStorageInfo volume(existing);
    // An unreadable volume gives nullopt, which skips the free-space check.
    if (!volume.isValid() || !volume.isReady())
        return std::nullopt;
    const qint64 available = volume.bytesAvailable();
    // The space available to this user is preferred; if it is zero or less, total free space is
    // used, and a negative value gives nullopt.
    if (available >= 1)
        return available;
    const qint64 free = volume.bytesFree();
    return free >= 0 ? std::optional<qint64>(free) : std::nullopt;
}
