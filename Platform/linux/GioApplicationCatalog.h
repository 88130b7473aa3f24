#pragma once

#include "Platform/ApplicationCatalog.h"

// The applications GIO knows (`g_app_info_get_all`), those that should show in menus
// only (not hidden, not NoDisplay, meant for this desktop). GIO reads the desktop-file
// folders of XDG_DATA_HOME and XDG_DATA_DIRS; the listing runs on a worker.
class GioApplicationCatalog final : public ApplicationCatalog {
public:
    QCoro::Task<QList<Application>> applications() override;

    // The listing itself (blocking).
    static QList<Application> read();
};
