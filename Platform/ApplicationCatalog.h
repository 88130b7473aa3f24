#pragma once

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

// The applications installed for the user that the desktop shows in its menus, as the
// user picks one: its identifier (the desktop-file id without ".desktop", the
// application identifier of `RunningApplication`), its name and its icon.
//
// Main thread; the desktop-file folders are read on a worker and awaited. Never fails:
// what cannot be read is left out, and nothing readable gives the empty list.
class ApplicationCatalog {
public:
    struct Application {
        QString identifier;
        // The name in the user's language.
        QString name;
        // A themed icon name or an absolute file path; empty without one.
        QString icon;
        bool operator==(const Application&) const = default;
    };

    virtual ~ApplicationCatalog() = default;

    // The applications, sorted by name without regard to letter case.
    virtual QCoro::Task<QList<Application>> applications() = 0;
};
