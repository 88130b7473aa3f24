/*
 * Serves desktop calendar events from Evolution Data Server on a dedicated worker thread. Each
 * public method of EdsCalendarStore only posts a closure to the Worker's private GLib main
 * context, so registry, client and view calls, and the handlers they answer, all run on that
 * thread. The Worker connects lazily: ensureRegistry() opens the session bus and source registry,
 * syncCalendars() lists the enabled calendars and prunes the cache, and connect() opens one client
 * per source uid, plus a live view while watching. fetch() expands each calendar's instances
 * through addInstance() into a Snapshot. Registry, view and backend-died signals all end in
 * notifyChanged().
 */
#include "Platform/linux/EdsCalendarStore.h"

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace {

// Owns one reference of a GObject.
template <typename T>
class GRef {
public:
    GRef() = default;
    // Adopts the reference it is given without adding one; the destructor or reset() drops it.
    explicit GRef(T* object)
        : m_object(object)
    {
    }
    GRef(GRef&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    // Self-move is skipped, since reset() would otherwise release the very object being kept.
    GRef& operator=(GRef&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void reset()
    {
        if (m_object)
            g_object_unref(m_object);
        m_object = nullptr;
    }

private:
    T* m_object = nullptr;
};

// A null C string becomes absent rather than empty, so a missing property stays distinguishable
// from an empty one.
std::optional<QString> text(const char* value)
{
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

// Takes ownership of a GLib-allocated string: it copies the text into a QString, then frees the
// original.
QString takeText(gchar* value)
{
    QString result = QString::fromUtf8(value);
    g_free(value);
    return result;
}

QDateTime instant(ICalTime* time, ICalTimezone* fallbackZone)
{
    // A time of its own zone (or UTC) converts in that zone; a floating time is the
    // desktop's local time.
    ICalTimezone* zone = i_cal_time_get_timezone(time);
    // The fallback is the desktop zone the Worker loads at start, used only when the time carries
    // no zone.
    return QDateTime::fromSecsSinceEpoch(qint64(i_cal_time_as_timet_with_zone(time, zone ? zone : fallbackZone)),
                                         Qt::UTC);
}

bool hasProperty(ICalComponent* component, ICalPropertyKind kind)
{
    GRef<ICalProperty> property(i_cal_component_get_first_property(component, kind));
    return bool(property);
}

std::vector<CalendarAttendee> attendees(ICalComponent* component)
{
    std::vector<CalendarAttendee> result;
    // Each step assigns a new GRef, which releases the previous property before holding the next;
    // the loop ends when the next lookup returns null.
    for (GRef<ICalProperty> property(i_cal_component_get_first_property(component, I_CAL_ATTENDEE_PROPERTY)); property;
         property = GRef<ICalProperty>(i_cal_component_get_next_property(component, I_CAL_ATTENDEE_PROPERTY))) {
        CalendarAttendee attendee;
        attendee.address = QString::fromUtf8(i_cal_property_get_attendee(property.get()));
        if (gchar* name = i_cal_property_get_parameter_as_string(property.get(), "CN"))
            attendee.name = takeText(name);
        if (gchar* answer = i_cal_property_get_parameter_as_string(property.get(), "PARTSTAT"))
            attendee.declined = takeText(answer).compare(QLatin1String("DECLINED"), Qt::CaseInsensitive) == 0;
        result.push_back(std::move(attendee));
    }
    return result;
}

// The calendar service matches a window against times whose zone it knows; an event whose
// zone it cannot resolve is matched as if written in UTC. The service is asked for a window
// wider by the largest offset from UTC, and the instants resolved here decide.
constexpr time_t kLargestZoneOffsetSeconds = 14 * 3600;

// Carries one calendar's window and output through the callback's data pointer; occurrences points
// at the snapshot's vector, which outlives the generation call.
struct InstanceSink {
    QString calendarID;
    ICalTimezone* localZone;
    QDateTime from;
    QDateTime to;
    std::vector<CalendarOccurrence>* occurrences;
};

// Called once per expanded instance; it always returns TRUE, so generation goes on even after an
// instance falls outside the window.
gboolean addInstance(ICalComponent* component, ICalTime* start, ICalTime* end, gpointer data, GCancellable*, GError**)
{
    auto* sink = static_cast<InstanceSink*>(data);
    CalendarOccurrence occurrence;
    occurrence.calendarID = sink->calendarID;
    occurrence.eventID = QString::fromUtf8(i_cal_component_get_uid(component));
    occurrence.startsAt = instant(start, sink->localZone);
    // With a 10:00 to 11:00 window, an instance from 09:00 to 10:00 is dropped because its end is
    // not after 10:00, and one from 10:30 to 12:00 is kept. A zero-length instance at 10:00 is
    // kept, while one at 11:00 is dropped.
    const QDateTime instanceEnd = instant(end, sink->localZone);
    // Overlapping the window; an instance without length counts when it starts inside.
    if (occurrence.startsAt >= sink->to || (instanceEnd > occurrence.startsAt ? instanceEnd <= sink->from
                                                                               : occurrence.startsAt < sink->from))
        return TRUE;
    // libecal gives every instance an end; an event without DTEND or DURATION has none.
    if (hasProperty(component, I_CAL_DTEND_PROPERTY) || hasProperty(component, I_CAL_DURATION_PROPERTY))
        occurrence.endsAt = instanceEnd;
    // A DTSTART written as a date rather than a date-time marks the occurrence all-day; with no
    // DTSTART it is not all-day.
    GRef<ICalTime> declaredStart(i_cal_component_get_dtstart(component));
    occurrence.allDay = declaredStart && i_cal_time_is_date(declaredStart.get());
    occurrence.cancelled = i_cal_component_get_status(component) == I_CAL_STATUS_CANCELLED;
    occurrence.title = text(i_cal_component_get_summary(component));
    occurrence.location = text(i_cal_component_get_location(component));
    occurrence.notes = text(i_cal_component_get_description(component));
    // Only the first URL property is read.
    if (GRef<ICalProperty> url(i_cal_component_get_first_property(component, I_CAL_URL_PROPERTY)); url)
        occurrence.url = text(i_cal_property_get_url(url.get()));
    occurrence.attendees = attendees(component);
    sink->occurrences->push_back(std::move(occurrence));
    return TRUE;
}

QString withoutMailto(QString address)
{
    if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        address.remove(0, 7);
    return address.trimmed();
}

} // namespace

// Lives on the store's thread: everything below runs there, reached through `post`.
class EdsCalendarStore::Worker {
public:
    // The context is new and private, so nothing here is dispatched by the application's own main
    // loop.
    Worker()
        : m_context(g_main_context_new())
        , m_loop(g_main_loop_new(m_context, FALSE))
        , m_cancellable(g_cancellable_new())
    {
        m_thread = std::thread([this] {
            // Making the context this thread's default lets libecal attach its signals and
            // internal async work here for the thread's whole life.
            g_main_context_push_thread_default(m_context);
            m_localZone = e_cal_util_get_system_timezone();
            g_main_loop_run(m_loop);
            // After the loop quits, clients, views, the registry and the bus are released on this
            // thread, where they were made.
            forgetEverything();
            m_registry.reset();
            m_bus.reset();
            // Let the last unreferenced proxies finish on this context, a bounded number of turns.
            for (int turn = 0; turn < 100 && g_main_context_iteration(m_context, FALSE); ++turn) { }
            g_main_context_pop_thread_default(m_context);
        });
    }

    ~Worker()
    {
        // Cancelling first makes a blocking call in flight return early. The quit is posted like
        // any other closure, so the loop stops from its own thread.
        g_cancellable_cancel(m_cancellable);
        post([this] { g_main_loop_quit(m_loop); });
        // Joined before the unrefs, so the thread no longer touches the cancellable, loop or
        // context when they go.
        m_thread.join();
        g_object_unref(m_cancellable);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    // Queues `work` on the worker's context, never running it on the caller's thread.
    void post(std::function<void()> work)
    {
        // The heap copy of work is freed by the destroy notify when the source is removed after
        // its single run.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, m_context);
        // The attached context now holds the source, so dropping this reference leaves the context
        // as its only owner.
        g_source_unref(source);
    }

    void fetch(time_t from, time_t to, const SnapshotHandler& handler)
    {
        Snapshot snapshot;
        // Without a registry, the handler is still called exactly once, with an empty snapshot
        // whose accessible flag stays false.
        if (!ensureRegistry()) {
            handler(std::move(snapshot));
            return;
        }
        snapshot.accessible = true;
        const std::vector<GRef<ESource>> calendars = syncCalendars();
        // Counts every enabled calendar, including ones whose client fails to connect below and so
        // add no occurrences.
        snapshot.calendarCount = int(calendars.size());
        for (const GRef<ESource>& source : calendars) {
            Calendar* calendar = connect(source.get());
            if (!calendar)
                continue;
            if (!calendar->address.isEmpty())
                snapshot.userAddresses.append(calendar->address);
            InstanceSink sink { QString::fromUtf8(e_source_get_uid(source.get())), m_localZone,
                                QDateTime::fromSecsSinceEpoch(qint64(from), Qt::UTC),
                                QDateTime::fromSecsSinceEpoch(qint64(to), Qt::UTC), &snapshot.occurrences };
            // The blocking call stalls only this thread, and m_cancellable lets destruction
            // interrupt it. Its result is ignored, so a failing calendar simply adds nothing.
            e_cal_client_generate_instances_sync(calendar->client.get(), from - kLargestZoneOffsetSeconds,
                                                 to + kLargestZoneOffsetSeconds, m_cancellable, addInstance, &sink);
        }
        // Mail identity addresses and aliases are appended after the calendars' own, with no
        // removal of duplicates.
        snapshot.userAddresses.append(identityAddresses());
        handler(std::move(snapshot));
    }

    AccessAnswer requestAccess()
    {
        // Drops every connection and the registry, so the answer comes from a freshly opened
        // registry rather than a cached one.
        forgetEverything();
        m_registry.reset();
        return ensureRegistry() ? AccessAnswer::granted : AccessAnswer::failed;
    }

    void setOnChanged(ChangeHandler handler) { m_onChanged = std::move(handler); }

    void startWatching()
    {
        // Set before the registry check, so a later connect() still opens views even if this
        // attempt fails.
        m_watching = true;
        if (!ensureRegistry())
            return;
        // Because m_watching is now set, connecting each enabled calendar also opens its view.
        for (const GRef<ESource>& source : syncCalendars())
            connect(source.get());
    }

    void stopWatching()
    {
        m_watching = false;
        // Clients stay cached and only their views go, so a later startWatching reopens views on
        // the same clients.
        for (auto& [uid, calendar] : m_calendars)
            dropView(calendar);
    }

    void reset()
    {
        forgetEverything();
        m_registry.reset();
    }

private:
    // One cache entry per source uid. died is set by backendDied and makes the next syncCalendars
    // drop the entry.
    struct Calendar {
        GRef<ECalClient> client;
        GRef<ECalClientView> view;
        QString address;
        bool died = false;
    };

    bool ensureRegistry()
    {
        if (m_registry)
            return true;
        // A closed bus is discarded, so the next call tries a new session bus connection.
        if (m_bus && g_dbus_connection_is_closed(m_bus.get()))
            m_bus.reset();
        if (!m_bus) {
            // The desktop's session bus ending must not end the program (GLib's default).
            m_bus = GRef<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, m_cancellable, nullptr));
            if (!m_bus)
                return false;
            g_dbus_connection_set_exit_on_close(m_bus.get(), FALSE);
        }
        GError* error = nullptr;
        // Error details are discarded; failure shows only as a null registry and a false return.
        m_registry = GRef<ESourceRegistry>(e_source_registry_new_sync(m_cancellable, &error));
        g_clear_error(&error);
        if (!m_registry)
            return false;
        // The handlers carry this as their data, which is how forgetEverything later finds and
        // disconnects them.
        for (const char* signal : { "source-added", "source-changed", "source-removed", "source-enabled", "source-disabled" })
            g_signal_connect(m_registry.get(), signal, G_CALLBACK(sourceChanged), this);
        return true;
    }

    // The calendars turned on now; connections to the others are dropped.
    std::vector<GRef<ESource>> syncCalendars()
    {
        std::vector<GRef<ESource>> calendars;
        std::set<std::string> uids;
        // The list holds one reference per source, and each GRef adopts it, so only the list cells
        // are freed afterwards.
        GList* enabled = e_source_registry_list_enabled(m_registry.get(), E_SOURCE_EXTENSION_CALENDAR);
        for (GList* item = enabled; item; item = item->next) {
            auto* source = E_SOURCE(item->data);
            uids.insert(e_source_get_uid(source));
            calendars.emplace_back(source); // takes the list's reference
        }
        g_list_free(enabled);
        // A cached calendar is removed if its uid is no longer enabled or its backend died; a dead
        // but enabled one is reconnected by the next connect().
        for (auto it = m_calendars.begin(); it != m_calendars.end();) {
            if (!uids.count(it->first) || it->second.died) {
                dropView(it->second);
                it = m_calendars.erase(it);
            } else {
                ++it;
            }
        }
        return calendars;
    }

    Calendar* connect(ESource* source)
    {
        const std::string uid = e_source_get_uid(source);
        auto found = m_calendars.find(uid);
        if (found == m_calendars.end()) {
            GError* error = nullptr;
            // A wait of -1 returns as soon as the backend is opened; a positive wait waits
            // the whole time for an offline backend to come online.
            EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, -1, m_cancellable, &error);
            g_clear_error(&error);
            // A failed connect caches nothing, so the next call tries again.
            if (!client)
                return nullptr;
            Calendar calendar;
            calendar.client = GRef<ECalClient>(E_CAL_CLIENT(client));
            e_cal_client_set_default_timezone(calendar.client.get(), m_localZone);
            gchar* address = nullptr;
            // When the backend reports no address, address stays empty and fetch adds nothing for
            // this calendar.
            if (e_client_get_backend_property_sync(client, E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &address,
                                                   m_cancellable, nullptr))
                calendar.address = withoutMailto(takeText(address));
            g_signal_connect(client, "backend-died", G_CALLBACK(backendDied), this);
            found = m_calendars.emplace(uid, std::move(calendar)).first;
        }
        // Reached for both new and cached entries, so a calendar cached while not watching gets
        // its view on the next call made while watching.
        if (m_watching && !found->second.view)
            openView(found->second);
        return &found->second;
    }

    void openView(Calendar& calendar)
    {
        ECalClientView* view = nullptr;
        GError* error = nullptr;
        // "#t" is the query matching every object. On failure the calendar stays viewless and
        // connect() retries while watching.
        if (!e_cal_client_get_view_sync(calendar.client.get(), "#t", &view, m_cancellable, &error)) {
            g_clear_error(&error);
            return;
        }
        calendar.view = GRef<ECalClientView>(view);
        // Only changes from now on: the events already there are the fetch's business.
        e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
        for (const char* signal : { "objects-added", "objects-modified", "objects-removed" })
            g_signal_connect(view, signal, G_CALLBACK(viewChanged), this);
        // A start failure is ignored, and the view is kept.
        e_cal_client_view_start(view, &error);
        g_clear_error(&error);
    }

    void dropView(Calendar& calendar)
    {
        if (!calendar.view)
            return;
        // Handlers are disconnected before the stop, so no change notice comes from a view being
        // torn down.
        g_signal_handlers_disconnect_by_data(calendar.view.get(), this);
        e_cal_client_view_stop(calendar.view.get(), nullptr);
        calendar.view.reset();
    }

    void forgetEverything()
    {
        // Views and client handlers are detached before clear() releases the clients.
        for (auto& [uid, calendar] : m_calendars) {
            dropView(calendar);
            g_signal_handlers_disconnect_by_data(calendar.client.get(), this);
        }
        m_calendars.clear();
        // Only the handlers are removed here; callers reset m_registry themselves.
        if (m_registry)
            g_signal_handlers_disconnect_by_data(m_registry.get(), this);
    }

    QStringList identityAddresses() const
    {
        QStringList addresses;
        // Unlike the enabled-calendar list, these sources are released together with the list at
        // the end.
        GList* identities = e_source_registry_list_sources(m_registry.get(), E_SOURCE_EXTENSION_MAIL_IDENTITY);
        for (GList* item = identities; item; item = item->next) {
            auto* identity = static_cast<ESourceMailIdentity*>(
                e_source_get_extension(E_SOURCE(item->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
            if (gchar* address = e_source_mail_identity_dup_address(identity)) {
                const QString trimmed = takeText(address).trimmed();
                if (!trimmed.isEmpty())
                    addresses.append(trimmed);
            }
            if (GHashTable* aliases = e_source_mail_identity_get_aliases_as_hash_table(identity)) {
                GHashTableIter iterator;
                gpointer key = nullptr;
                g_hash_table_iter_init(&iterator, aliases);
                // Each alias key is taken as one more address, trimmed.
                while (g_hash_table_iter_next(&iterator, &key, nullptr))
                    addresses.append(QString::fromUtf8(static_cast<const char*>(key)).trimmed());
                g_hash_table_unref(aliases);
            }
        }
        g_list_free_full(identities, g_object_unref);
        return addresses;
    }

    void notifyChanged()
    {
        // Notices are dropped unless watching with a handler set, so calendars connected only for
        // a fetch raise nothing.
        if (m_watching && m_onChanged)
            m_onChanged();
    }

    static void sourceChanged(ESourceRegistry*, ESource*, gpointer self) { static_cast<Worker*>(self)->notifyChanged(); }
    static void viewChanged(ECalClientView*, gpointer, gpointer self) { static_cast<Worker*>(self)->notifyChanged(); }
    static void backendDied(EClient* client, gpointer self)
    {
        auto* worker = static_cast<Worker*>(self);
        // The client is matched by pointer against the cache. The entry is flagged rather than
        // erased, so the client is not released while it is still emitting.
        for (auto& [uid, calendar] : worker->m_calendars) {
            if (E_CLIENT(calendar.client.get()) == client)
                calendar.died = true; // dropped at the next look, outside this signal
        }
        worker->notifyChanged();
    }

    // These raw pointers are owned by the Worker and released in its destructor, after the thread
    // has joined.
    GMainContext* m_context;
    GMainLoop* m_loop;
    GCancellable* m_cancellable;
    std::thread m_thread;
    // The desktop's zone, for times written without one; owned by libecal.
    ICalTimezone* m_localZone = nullptr;

    GRef<GDBusConnection> m_bus;
    GRef<ESourceRegistry> m_registry;
    std::map<std::string, Calendar> m_calendars;
    ChangeHandler m_onChanged;
    bool m_watching = false;
};

// The worker thread starts here, but nothing connects to the bus until a posted call needs it.
EdsCalendarStore::EdsCalendarStore()
    : m_worker(std::make_unique<Worker>())
{
}

// Destroying m_worker cancels, quits and joins the thread, so this returns only after the worker
// has stopped.
EdsCalendarStore::~EdsCalendarStore() = default;

void EdsCalendarStore::fetch(const QDateTime& from, const QDateTime& to, SnapshotHandler handler)
{
    // Sub-second parts are dropped. The handler is called on the worker thread, not the caller's.
    const time_t start = time_t(from.toSecsSinceEpoch());
    const time_t end = time_t(to.toSecsSinceEpoch());
    Worker* worker = m_worker.get();
    // The raw pointer stays valid inside the closure, because the Worker joins its thread before
    // it is destroyed.
    worker->post([worker, start, end, handler = std::move(handler)] { worker->fetch(start, end, handler); });
}

void EdsCalendarStore::requestAccess(AccessHandler handler)
{
    Worker* worker = m_worker.get();
    worker->post([worker, handler = std::move(handler)] { handler(worker->requestAccess()); });
}

void EdsCalendarStore::setOnChanged(ChangeHandler handler)
{
    Worker* worker = m_worker.get();
    // mutable lets the captured handler be moved into the Worker instead of copied.
    worker->post([worker, handler = std::move(handler)]() mutable { worker->setOnChanged(std::move(handler)); });
}

void EdsCalendarStore::startWatching()
{
    Worker* worker = m_worker.get();
    worker->post([worker] { worker->startWatching(); });
}

void EdsCalendarStore::stopWatching()
{
    Worker* worker = m_worker.get();
    worker->post([worker] { worker->stopWatching(); });
}

void EdsCalendarStore::reset()
{
    Worker* worker = m_worker.get();
    worker->post([worker] { worker->reset(); });
}
