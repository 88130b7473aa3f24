#pragma once

#include "Platform/SoftwareUpdater.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class UpdateReminder;

// The updater's driver as the program uses it: the standard windows (`standard`), except
// that a staged update the reminder takes is handled without any window, an offer met
// while reconnecting to the installer is dismissed quietly, and a background check's
// update is only announced (menu item and notification) unless the program is in front
// and nothing is busy. An announced offer waits, its reply pending, until the user asks
// for it (`showPendingUpdate`).
//
// Main thread only; lives as long as the application.
class PelmorVoiceUpdateDriver final : public QObject {
    Q_OBJECT

public:
    PelmorVoiceUpdateDriver(UpdateReminder& reminder, SoftwareUpdater::Driver standard,
                            std::function<bool()> immediateFocus, QObject* parent = nullptr);

    // The callbacks to give the updater; each holds this object weakly.
    SoftwareUpdater::Driver callbacks();

    void updateFound(const SoftwareUpdater::Offer& offer, SoftwareUpdater::Reply reply);
    void installFailed(const QString& error);
    // The update cycle is ending.
    void cycleWillFinish();
    // Shows the announced offer in the standard window; false when none waits.
    bool showPendingUpdate();

    bool handlingStagedInstall() const { return m_handlingStagedInstall; }
    bool hasPendingUpdate() const { return m_pending.has_value(); }

private:
    struct Pending {
        SoftwareUpdater::Offer offer;
        SoftwareUpdater::Reply reply;
    };

    UpdateReminder& m_reminder;
    SoftwareUpdater::Driver m_standard;
    std::function<bool()> m_immediateFocus;
    bool m_handlingStagedInstall = false;
    std::optional<Pending> m_pending;
};
