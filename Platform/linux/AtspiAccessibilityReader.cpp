#include "Platform/linux/AtspiAccessibilityReader.h"

#include "Platform/Log.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"

#include <QHash>
#include <QList>
#include <QPair>

#include <atspi/atspi.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;
using ElementKey = QPair<QString, QString>; // bus name, object path

// The most recent elements handed out, kept so later questions can reach them.
constexpr qsizetype keptElements = 128;

const Logger& accessibilityLog()
{
    static const Logger logger(QStringLiteral("accessibility"));
    return logger;
}

// Takes a GError out, answering whether there was one.
bool failed(GError*& error)
{
    if (!error)
        return false;
    g_error_free(error);
    error = nullptr;
    return true;
}

ElementKey keyOf(AtspiAccessible* accessible)
{
    const auto* object = reinterpret_cast<const AtspiObject*>(accessible);
    if (!object || !object->app || !object->app->bus_name || !object->path)
        return {};
    return { QString::fromUtf8(object->app->bus_name), QString::fromUtf8(object->path) };
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (!states)
        return false;
    const bool present = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return present;
}

// The children of `parent`, each with a reference of its own.
QList<AtspiAccessible*> childrenOf(AtspiAccessible* parent)
{
    QList<AtspiAccessible*> children;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(parent, &error);
    if (failed(error) || count <= 0)
        return children;
    for (gint index = 0; index < count; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(parent, index, &error);
        if (failed(error) || !child)
            continue;
        children.append(child);
    }
    return children;
}

// The one thread that talks to libatspi, with its own GLib main loop. It lives as long
// as the process: libatspi cannot be started twice.
class AtspiThread {
public:
    static AtspiThread& shared()
    {
        static AtspiThread* instance = new AtspiThread;
        return *instance;
    }

    void post(std::function<void()> job)
    {
        auto* heapJob = new std::function<void()>(std::move(job));
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            heapJob, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // From here on: the thread's own state, touched only on the thread.

    bool isReady() const { return m_ready; }
    // Whether the thread has connected (or failed to), so questions are answered now.
    bool hasStarted() const { return m_started.load(std::memory_order_acquire); }

    bool busAnswers()
    {
        if (!m_ready)
            return false;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop)
            return false;
        GError* error = nullptr;
        atspi_accessible_get_child_count(desktop, &error);
        g_object_unref(desktop);
        return !failed(error);
    }

    // The accessible application of a process.
    AtspiAccessible* application(qint64 processID)
    {
        if (!m_ready || processID <= 0)
            return nullptr;
        GError* error = nullptr;
        if (AtspiAccessible* known = m_applications.value(processID)) {
            const guint pid = atspi_accessible_get_process_id(known, &error);
            if (!failed(error) && qint64(pid) == processID)
                return known;
            g_object_unref(known);
            m_applications.remove(processID);
        }
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop)
            return nullptr;
        AtspiAccessible* found = nullptr;
        const QList<AtspiAccessible*> applications = childrenOf(desktop);
        for (AtspiAccessible* application : applications) {
            const guint pid = atspi_accessible_get_process_id(application, &error);
            if (!failed(error) && qint64(pid) == processID && !found)
                found = application;
            else
                g_object_unref(application);
        }
        g_object_unref(desktop);
        if (found)
            m_applications.insert(processID, found);
        return found;
    }

    AtspiAccessible* activeWindow(AtspiAccessible* application)
    {
        AtspiAccessible* active = nullptr;
        for (AtspiAccessible* window : childrenOf(application)) {
            if (!active && hasState(window, ATSPI_STATE_ACTIVE))
                active = window;
            else
                g_object_unref(window);
        }
        return active;
    }

    std::optional<AccessibleElement> focusedElement(qint64 processID, Deadline deadline)
    {
        AtspiAccessible* application = this->application(processID);
        if (!application)
            return std::nullopt;
        const QString busName = keyOf(application).first;

        // The last focus event of the application, when its element still has the focus.
        if (AtspiAccessible* announced = m_focusByBus.value(busName)) {
            if (hasState(announced, ATSPI_STATE_FOCUSED))
                return remember(announced);
            forgetFocus(busName);
        }
        AtspiAccessible* found = searchFocused(application, deadline);
        if (!found)
            return std::nullopt;
        const AccessibleElement element = remember(found);
        g_object_unref(found);
        return element;
    }

    std::optional<QString> activeWindowTitle(qint64 processID)
    {
        AtspiAccessible* application = this->application(processID);
        if (!application)
            return std::nullopt;
        AtspiAccessible* window = activeWindow(application);
        if (!window)
            return std::nullopt;
        GError* error = nullptr;
        gchar* name = atspi_accessible_get_name(window, &error);
        g_object_unref(window);
        if (failed(error) || !name)
            return std::nullopt;
        const QString title = QString::fromUtf8(name);
        g_free(name);
        return title;
    }

    AccessibleFieldReading readField(const AccessibleElement& element, int parts)
    {
        AccessibleFieldReading reading;
        AtspiAccessible* accessible = m_elements.value({ element.busName, element.objectPath });
        if (!accessible)
            return reading;
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(accessible, &error);
        if (failed(error))
            return reading;
        gchar* roleName = atspi_role_get_name(role);
        if (roleName) {
            reading.role = QString::fromUtf8(roleName);
            g_free(roleName);
        }
        reading.isPassword = role == ATSPI_ROLE_PASSWORD_TEXT;
        const int textParts = AccessibilityReader::Value | AccessibilityReader::Selection | AccessibilityReader::SelectedText;
        if (reading.isPassword || !(parts & textParts))
            return reading;

        AtspiText* text = atspi_accessible_get_text_iface(accessible);
        if (!text)
            return reading;
        if (parts & AccessibilityReader::SelectedText)
            reading.selectedText = selectedText(text);
        if (!(parts & (AccessibilityReader::Value | AccessibilityReader::Selection))) {
            g_object_unref(text);
            return reading;
        }
        const gint count = atspi_text_get_character_count(text, &error);
        gchar* content = failed(error) ? nullptr : atspi_text_get_text(text, 0, count, &error);
        if (failed(error) || !content) {
            g_free(content);
            g_object_unref(text);
            return reading;
        }
        const QString value = QString::fromUtf8(content);
        g_free(content);
        if (parts & AccessibilityReader::Value)
            reading.value = value;
        if (parts & AccessibilityReader::Selection)
            reading.selection = selection(text, value);
        g_object_unref(text);
        return reading;
    }

private:
    AtspiThread()
        : m_context(g_main_context_new())
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "pv-accessibility");
        g_main_context_push_thread_default(m_context);
        // libatspi sets its bus up on GLib's default context; move it to ours at once so
        // the main thread's loop never dispatches it.
        const int started = atspi_init();
        m_ready = started == 0 || started == 1; // 1: started already, elsewhere in the process
        if (m_ready) {
            atspi_set_main_context(m_context);
            // Fresh states on every question: cached ones go stale without events.
            if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
                atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_NONE);
                g_object_unref(desktop);
            }
            AtspiEventListener* listener = atspi_event_listener_new(&AtspiThread::onFocusEvent, this, nullptr);
            GError* error = nullptr;
            if (!atspi_event_listener_register(listener, "object:state-changed:focused", &error) || failed(error))
                accessibilityLog().notice(QStringLiteral("focus_events_unavailable"));
        } else {
            accessibilityLog().notice(QStringLiteral("accessibility_bus_unavailable"));
        }
        m_started.store(true, std::memory_order_release);
        GMainLoop* loop = g_main_loop_new(m_context, FALSE);
        g_main_loop_run(loop);
    }

    static void onFocusEvent(AtspiEvent* event, void* data)
    {
        auto* self = static_cast<AtspiThread*>(data);
        if (event && event->source) {
            const ElementKey key = keyOf(event->source);
            if (!key.first.isEmpty()) {
                if (event->detail1) {
                    self->forgetFocus(key.first);
                    self->m_focusByBus.insert(key.first, ATSPI_ACCESSIBLE(g_object_ref(event->source)));
                } else if (AtspiAccessible* known = self->m_focusByBus.value(key.first); known && keyOf(known) == key) {
                    self->forgetFocus(key.first);
                }
            }
        }
        if (event)
            g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    void forgetFocus(const QString& busName)
    {
        if (AtspiAccessible* known = m_focusByBus.take(busName))
            g_object_unref(known);
    }

    // Depth first through the showing windows, the active one first; lists and tables
    // that manage their own items are not entered.
    AtspiAccessible* searchFocused(AtspiAccessible* application, Deadline deadline)
    {
        struct Item {
            AtspiAccessible* node;
            int depth;
        };
        QList<AtspiAccessible*> windows = childrenOf(application);
        std::stable_partition(windows.begin(), windows.end(),
                              [](AtspiAccessible* window) { return hasState(window, ATSPI_STATE_ACTIVE); });
        QList<Item> stack;
        for (auto window = windows.crbegin(); window != windows.crend(); ++window)
            stack.append(Item { *window, 0 });

        AtspiAccessible* found = nullptr;
        int visited = 0;
        while (!stack.isEmpty() && !found) {
            const Item item = stack.takeLast();
            if (++visited > AtspiAccessibilityReader::maxSearchNodes || SteadyClock::now() > deadline) {
                g_object_unref(item.node);
                break;
            }
            AtspiStateSet* states = atspi_accessible_get_state_set(item.node);
            const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
            const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
            const bool managesItems = states && atspi_state_set_contains(states, ATSPI_STATE_MANAGES_DESCENDANTS);
            if (states)
                g_object_unref(states);
            if (focused) {
                found = item.node;
                break;
            }
            if (showing && !managesItems && item.depth < AtspiAccessibilityReader::maxSearchDepth) {
                const QList<AtspiAccessible*> children = childrenOf(item.node);
                for (auto child = children.crbegin(); child != children.crend(); ++child)
                    stack.append(Item { *child, item.depth + 1 });
            }
            g_object_unref(item.node);
        }
        for (const Item& left : std::as_const(stack))
            g_object_unref(left.node);
        return found;
    }

    AccessibleElement remember(AtspiAccessible* accessible)
    {
        const ElementKey key = keyOf(accessible);
        if (!m_elements.contains(key)) {
            m_elements.insert(key, ATSPI_ACCESSIBLE(g_object_ref(accessible)));
            m_order.append(key);
            while (m_order.size() > keptElements) {
                if (AtspiAccessible* old = m_elements.take(m_order.takeFirst()))
                    g_object_unref(old);
            }
        }
        return AccessibleElement { key.first, key.second };
    }

    // The first selection's start and end (code points), when it is not empty.
    static std::optional<std::pair<gint, gint>> firstSelection(AtspiText* text)
    {
        GError* error = nullptr;
        const gint selections = atspi_text_get_n_selections(text, &error);
        if (failed(error) || selections <= 0)
            return std::nullopt;
        AtspiRange* range = atspi_text_get_selection(text, 0, &error);
        if (failed(error) || !range)
            return std::nullopt;
        const gint start = std::min(range->start_offset, range->end_offset);
        const gint end = std::max(range->start_offset, range->end_offset);
        g_free(range);
        if (end <= start || start < 0)
            return std::nullopt;
        return std::make_pair(start, end);
    }

    // The first selection's text, read alone so a long document is not copied whole;
    // empty for a caret without a selection.
    static std::optional<QString> selectedText(AtspiText* text)
    {
        GError* error = nullptr;
        if (const auto range = firstSelection(text)) {
            gchar* content = atspi_text_get_text(text, range->first, range->second, &error);
            if (failed(error) || !content) {
                g_free(content);
                return std::nullopt;
            }
            QString selected = QString::fromUtf8(content);
            g_free(content);
            return selected;
        }
        const gint caret = atspi_text_get_caret_offset(text, &error);
        if (failed(error) || caret < 0)
            return std::nullopt;
        return QString();
    }

    static std::optional<AccessibleTextRange> selection(AtspiText* text, const QString& value)
    {
        GError* error = nullptr;
        const gint caret = atspi_text_get_caret_offset(text, &error);
        if (failed(error) || caret < 0)
            return std::nullopt;
        if (const auto range = firstSelection(text)) {
            const qsizetype from = AtspiAccessibilityReader::utf16Offset(value, range->first);
            return AccessibleTextRange { from, AtspiAccessibilityReader::utf16Offset(value, range->second) - from };
        }
        return AccessibleTextRange { AtspiAccessibilityReader::utf16Offset(value, caret), 0 };
    }

    GMainContext* m_context;
    std::atomic<bool> m_started { false };
    bool m_ready = false;
    QHash<qint64, AtspiAccessible*> m_applications;
    QHash<QString, AtspiAccessible*> m_focusByBus;
    QHash<ElementKey, AtspiAccessible*> m_elements;
    QList<ElementKey> m_order;
};

gint timeoutMilliseconds(double seconds)
{
    return gint(std::clamp(seconds * 1000.0, 1.0, 60000.0));
}

// Asks the accessibility thread; the fallback answers when it takes too long. The first
// questions also wait for the thread to connect.
template<typename T, typename Job>
QCoro::Task<T> ask(Scheduler& scheduler, double timeoutSeconds, T fallback, Job job)
{
    OneShot<T> answer(scheduler);
    const double timeout = std::max(timeoutSeconds, 0.0);
    const double startup = AtspiThread::shared().hasStarted() ? 0.0 : AtspiAccessibilityReader::startupAllowance;
    auto giveUp = [answer, fallback] { answer.setValue(fallback); };
    const Scheduler::TimerId timer
        = scheduler.after(timeout + startup + AtspiAccessibilityReader::answerMargin, giveUp);
    AtspiThread::shared().post([answer, job, timeout] {
        if (answer.isSet())
            return; // given up already
        atspi_set_timeout(timeoutMilliseconds(timeout), timeoutMilliseconds(timeout));
        const Deadline deadline = SteadyClock::now()
            + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(timeout));
        answer.setValue(job(AtspiThread::shared(), deadline));
    });
    T result = co_await answer;
    scheduler.cancel(timer);
    co_return result;
}

} // namespace

AtspiAccessibilityReader::AtspiAccessibilityReader(Scheduler& scheduler)
    : m_scheduler(scheduler)
{
    AtspiThread::shared(); // starts connecting now, so the first question rarely waits
}

AtspiAccessibilityReader::~AtspiAccessibilityReader() = default;

QCoro::Task<bool> AtspiAccessibilityReader::isTrusted()
{
    auto job = [](AtspiThread& thread, Deadline) { return thread.busAnswers(); };
    const bool trusted = co_await ask<bool>(m_scheduler, trustTimeout, false, job);
    co_return trusted;
}

QCoro::Task<std::optional<AccessibleElement>> AtspiAccessibilityReader::focusedElement(qint64 processID,
                                                                                      double timeoutSeconds)
{
    auto job = [processID](AtspiThread& thread, Deadline deadline) { return thread.focusedElement(processID, deadline); };
    std::optional<AccessibleElement> element
        = co_await ask<std::optional<AccessibleElement>>(m_scheduler, timeoutSeconds, std::nullopt, job);
    co_return element;
}

QCoro::Task<std::optional<QString>> AtspiAccessibilityReader::activeWindowTitle(qint64 processID, double timeoutSeconds)
{
    auto job = [processID](AtspiThread& thread, Deadline) { return thread.activeWindowTitle(processID); };
    std::optional<QString> title = co_await ask<std::optional<QString>>(m_scheduler, timeoutSeconds, std::nullopt, job);
    co_return title;
}

QCoro::Task<AccessibleFieldReading> AtspiAccessibilityReader::readField(AccessibleElement element, int parts,
                                                                       double timeoutSeconds)
{
    auto job = [element, parts](AtspiThread& thread, Deadline) { return thread.readField(element, parts); };
    AccessibleFieldReading reading
        = co_await ask<AccessibleFieldReading>(m_scheduler, timeoutSeconds, AccessibleFieldReading {}, job);
    co_return reading;
}

qsizetype AtspiAccessibilityReader::utf16Offset(const QString& text, qint64 codePointOffset)
{
    qsizetype units = 0;
    for (qint64 points = 0; points < codePointOffset && units < text.size(); ++points) {
        const bool pair = text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return units;
}
