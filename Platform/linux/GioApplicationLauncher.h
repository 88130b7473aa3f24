#pragma once

#include "Platform/ApplicationLauncher.h"

#include <memory>

class Scheduler;

// Applications and links through GIO: the desktop entry is looked up off the main
// thread (it may read the desktop-file folders), the launch goes through
// `g_app_info_launch_uris_async`, so an application started over D-Bus activation never
// holds the main thread. The answers arrive from the GLib main context, which Qt's event
// loop runs on Linux; an answer that never comes gives up after `launchTimeoutSeconds`.
class GioApplicationLauncher final : public ApplicationLauncher {
public:
    static constexpr double launchTimeoutSeconds = 15.0;

    // `scheduler` is the main thread's.
    explicit GioApplicationLauncher(Scheduler& scheduler);
    ~GioApplicationLauncher() override;

    QCoro::Task<bool> launch(QString identifier, std::optional<QString> link) override;
    QCoro::Task<bool> openLink(QString link) override;

private:
    Scheduler& m_scheduler;
};
