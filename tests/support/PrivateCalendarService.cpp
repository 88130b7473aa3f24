/*
 * Starts a private Evolution Data Server for calendar tests and drives it through libecal.
 * shared() builds at most one instance per process and remembers a failure so later callers get
 * the same reason without another attempt. start() makes a temporary home, launches a dbus-daemon
 * plus the source registry and calendar factory in one process group with an environment pointing
 * at that home and bus, moves this process's GLib session bus there, then opens the registry and
 * the built-in events calendar. The event and source methods use that client and registry, each
 * call bounded by a Deadline cancellable, and the destructor ends the whole process group and
 * deletes the folder.
 */
#include "support/PrivateCalendarService.h"

#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, copied and filtered in start() for the spawned processes.
extern char** environ;

namespace {

// The fixed location installed() checks and start() launches the two daemons from.
const char* const kLibexec = "/usr/libexec";

// A function-local static, set by shared() before start() is tried, so started() stays true even
// after a failed start.
bool& startedFlag()
{
    static bool started = false;
    return started;
}

// Starts `program` in process group `group` (0: a new group led by it) with `environment`.
pid_t spawnIn(const QString& program, const QStringList& arguments, const QStringList& environment, pid_t group)
{
    // Program, arguments and environment are converted into storage first; argv then points at the
    // first argumentCount entries and envp at the rest, each ended by a null pointer as exec
    // expects, and storage must live until posix_spawn returns.
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    storage.push_back(program.toLocal8Bit());
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    const size_t argumentCount = storage.size();
    for (const QString& variable : environment)
        storage.push_back(variable.toLocal8Bit());
    for (size_t i = 0; i < argumentCount; ++i)
        argv.push_back(storage[i].data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (size_t i = argumentCount; i < storage.size(); ++i)
        envp.push_back(storage[i].data());
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // With group 0 the child leads a new group whose id is its own pid; start() passes that pid
    // for the daemons so the destructor can signal them all at once.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, group);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to /dev/null so daemon output stays out of test logs.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so callers pass full paths; envp replaces this process's
    // environment for the child, and a failure returns pid 0, which callers test with <= 0.
    const int failed = posix_spawn(&pid, storage[0].constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed ? 0 : pid;
}

// Waits, without an event loop, until `done` or `timeoutMs` passes.
bool pollUntil(const std::function<bool()>& done, int timeoutMs)
{
    // Blocks the thread and processes no Qt events; done is checked before the deadline, then
    // again every 20 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool nameOwned(const QString& address, const QString& name, int timeoutMs)
{
    // A uniquely named connection per call, dropped again below, so repeated checks never reuse an
    // earlier connection.
    const QString connectionName = QStringLiteral("pv-calendar-service-") + QUuid::createUuid().toString(QUuid::Id128);
    bool owned = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
        // Connection and registration are rechecked every 20 ms for up to timeoutMs; the inner
        // block ends the local handle before the named connection is dropped.
        owned = pollUntil([&] { return bus.isConnected() && bus.interface()->isServiceRegistered(name).value(); },
                          timeoutMs);
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return owned;
}

// A cancellable that cancels itself after `seconds`, so no libecal call of the fixture
// can wait longer.
class Deadline {
public:
    explicit Deadline(int seconds)
        : m_cancellable(g_cancellable_new())
        , m_thread([this, seconds] {
            // The thread waits up to `seconds` for the destructor to set m_finished; if that does
            // not happen in time it cancels, and a pending libecal call given get() fails as
            // cancelled. The predicate also covers spurious wakeups.
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; }))
                g_cancellable_cancel(m_cancellable);
        })
    {
    }
    ~Deadline()
    {
        {
            // m_finished is set under the mutex before the notify so the waiting thread cannot
            // miss it; join then finishes the thread before the cancellable is released.
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
        g_object_unref(m_cancellable);
    }
    GCancellable* get() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Declared last, so the mutex, condition and flag the thread uses are built before it starts.
    std::thread m_thread;
};

// Single calls get 15 seconds; addEvents and removeAllEvents get four times that, 60 seconds, for
// a whole batch.
constexpr int kCallSeconds = 15;

// Cast the stored handles back to their libecal types at each use.
ESourceRegistry* registryOf(void* registry) { return static_cast<ESourceRegistry*>(registry); }
ECalClient* clientOf(void* client) { return static_cast<ECalClient*>(client); }

} // namespace

bool PrivateCalendarService::installed()
{
    // Only the two daemons are checked here; dbus-daemon is looked for when start() spawns it.
    return QFileInfo::exists(QString::fromLatin1(kLibexec) + QStringLiteral("/evolution-source-registry"))
        && QFileInfo::exists(QString::fromLatin1(kLibexec) + QStringLiteral("/evolution-calendar-factory"));
}

bool PrivateCalendarService::started()
{
    return startedFlag();
}

PrivateCalendarService* PrivateCalendarService::shared(QString* whyNot)
{
    // Both statics live for the process: a started service is handed to every caller, and a
    // recorded failure is returned again without a second attempt.
    static std::unique_ptr<PrivateCalendarService> service;
    static QString failure;
    if (service)
        return service.get();
    if (!failure.isEmpty()) {
        *whyNot = failure;
        return nullptr;
    }
    if (!installed()) {
        failure = QStringLiteral("Evolution Data Server is not installed (scripts/install-deps)");
        *whyNot = failure;
        return nullptr;
    }
    std::unique_ptr<PrivateCalendarService> fresh(new PrivateCalendarService);
    // Marked before the attempt, so started() tells whether a start was ever tried, successful or
    // not.
    startedFlag() = true;
    // On failure `fresh` is destroyed on return, and its destructor stops whatever processes it
    // spawned and removes its folder.
    if (!fresh->start(&failure)) {
        *whyNot = failure;
        return nullptr;
    }
    service = std::move(fresh);
    return service.get();
}

bool PrivateCalendarService::start(QString* whyNot)
{
    // A fresh folder per instance holds the home directory, the runtime directory and the bus
    // socket.
    m_folder = QDir::tempPath() + QStringLiteral("/pv-eds-") + QUuid::createUuid().toString(QUuid::Id128);
    m_home = m_folder + QStringLiteral("/home");
    const QString runtime = m_folder + QStringLiteral("/runtime");
    for (const QString& folder : { m_home + QStringLiteral("/.config"), m_home + QStringLiteral("/.local/share"),
                                   m_home + QStringLiteral("/.cache"), runtime })
        QDir().mkpath(folder);
    // XDG runtime directories are expected to be owner-only.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = m_folder + QStringLiteral("/bus");
    m_busAddress = QStringLiteral("unix:path=") + socket;

    // Set before the bus starts: the services it starts take its environment.
    QStringList environment;
    // The current environment minus HOME, every XDG_ and DBUS_ variable and GSETTINGS_BACKEND;
    // those are then set again to point into the private folder and bus, and the memory backend
    // keeps settings writes in memory.
    for (char** variable = environ; *variable; ++variable) {
        const QString entry = QString::fromLocal8Bit(*variable);
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        if (name == QLatin1String("HOME") || name.startsWith(QLatin1String("XDG_")) || name.startsWith(QLatin1String("DBUS_"))
            || name == QLatin1String("GSETTINGS_BACKEND"))
            continue;
        environment.append(entry);
    }
    environment << QStringLiteral("HOME=") + m_home << QStringLiteral("XDG_CONFIG_HOME=") + m_home + QStringLiteral("/.config")
                << QStringLiteral("XDG_DATA_HOME=") + m_home + QStringLiteral("/.local/share")
                << QStringLiteral("XDG_CACHE_HOME=") + m_home + QStringLiteral("/.cache")
                << QStringLiteral("XDG_RUNTIME_DIR=") + runtime << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_busAddress
                << QStringLiteral("GSETTINGS_BACKEND=memory");

    // --nofork keeps the daemon as the spawned process itself, so its pid stays the id of the new
    // group it leads.
    const pid_t bus = spawnIn(QStringLiteral("/usr/bin/dbus-daemon"),
                              { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                QStringLiteral("--address=") + m_busAddress },
                              environment, 0);
    if (bus <= 0) {
        *whyNot = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    // Recorded as soon as the bus runs, so any later failure still lets the destructor stop it.
    m_processGroup = bus;
    // The socket file appearing is taken as the bus being ready, waited for up to 10 seconds.
    if (!pollUntil([&] { return QFileInfo::exists(socket); }, 10000)) {
        *whyNot = QStringLiteral("the private session bus did not come up");
        return false;
    }
    const struct {
        const char* program;
        const char* name;
    } daemons[] = {
        { "evolution-source-registry", "org.gnome.evolution.dataserver.Sources5" },
        { "evolution-calendar-factory", "org.gnome.evolution.dataserver.Calendar8" },
    };
    // Started in order, registry first, each joining the bus's process group and waited for until
    // it owns its bus name, up to 20 seconds.
    for (const auto& daemon : daemons) {
        if (spawnIn(QString::fromLatin1(kLibexec) + QLatin1Char('/') + QString::fromLatin1(daemon.program), {},
                    environment, m_processGroup)
            <= 0) {
            *whyNot = QString::fromLatin1(daemon.program) + QStringLiteral(" did not start");
            return false;
        }
        if (!nameOwned(m_busAddress, QString::fromLatin1(daemon.name), 20000)) {
            *whyNot = QString::fromLatin1(daemon.program) + QStringLiteral(" did not appear on the private bus");
            return false;
        }
    }

    // This process's own GLib session connection goes to the private bus from now on, and
    // the end of the bus must not end the process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
    GError* error = nullptr;
    // g_bus_get_sync reads the address just set through qputenv.
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        *whyNot = QStringLiteral("GLib did not reach the private bus: ") + QString::fromUtf8(error->message);
        g_clear_error(&error);
        return false;
    }
    // Held for the process: GLib keeps its session connection only while someone does.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // The reference is kept in m_connection and released in the destructor.
    m_connection = connection;
    return connectClient(whyNot);
}

bool PrivateCalendarService::connectClient(QString* whyNot)
{
    // One Deadline covers both calls below, so opening the registry and the calendar share 15
    // seconds in all.
    Deadline deadline(kCallSeconds);
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(deadline.get(), &error);
    if (!registry) {
        *whyNot = QStringLiteral("no source registry: ") + QString::fromUtf8(error ? error->message : "");
        g_clear_error(&error);
        return false;
    }
    m_registry = registry;
    ESource* builtin = e_source_registry_ref_builtin_calendar(registry);
    // The Deadline's cancellable bounds this call as well.
    EClient* client = e_cal_client_connect_sync(builtin, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, -1, deadline.get(), &error);
    // The reference from ref_builtin_calendar is released whether or not the client connected.
    g_object_unref(builtin);
    if (!client) {
        *whyNot = QStringLiteral("the built-in calendar did not open: ") + QString::fromUtf8(error ? error->message : "");
        g_clear_error(&error);
        return false;
    }
    m_client = client;
    return true;
}

PrivateCalendarService::~PrivateCalendarService()
{
    // Handles are released before the processes they talk to are stopped.
    if (m_client)
        g_object_unref(m_client);
    if (m_registry)
        g_object_unref(m_registry);
    if (m_connection)
        g_object_unref(m_connection);
    if (m_processGroup > 0) {
        // The group holds the bus and every service it started.
        ::kill(-m_processGroup, SIGTERM);
        // Reaps exited children while polling; kill with signal 0 fails once no process of the
        // group remains. After at most 3 seconds SIGKILL ends any survivor, and the blocking
        // waitpid reaps the rest.
        pollUntil(
            [&] {
                while (::waitpid(-m_processGroup, nullptr, WNOHANG) > 0) { }
                return ::kill(-m_processGroup, 0) != 0;
            },
            3000);
        ::kill(-m_processGroup, SIGKILL);
        while (::waitpid(-m_processGroup, nullptr, 0) > 0) { }
    }
    // m_folder is empty when start() never ran.
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

QString PrivateCalendarService::addEvent(const QString& icalendar)
{
    // The UID comes from the first "UID:" line, its optional carriage return excluded by the lazy
    // match; the returned string is empty when there is no such line.
    static const QRegularExpression uidLine(QStringLiteral("(?m)^UID:(.+?)\\r?$"));
    const QString uid = uidLine.match(icalendar).captured(1).trimmed();
    QString text = icalendar;
    // Any text lacking "BEGIN:VCALENDAR" is wrapped in a minimal VCALENDAR before parsing.
    if (!text.contains(QLatin1String("BEGIN:VCALENDAR")))
        text = QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n") + text + QStringLiteral("\r\nEND:VCALENDAR\r\n");
    // An empty string signals failure, the same as a text without a UID.
    if (!addEvents({ text }))
        return {};
    return uid;
}

bool PrivateCalendarService::addEvents(const QStringList& texts)
{
    // The 60 seconds cover the timezone additions and the creation together.
    Deadline deadline(kCallSeconds * 4);
    static const QRegularExpression tzid(QStringLiteral("TZID=([^:;\\r\\n]+)"));
    QSet<QString> zones;
    GSList* components = nullptr;
    for (const QString& text : texts) {
        // TZID names are gathered from every text, parsed or not; "DTSTART;TZID=Europe/Berlin:..."
        // yields "Europe/Berlin".
        for (const QRegularExpressionMatch& match : tzid.globalMatch(text))
            zones.insert(match.captured(1));
        ICalComponent* parsed = i_cal_component_new_from_string(text.toUtf8().constData());
        // Texts libical cannot parse are skipped without failing the batch.
        if (!parsed)
            continue;
        // A text that is itself a VEVENT is kept as parsed; otherwise each VEVENT inside is
        // cloned, since `parsed` is released after the loop.
        if (i_cal_component_isa(parsed) == I_CAL_VEVENT_COMPONENT) {
            // Prepending is constant time; the list is reversed before creation to restore text
            // order.
            components = g_slist_prepend(components, parsed);
            continue;
        }
        for (ICalComponent* event = i_cal_component_get_first_component(parsed, I_CAL_VEVENT_COMPONENT); event;
             event = i_cal_component_get_next_component(parsed, I_CAL_VEVENT_COMPONENT)) {
            components = g_slist_prepend(components, i_cal_component_clone(event));
            g_object_unref(event);
        }
        g_object_unref(parsed);
    }
    // Each zone as calendar programs write it: a VTIMEZONE under the TZID the events use.
    for (const QString& zone : zones) {
        // Names without a builtin libical zone are skipped.
        ICalTimezone* builtin = i_cal_timezone_get_builtin_timezone(zone.toUtf8().constData());
        if (!builtin)
            continue;
        ICalComponent* definition = i_cal_timezone_get_component(builtin);
        if (!definition)
            continue;
        ICalComponent* named = i_cal_component_clone(definition);
        g_object_unref(definition);
        if (ICalProperty* tzid = i_cal_component_get_first_property(named, I_CAL_TZID_PROPERTY)) {
            i_cal_property_set_tzid(tzid, zone.toUtf8().constData());
            g_object_unref(tzid);
        }
        ICalTimezone* written = i_cal_timezone_new();
        i_cal_timezone_set_component(written, named);
        // The result of adding the zone is not checked, so a failed add does not stop the events
        // from being created.
        e_cal_client_add_timezone_sync(clientOf(m_client), written, deadline.get(), nullptr);
        g_object_unref(written);
        g_object_unref(named);
    }
    components = g_slist_reverse(components);
    GError* error = nullptr;
    GSList* uids = nullptr;
    // With no VEVENT collected nothing is sent and false is returned.
    const bool added = components
        && e_cal_client_create_objects_sync(clientOf(m_client), components, E_CAL_OPERATION_FLAG_NONE, &uids,
                                            deadline.get(), &error);
    // The error and the server's returned UIDs are discarded; only success is reported.
    g_clear_error(&error);
    g_slist_free_full(uids, g_free);
    g_slist_free_full(components, g_object_unref);
    return added;
}

bool PrivateCalendarService::removeEvent(const QString& uid)
{
    Deadline deadline(kCallSeconds);
    GError* error = nullptr;
    // A null recurrence id with E_CAL_OBJ_MOD_ALL addresses the event as a whole, every instance
    // included.
    const bool removed = e_cal_client_remove_object_sync(clientOf(m_client), uid.toUtf8().constData(), nullptr,
                                                         E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, deadline.get(), &error);
    g_clear_error(&error);
    return removed;
}

bool PrivateCalendarService::removeAllEvents()
{
    Deadline deadline(kCallSeconds * 4);
    GError* error = nullptr;
    GSList* uids = nullptr;
    // "#t" is the query expression that matches every object in the calendar.
    if (!e_cal_client_get_object_list_as_comps_sync(clientOf(m_client), "#t", &uids, deadline.get(), &error)) {
        g_clear_error(&error);
        return false;
    }
    GSList* ids = nullptr;
    for (GSList* item = uids; item; item = item->next) {
        ECalComponent* component = E_CAL_COMPONENT(item->data);
        // Ids carry only the UID, no recurrence id, so each removal below covers a whole event
        // with MOD_ALL.
        ids = g_slist_prepend(ids, e_cal_component_id_new(e_cal_component_get_uid(component), nullptr));
    }
    g_slist_free_full(uids, g_object_unref);
    bool removed = true;
    // An empty calendar counts as success without a removal call.
    if (ids) {
        removed = e_cal_client_remove_objects_sync(clientOf(m_client), ids, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                                   deadline.get(), &error);
        g_clear_error(&error);
    }
    g_slist_free_full(ids, reinterpret_cast<GDestroyNotify>(e_cal_component_id_free));
    return removed;
}

bool PrivateCalendarService::addMailIdentity(const QString& address)
{
    Deadline deadline(kCallSeconds);
    GError* error = nullptr;
    // Without a D-Bus object or main context this makes a new source outside the registry;
    // committing it below adds it to the registry.
    ESource* source = e_source_new(nullptr, nullptr, &error);
    if (!source) {
        g_clear_error(&error);
        return false;
    }
    e_source_set_display_name(source, address.toUtf8().constData());
    // Asking for the mail identity extension adds it to the new source, which then carries the
    // address.
    auto* identity = static_cast<ESourceMailIdentity*>(e_source_get_extension(source, E_SOURCE_EXTENSION_MAIL_IDENTITY));
    e_source_mail_identity_set_address(identity, address.toUtf8().constData());
    const bool committed = e_source_registry_commit_source_sync(registryOf(m_registry), source, deadline.get(), &error);
    g_clear_error(&error);
    g_object_unref(source);
    return committed;
}

bool PrivateCalendarService::setBuiltinCalendarEnabled(bool enabled)
{
    Deadline deadline(kCallSeconds);
    // Toggles the built-in calendar's enabled flag and writes the source back through the
    // registry's service; the result of that write is returned.
    ESource* builtin = e_source_registry_ref_builtin_calendar(registryOf(m_registry));
    e_source_set_enabled(builtin, enabled);
    GError* error = nullptr;
    const bool written = e_source_write_sync(builtin, deadline.get(), &error);
    g_clear_error(&error);
    g_object_unref(builtin);
    return written;
}
