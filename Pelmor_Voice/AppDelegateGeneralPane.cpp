// The settings window's general pane over the application's own objects.
#include "Pelmor_Voice/AppDelegate.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/GeneralPane.h"
#include "Pelmor_Voice/LoginItemSwitch.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/BuildSettings.h"

#include <QCoreApplication>
#include <QPointer>

// Assembles the general pane's dependencies from the delegate's own state: the settings model,
// callbacks into the delegate, the stored update preference, a login-item switch and the
// statistics services. Each callback captures a QPointer instead of this, so one run after the
// delegate is gone does nothing, and the meeting check then answers false.
GeneralPaneDependencies AppDelegate::generalPaneDependencies()
{
    QPointer<AppDelegate> self(this);
    GeneralPaneDependencies deps;
    deps.model = &settingsModel();
    deps.onLocalDictationToggled = [self](bool) {
        if (!self)
            return;
        self->rebuildMenu();
        self->refreshStatusItem(self->engine().state());
    };
    deps.meetingModelReady = [self] {
        return self && self->meetingCoordinator() && self->meetingCoordinator()->modelReady();
    };
    deps.autoInstallUpdates = StoredEngineSettings::automaticUpdates(m_defaults);
    deps.onAutoInstallUpdatesChange = [self](bool enabled) {
        if (self)
            self->setAutomaticUpdates(enabled);
    };
    deps.onOpenFeedback = [self] {
        if (self)
            self->reportBug();
    };
    // The switch is built on the first call that has a login item and reused afterwards, so later
    // panes share it; without a login item the pane gets a null switch.
    if (m_loginItem && !m_loginItemSwitch) {
        m_loginItemSwitch = std::make_shared<LoginItemSwitch>(
            m_loginItem, LoginItemSwitch::Build { m_loginItemEligible, BuildSettings::current().identifier,
                                                  QCoreApplication::applicationFilePath() });
    }
    deps.loginItem = m_loginItemSwitch;
    deps.stats = AnonymousStatsCard::Services::standard(&m_defaults);
    deps.stats.stats = m_stats;
    deps.stats.openURL = m_openURL;
    return deps;
}
