#pragma once

#include "Platform/CalendarStore.h"

#include <memory>

// The desktop calendar as Evolution Data Server keeps it: the calendars GNOME Calendar and
// Evolution write, and those of online accounts (Google, CalDAV, Exchange) the desktop
// adds. Reached over the session bus through libecal and libedataserver.
//
// Every libecal call runs on one worker thread of this store, with a GLib main context of
// its own, so no bus wait ever lands on the caller's thread. Nothing connects until the
// first call. Change notices come from a live view per calendar (objects added, changed,
// removed) and from the source registry (calendars added, changed, removed, turned on or
// off). Destroying the store cancels the work in flight and waits for the worker.
class EdsCalendarStore final : public CalendarStore {
public:
    EdsCalendarStore();
    ~EdsCalendarStore() override;
    EdsCalendarStore(const EdsCalendarStore&) = delete;
    EdsCalendarStore& operator=(const EdsCalendarStore&) = delete;

    void fetch(const QDateTime& from, const QDateTime& to, SnapshotHandler handler) override;
    void requestAccess(AccessHandler handler) override;
    void setOnChanged(ChangeHandler handler) override;
    void startWatching() override;
    void stopWatching() override;
    void reset() override;

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};
