// The onboarding flow: where it starts, which steps a user sees, how it moves between
// them and how it ends; the reaction to granted permissions and the microphone check.
#include "Pelmor_Voice/OnboardingModel.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "DictationEngine/LocalDictationTranscriber.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"

#include <QPointer>

// Reads the local dictation switch from the given defaults; visibleSteps and statsLocalMode both
// pass m_defaults to it.
bool OnboardingModel::storedLocalDictationEnabled(const Defaults& defaults)
{
    return StoredEngineSettings::localDictationEnabled(defaults);
}

// ---- starting and stopping

void OnboardingModel::start(std::optional<OnboardingStep> step)
{
    // Stopping first means a second start never leaves the previous timer, connection polling,
    // microphone or monitor running.
    stop();
    // Stays true from before the monitor starts until the first step has been entered.
    m_starting = true;
    QPointer<OnboardingModel> weak(this);
    // The grant callback holds a QPointer, so a grant reported after the model is destroyed is
    // dropped.
    m_monitor.setOnGranted([weak](Permission permission) {
        if (weak)
            weak->permissionGranted(permission);
    });
    m_monitor.start();
    // The monitor's state is copied once it has started, so isStepReady sees the permissions as
    // they stand now.
    assign(m_permissions, m_monitor.state(), &OnboardingModel::permissionsChanged);

    // With no step given, a signed-in user who still owes consent gets signIn; otherwise mic if
    // every required permission is granted, else signIn.
    const OnboardingStep chosen = step.value_or(firstStep());
    assign(m_step, chosen, &OnboardingModel::stepChanged);
    // Runs the chosen step's entry work, for example starting the microphone check on mic.
    enterStep(chosen);

    m_starting = false;
    // A grant reported while the monitor started may have restarted the flow through the
    // application; one timer is enough.
    if (m_stateTimer)
        return;
    // The timer only posts a refresh each interval; its handle is kept so stop can cancel it.
    m_stateTimer = m_monitor.scheduler().every(stateTimerIntervalSeconds, [weak] {
        if (weak)
            weak->stateTimerTick();
    });
}

OnboardingStep OnboardingModel::firstStep() const
{
    // Pending consent wins even when every permission is already granted.
    if (m_auth.isSignedIn() && m_auth.consentRequired())
        return OnboardingStep::signIn;
    const PermissionState& state = m_monitor.state();
    return state.allGranted(state.requiredPermissions()) ? OnboardingStep::mic : OnboardingStep::signIn;
}

void OnboardingModel::stop()
{
    // Each stop increments m_generation, so every run gets its own value.
    ++m_generation;
    if (m_stateTimer)
        m_monitor.scheduler().cancel(*std::exchange(m_stateTimer, std::nullopt));
    cancelConnectionPolling();
    // The microphone is only held on the mic step; releaseMicCheck also checks m_micWarm, so a
    // second release does nothing.
    if (m_step == OnboardingStep::mic)
        releaseMicCheck();
    m_monitor.stop();
    m_monitor.hideCoach();
}

void OnboardingModel::restartOnboarding()
{
    stop();
    // Every piece of data collected by the flow goes back to its empty value through assign with
    // its change signal.
    assign(m_cards, QMap<QString, QString>(), &OnboardingModel::cardsChanged);
    assign(m_savedCards, QMap<QString, QString>(), &OnboardingModel::savedCardsChanged);
    assign(m_voiceStats, std::optional<VoiceRefresh::Stats>(), &OnboardingModel::voiceStatsChanged);
    // The connections are reset to not_connected rather than emptied, so the connect step still
    // lists gmail and slack.
    assign(m_connections,
           QMap<QString, QString> { { QStringLiteral("gmail"), QStringLiteral("not_connected") },
                                    { QStringLiteral("slack"), QStringLiteral("not_connected") } },
           &OnboardingModel::connectionsChanged);
    assign(m_disconnecting, QSet<QString>(), &OnboardingModel::disconnectingChanged);
    assign(m_connectionError, std::optional<QString>(), &OnboardingModel::connectionErrorChanged);
    assign(m_voiceError, std::optional<QString>(), &OnboardingModel::voiceErrorChanged);
    assign(m_signInError, std::optional<QString>(), &OnboardingModel::signInErrorChanged);
    assign(m_tryText, QString(), &OnboardingModel::tryTextChanged);
    assign(m_micHeard, false, &OnboardingModel::micHeardChanged);
    assign(m_buildingVoice, false, &OnboardingModel::buildingVoiceChanged);
    // The completed flag is cleared so the restarted flow counts as unfinished until
    // finishOnboarding sets it again.
    m_defaults.setBool(StoredEngineSettings::onboardingCompletedKey(), false);
    // No step is passed, so firstStep decides where the new run begins.
    start();
}

void OnboardingModel::didSignIn()
{
    // Without authorization nothing happens, not even the auth callback.
    if (!m_auth.isAuthorized())
        return;
    if (m_callbacks.onAuthChanged)
        m_callbacks.onAuthChanged();
    // Advances only when the user is still on signIn, so a sign-in finished elsewhere never skips
    // another step.
    if (m_step == OnboardingStep::signIn)
        advanceStep();
    // permissionGranted makes the same check, so whichever of sign-in and the last grant happens
    // while the other already holds starts the engine.
    if (requiredPermissionsGranted() && m_callbacks.startEngine)
        m_callbacks.startEngine();
}

// ---- which steps, and when they are done

QList<OnboardingStep> OnboardingModel::visibleSteps() const
{
    const std::optional<UserProfile>& user = m_auth.user();
    // A signed-in user counts as a member unless guest is set to true; an unset guest flag counts
    // as a member.
    const bool member = user && !user->guest.value_or(false);
    // With no user the local model step is always shown; with a user, only when local dictation is
    // enabled.
    const bool localModelShown = !user || storedLocalDictationEnabled(m_defaults);
    QList<OnboardingStep> steps;
    // Steps keep the order of allOnboardingSteps; connect and voice are dropped for guests and
    // signed-out users.
    for (OnboardingStep step : allOnboardingSteps()) {
        if (step == OnboardingStep::connect || step == OnboardingStep::voice) {
            if (!member)
                continue;
        } else if (step == OnboardingStep::localModel && !localModelShown) {
            continue;
        }
        steps.append(step);
    }
    return steps;
}

OnboardingModel::Readiness OnboardingModel::readinessSnapshot() const
{
    Readiness readiness;
    readiness.authorized = m_auth.isAuthorized();
    readiness.consentPending = m_auth.isSignedIn() && m_auth.consentRequired();
    readiness.permissions = m_permissions;
    readiness.micHeard = m_micHeard;
    readiness.hasTriggers = !m_triggers.isEmpty();
    readiness.localModelReady = m_localModelReady;
    return readiness;
}

bool OnboardingModel::isStepReady() const
{
    // The snapshot gathers every input the readiness switch below needs.
    const Readiness readiness = readinessSnapshot();
    switch (m_step) {
    case OnboardingStep::signIn:
        // The account is optional: only a started sign-in that owes consent holds the step.
        return !readiness.consentPending;
    case OnboardingStep::permissions:
        // Uses m_permissions, which start, grants and timer ticks refresh, not the monitor's live
        // state.
        return readiness.permissions.allGranted(readiness.permissions.requiredPermissions());
    case OnboardingStep::mic:
        return readiness.micHeard;
    case OnboardingStep::keys:
        return readiness.hasTriggers;
    case OnboardingStep::localModel:
        return readiness.localModelReady;
    case OnboardingStep::connect:
    case OnboardingStep::voice:
    case OnboardingStep::tryIt:
    case OnboardingStep::done:
        return true;
    }
    return true;
}

bool OnboardingModel::canContinue() const
{
    // Stricter than isStepReady for connect, voice and tryIt, which are always ready but need the
    // user to act before continuing.
    switch (m_step) {
    case OnboardingStep::mic:
        return m_micHeard;
    case OnboardingStep::localModel:
        return m_localModelReady;
    case OnboardingStep::connect:
        // One active connection is enough: gmail active with slack not_connected gives true, both
        // not_connected gives false.
        for (const QString& status : m_connections) {
            if (status == QStringLiteral("active"))
                return true;
        }
        return false;
    case OnboardingStep::voice:
        return !m_savedCards.isEmpty();
    case OnboardingStep::tryIt:
        return !m_tryText.isEmpty();
    case OnboardingStep::signIn:
    case OnboardingStep::permissions:
    case OnboardingStep::keys:
    case OnboardingStep::done:
        return isStepReady();
    }
    return isStepReady();
}

// ---- moving between steps

void OnboardingModel::enterStep(OnboardingStep step)
{
    // Entering records the step once per run; advanceStep records the step it leaves without that
    // limit.
    recordStep(step, true);
    switch (step) {
    case OnboardingStep::mic:
        startMicCheck();
        break;
    case OnboardingStep::localModel:
    case OnboardingStep::tryIt:
        // Both steps depend on whether the local model is ready, so both refresh its status.
        refreshLocalModelStatus();
        break;
    case OnboardingStep::connect:
    case OnboardingStep::voice:
        // Both steps show the connection states, so both load them.
        loadConnectionsForStep();
        break;
    case OnboardingStep::signIn:
    case OnboardingStep::permissions:
    case OnboardingStep::keys:
    case OnboardingStep::done:
        break;
    }
}

void OnboardingModel::advanceStep()
{
    // The visible steps are recomputed on every move, so a sign-in or mode change takes effect at
    // once.
    const QList<OnboardingStep> visible = visibleSteps();
    recordStep(m_step, false);
    std::optional<OnboardingStep> next;
    // indexOf gives -1 when the current step is no longer shown.
    const qsizetype position = visible.indexOf(m_step);
    if (position >= 0) {
        // On the last visible step next stays empty and the flow finishes.
        if (position + 1 < visible.size())
            next = visible[position + 1];
    } else {
        // A step no longer shown (the user changed the mode meanwhile, or the flow was
        // started there): on to the first shown step after it in the full order.
        for (OnboardingStep step : visible) {
            // Relies on raw values following the full order: at raw value 4 with visible raw
            // values 2, 3 and 6, the flow moves to 6.
            if (rawValue(step) > rawValue(m_step)) {
                next = step;
                break;
            }
        }
    }
    // Also reached when no visible step lies after a hidden current step.
    if (!next) {
        finishOnboarding();
        return;
    }
    moveTo(*next);
}

void OnboardingModel::goBack()
{
    const QList<OnboardingStep> visible = visibleSteps();
    const qsizetype position = visible.indexOf(m_step);
    // The first visible step, or a hidden one (-1), has nowhere to go back to.
    if (position <= 0)
        return;
    moveTo(visible[position - 1]);
}

void OnboardingModel::goToStep(OnboardingStep target)
{
    // Jumps need no readiness check; only the current step and hidden steps are refused.
    if (target == m_step || !visibleSteps().contains(target))
        return;
    moveTo(target);
}

void OnboardingModel::finishOnboarding()
{
    recordStep(OnboardingStep::done, false);
    // stop would also release the microphone on mic, but the m_micWarm guard makes the second
    // release a no-op.
    leaveCurrentStep();
    stop();
    // This is the only place the completed flag is set to true.
    m_defaults.setBool(StoredEngineSettings::onboardingCompletedKey(), true);
    if (m_callbacks.onFinish)
        m_callbacks.onFinish();
}

void OnboardingModel::moveTo(OnboardingStep step)
{
    // Leaving must come before the step changes, because leaveCurrentStep tests m_step to decide
    // whether to release the microphone.
    leaveCurrentStep();
    assign(m_step, step, &OnboardingModel::stepChanged);
    enterStep(step);
}

void OnboardingModel::leaveCurrentStep()
{
    if (m_step == OnboardingStep::mic)
        releaseMicCheck();
    m_monitor.hideCoach();
}

bool OnboardingModel::requiredPermissionsGranted() const
{
    return m_permissions.allGranted(m_permissions.requiredPermissions());
}

bool OnboardingModel::statsLocalMode() const
{
    // A signed-out user always counts as local mode for the stats.
    return m_auth.isSignedIn() ? storedLocalDictationEnabled(m_defaults) : true;
}

void OnboardingModel::recordStep(OnboardingStep step, bool oncePerRun)
{
    // Previews and a missing stats callback record nothing.
    if (m_isPreview || !m_stats.recordStep)
        return;
    m_stats.recordStep(step, statsLocalMode(), oncePerRun);
}

// ---- permissions

void OnboardingModel::permissionGranted(Permission permission)
{
    // Refreshing first lets the final requiredPermissionsGranted check see this grant.
    assign(m_permissions, m_monitor.state(), &OnboardingModel::permissionsChanged);
    m_monitor.hideCoach();
    if (m_callbacks.bringToFront)
        m_callbacks.bringToFront();
    // Only these two permissions affect the input tap, so only they reinstall it.
    if (permission == Permission::accessibility || permission == Permission::inputMonitoring) {
        try {
            m_engine.reinstallInputTap();
        } catch (const EngineError& error) {
            // Only a missing input monitoring is acted on: the permissions step asks for it.
            if (error.kind() == EngineError::Kind::inputMonitoringMissing) {
                // The monitor then reports input monitoring as missing, so the permissions step
                // asks for it and the engine is not started below.
                m_monitor.setInputMonitoringNeeded();
                assign(m_permissions, m_monitor.state(), &OnboardingModel::permissionsChanged);
            }
        }
    }
    if (requiredPermissionsGranted() && m_callbacks.startEngine)
        m_callbacks.startEngine();
}

void OnboardingModel::stateTimerTick()
{
    QPointer<OnboardingModel> weak(this);
    // The tick itself only posts; the refresh runs as a separate scheduler step, guarded by the
    // QPointer.
    m_monitor.scheduler().post([weak] {
        if (!weak)
            return;
        OnboardingModel& model = *weak;
        model.assign(model.m_permissions, model.m_monitor.state(), &OnboardingModel::permissionsChanged);
        const double now = model.m_monitor.scheduler().clock().uptime();
        std::set<Permission> overdue;
        for (Permission permission : allPermissions()) {
            const auto waiting = model.m_monitor.waitingSince().find(permission);
            // The comparison is strict: with retryAfterSeconds at 10 and waiting since 100, uptime
            // 112 is overdue but 110 is not.
            if (waiting != model.m_monitor.waitingSince().end() && now - waiting->second > retryAfterSeconds)
                overdue.insert(permission);
        }
        // The whole set is replaced each tick, so a permission no longer waiting loses its retry.
        model.assign(model.m_retryVisible, std::move(overdue), &OnboardingModel::retryVisibleChanged);
    });
}

// ---- the microphone check

void OnboardingModel::startMicCheck()
{
    // A fresh detector and a cleared micHeard mean every return to the mic step must hear the user
    // again.
    assign(m_micHeard, false, &OnboardingModel::micHeardChanged);
    m_micCheck = MicCheckDetector();
    QPointer<OnboardingModel> weak(this);
    Scheduler* scheduler = &m_monitor.scheduler();
    // Set before warming so releaseMicCheck knows the microphone must be released.
    m_micWarm = true;
    m_engine.warmMicrophone([weak, scheduler](float level) {
        // Each level is its own main-thread step; the model may be gone by then.
        scheduler->post([weak, level] {
            if (weak)
                weak->handleMicLevel(level);
        });
    });
}

void OnboardingModel::handleMicLevel(float level)
{
    // The meter follows every sample; micHeard only turns true here, on the detector's signal, and
    // never back to false.
    assign(m_micLevel, MicCheckDetector::meterLevel(level), &OnboardingModel::micLevelChanged);
    if (m_micCheck.feedLevel(level, m_monitor.scheduler().clock().uptime()))
        assign(m_micHeard, true, &OnboardingModel::micHeardChanged);
}

void OnboardingModel::releaseMicCheck()
{
    // Without a warm microphone there is nothing to release, so repeated calls are harmless.
    if (!m_micWarm)
        return;
    m_micWarm = false;
    m_engine.releaseMicrophone();
}
