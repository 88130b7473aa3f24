#pragma once

#include <QString>
#include <QStringList>

// A desktop calendar service of the test's own: a session bus started with a private home
// and XDG folders (the services it starts inherit the bus's environment, so nothing
// reaches the real user's calendars), with Evolution Data Server's source registry and
// calendar factory on it. The process's session bus becomes that bus.
//
// One per process, started by the first test that asks and stopped when the process ends:
// GLib keeps a single session-bus connection per process. Every wait is bounded.
class PrivateCalendarService {
public:
    // The running service, or null with the reason (EDS not installed, a daemon did not
    // come up in time).
    static PrivateCalendarService* shared(QString* whyNot);
    // Whether Evolution Data Server's registry and calendar factory are installed.
    static bool installed();
    // Whether this process already started one (then its session bus is that one).
    static bool started();

    QString busAddress() const { return m_busAddress; }
    // The private home the services see.
    QString home() const { return m_home; }
    // The built-in local calendar's identifier.
    static QString builtinCalendarID() { return QStringLiteral("system-calendar"); }

    // Adds the VEVENTs of `icalendar` (a VEVENT or a VCALENDAR) to the built-in calendar,
    // with the built-in time zones their TZIDs name; answers the first event's UID, empty
    // on failure.
    QString addEvent(const QString& icalendar);
    // Adds many events in one call; false on failure.
    bool addEvents(const QStringList& vevents);
    bool removeEvent(const QString& uid);
    // Empties the built-in calendar.
    bool removeAllEvents();
    // Adds a mail identity with `address` to the registry; false on failure.
    bool addMailIdentity(const QString& address);
    // Turns the built-in calendar on or off; false on failure.
    bool setBuiltinCalendarEnabled(bool enabled);

    ~PrivateCalendarService();

private:
    PrivateCalendarService() = default;
    bool start(QString* whyNot);
    bool connectClient(QString* whyNot);

    QString m_folder;
    QString m_home;
    QString m_busAddress;
    int m_processGroup = 0;
    void* m_connection = nullptr; // GDBusConnection*, the process's session bus
    void* m_registry = nullptr;   // ESourceRegistry*
    void* m_client = nullptr;   // ECalClient* on the built-in calendar
};
