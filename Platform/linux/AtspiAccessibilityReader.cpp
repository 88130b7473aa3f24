/*
 * Answers accessibility questions over the AT-SPI bus. A shared State owns the bus connection,
 * listens for focus announcements and keeps two tables keyed by bus name: the process of each
 * application, and the element it last reported focused. Each public method waits for the
 * connection, turns its timeout into a deadline and delegates to State. State issues D-Bus calls
 * and decodes the replies with the AtspiReplies helpers. Focus comes from announcements first,
 * then from a bounded depth-first search that may finish in the background and record its find for
 * a later question.
 */
#include "Platform/linux/AtspiAccessibilityReader.h"

#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/AtspiBus.h"
#include "Platform/linux/AtspiNames.h"
#include "Platform/linux/AtspiReplies.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>

#include <atspi/atspi.h>

#include <algorithm>

namespace {

using namespace AtspiNames;
using AtspiReplies::elementsIn;
using AtspiReplies::valueIn;

QDeadlineTimer deadlineAfter(double seconds)
{
    // Timeouts are clamped to 0–600 seconds, so a negative timeout gives an already expired
    // deadline and a larger one stops at ten minutes.
    return QDeadlineTimer(qint64(std::clamp(seconds, 0.0, 600.0) * 1000.0), Qt::PreciseTimer);
}

bool hasState(quint64 states, AtspiStateType state)
{
    // Bit n of the combined word is state n; statesIn places the second reply word at bits 32–63.
    return (states >> int(state)) & 1U;
}

// An "au" state set: two words, states 0-31 and 32-63.
std::optional<quint64> statesIn(const std::optional<QDBusMessage>& reply)
{
    const std::optional<QDBusArgument> argument = AtspiReplies::containerIn(reply, QStringLiteral("au"));
    if (!argument)
        return std::nullopt;
    QList<uint> words;
    *argument >> words;
    quint64 states = 0;
    // Missing words leave their states clear, and words beyond the second are ignored.
    if (!words.isEmpty())
        states |= words.at(0);
    if (words.size() > 1)
        states |= quint64(words.at(1)) << 32;
    return states;
}

// A property's value from an org.freedesktop.DBus.Properties.Get answer.
std::optional<QVariant> propertyIn(const std::optional<QDBusMessage>& reply)
{
    const QVariant value = valueIn(reply);
    // Properties.Get answers with the value wrapped in a D-Bus variant; anything else reads as
    // absent.
    if (!value.canConvert<QDBusVariant>())
        return std::nullopt;
    return value.value<QDBusVariant>().variant();
}

std::optional<qint64> integerIn(const std::optional<QVariant>& value)
{
    if (!value)
        return std::nullopt;
    bool ok = false;
    const qint64 number = value->toLongLong(&ok);
    // A value that does not convert to an integer reads as absent, not as zero.
    return ok ? std::optional(number) : std::nullopt;
}

std::optional<QString> roleName(qint64 role)
{
    // Role numbers outside the AT-SPI library's role table have no name.
    if (role < 0 || role >= ATSPI_ROLE_LAST_DEFINED)
        return std::nullopt;
    gchar* name = atspi_role_get_name(AtspiRole(role));
    if (!name)
        return std::nullopt;
    QString text = QString::fromUtf8(name);
    // The library's string belongs to the caller and is freed after copying.
    g_free(name);
    return text;
}

// How many code points the first `units` UTF-16 units of `text` hold.
int codePoints(const QString& text, qsizetype units)
{
    // For example, with text "a😀b" and units 3 the result is 2, since the emoji takes two UTF-16
    // units.
    return int(QStringView(text).left(units).toUcs4().size());
}

std::optional<bool> booleanIn(const std::optional<QDBusMessage>& reply)
{
    const QVariant value = valueIn(reply);
    // Only a reply whose value is exactly a boolean counts; any other type reads as absent.
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<QString> textIn(const std::optional<QDBusMessage>& reply)
{
    const QVariant value = valueIn(reply);
    // Only a string value counts; any other type reads as absent.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

// Held through a shared pointer, so work that runs past a question, such as the background search,
// keeps it alive.
struct AtspiAccessibilityReader::State : std::enable_shared_from_this<AtspiAccessibilityReader::State> {
    explicit State(Scheduler& scheduler)
        : scheduler(scheduler)
        , bus(std::make_unique<AtspiBus>(scheduler))
    {
        // Both the state change and the older focus event: applications send one or both.
        bus->subscribe(objectEventInterface, QStringLiteral("StateChanged"),
                       QStringLiteral("focused"), QStringLiteral("object:state-changed:focused"),
                       [this](const QDBusMessage& event) {
                           // The second event argument is the new value of the focused state;
                           // nonzero means focus was gained.
                           const bool gained = event.arguments().value(1).toInt() != 0;
                           announce(event.service(), event.path(), gained);
                       });
        bus->subscribe(focusEventInterface, QStringLiteral("Focus"), QString(),
                       QStringLiteral("focus:"),
                       [this](const QDBusMessage& event) { announce(event.service(), event.path(), true); });
    }

    Scheduler& scheduler;
    std::unique_ptr<AtspiBus> bus;
    // The process behind each application's bus name; names are never reused.
    QHash<QString, qint64> processOfBus;
    // The element each application last announced as focused, by bus name.
    QHash<QString, QString> focusOfBus;

    void announce(const QString& busName, const QString& path, bool gained)
    {
        // Events without a sender or path are ignored.
        if (busName.isEmpty() || path.isEmpty())
            return;
        // A loss clears the entry only when it names the element on record, so a late loss from an
        // old element does not erase a newer focus.
        if (gained)
            focusOfBus.insert(busName, path);
        else if (focusOfBus.value(busName) == path)
            focusOfBus.remove(busName);
    }

    // Waits for a connection under way a little longer than the question's own timeout.
    QCoro::Task<bool> ready(double timeoutSeconds)
    {
        // startupAllowance lengthens only the wait for the connection; callers build the
        // question's own deadline separately.
        const bool up = co_await bus->connected(deadlineAfter(timeoutSeconds + startupAllowance));
        co_return up;
    }

    QCoro::Task<std::optional<quint64>> states(AccessibleElement element, QDeadlineTimer deadline)
    {
        const std::optional<QDBusMessage> reply = co_await bus->call(element.busName, element.objectPath,
                                                                     accessibleInterface, QStringLiteral("GetState"), {}, deadline);
        co_return statesIn(reply);
    }

    QCoro::Task<std::optional<QList<AccessibleElement>>> children(AccessibleElement element, QDeadlineTimer deadline)
    {
        const std::optional<QDBusMessage> reply = co_await bus->call(
            element.busName, element.objectPath, accessibleInterface, QStringLiteral("GetChildren"), {}, deadline);
        std::optional<QList<AccessibleElement>> found = elementsIn(reply);
        if (found) {
            for (AccessibleElement& child : *found) {
                // Children returned without a bus name belong to the parent's application.
                if (child.busName.isEmpty())
                    child.busName = element.busName;
            }
        }
        co_return found;
    }

    // The states of several elements, asked all at once.
    QCoro::Task<QList<std::optional<quint64>>> statesOf(QList<AccessibleElement> elements, QDeadlineTimer deadline)
    {
        // All calls are started before any reply is awaited, so they are in flight together.
        // Answers come back in element order, with an absent entry for each call that failed.
        QList<QDBusPendingCall> calls;
        for (const AccessibleElement& element : std::as_const(elements))
            calls.append(bus->start(element.busName, element.objectPath, accessibleInterface, QStringLiteral("GetState"),
                                    {}, deadline));
        QList<std::optional<quint64>> answers;
        for (const QDBusPendingCall& call : std::as_const(calls))
            answers.append(statesIn(co_await AtspiBus::reply(call)));
        co_return answers;
    }

    // The bus names of the accessible applications of a process.
    QCoro::Task<QStringList> applicationsOf(qint64 processID, QDeadlineTimer deadline)
    {
        QStringList found;
        const AccessibleElement desktop { registryService, rootPath };
        const std::optional<QList<AccessibleElement>> applications = co_await children(desktop, deadline);
        // A failed desktop read or a non-positive process id gives no applications.
        if (!applications || processID <= 0)
            co_return found;
        QStringList unknown;
        QList<QDBusPendingCall> asked;
        QSet<QString> present;
        for (const AccessibleElement& application : *applications) {
            present.insert(application.busName);
            // Only bus names with no cached process are asked, each once even if listed twice;
            // names already known keep their cached process.
            if (!processOfBus.contains(application.busName) && !unknown.contains(application.busName)) {
                unknown.append(application.busName);
                asked.append(bus->start(busService, busPath, busService, QStringLiteral("GetConnectionUnixProcessID"),
                                        { application.busName }, deadline));
            }
        }
        // Replies pair with unknown by index. A failed lookup leaves the name without a process,
        // so that name is asked again next time.
        for (qsizetype index = 0; index < asked.size(); ++index) {
            const std::optional<QDBusMessage> reply = co_await AtspiBus::reply(asked.at(index));
            if (const std::optional<qint64> pid = integerIn(valueIn(reply)))
                processOfBus.insert(unknown.at(index), *pid);
        }
        // Applications that left take their entries with them.
        processOfBus.removeIf([&present](const auto& entry) { return !present.contains(entry.key()); });
        focusOfBus.removeIf([&present](const auto& entry) { return !present.contains(entry.key()); });
        for (const AccessibleElement& application : *applications) {
            // A name without a known process reads as 0, which never matches here because
            // processID is positive.
            if (processOfBus.value(application.busName) == processID && !found.contains(application.busName))
                found.append(application.busName);
        }
        co_return found;
    }

    QCoro::Task<std::optional<AccessibleElement>> focusedElement(qint64 processID, QDeadlineTimer deadline)
    {
        const QStringList applications = co_await applicationsOf(processID, deadline);
        // The announced element, when it still has the focus.
        for (const QString& application : applications) {
            const QString announced = focusOfBus.value(application);
            if (announced.isEmpty())
                continue;
            const AccessibleElement element { application, announced };
            // The announcement is checked against the element's current states, since focus may
            // have moved without a loss event.
            const std::optional<quint64> now = co_await states(element, deadline);
            if (now && hasState(*now, ATSPI_STATE_FOCUSED))
                co_return element;
            // The entry is dropped only if no newer announcement arrived during the await.
            if (focusOfBus.value(application) == announced)
                focusOfBus.remove(application);
        }
        // No application of the process means there is nothing to search.
        if (applications.isEmpty())
            co_return std::nullopt;
        // The search goes on past the question's timeout, so what it finds late is known
        // at the next question; the question answers absent at its own bound.
        OneShot<std::optional<AccessibleElement>> answer(scheduler);
        // The give-up timer fires once the deadline's remaining milliseconds, converted to
        // seconds, have passed, and answers absent.
        const Scheduler::TimerId giveUp = scheduler.after(double(std::max<qint64>(deadline.remainingTime(), 0)) / 1000.0,
                                                          [answer] { answer.setValue(std::nullopt); });
        // The search holds its own references to the state and the answer, so it can outlive this
        // question.
        auto search = [state = shared_from_this(), applications, answer](CancellationToken) {
            return searchInBackground(state, applications, answer);
        };
        TaskHandle<void>::spawn(scheduler, std::move(search));
        std::optional<AccessibleElement> found = co_await answer;
        // The give-up timer is cancelled once an answer has arrived from either side.
        scheduler.cancel(giveUp);
        co_return found;
    }

    static QCoro::Task<void> searchInBackground(std::shared_ptr<State> state, QStringList applications,
                                                OneShot<std::optional<AccessibleElement>> answer)
    {
        // The background search runs under its own bound, backgroundSearchSeconds, not under the
        // question's deadline.
        const QDeadlineTimer bound = deadlineAfter(backgroundSearchSeconds);
        for (const QString& application : applications) {
            if (std::optional<AccessibleElement> found = co_await state->searchFocused(application, bound)) {
                // Remembered as if announced: checked again before every use.
                if (!state->focusOfBus.contains(application))
                    state->focusOfBus.insert(application, found->objectPath);
                answer.setValue(found);
                co_return;
            }
        }
        // Every application was searched without a find, so the answer is absent.
        answer.setValue(std::nullopt);
    }

    // Depth first through the application's windows, the active one first, reading the
    // states of each element's children at once; lists and tables that manage their own
    // items are not entered, nor anything not showing.
    QCoro::Task<std::optional<AccessibleElement>> searchFocused(QString application, QDeadlineTimer deadline)
    {
        // Depth counts levels below the windows, which are depth 0.
        struct Item {
            AccessibleElement element;
            int depth;
        };
        const AccessibleElement root { application, rootPath };
        const std::optional<QList<AccessibleElement>> windows = co_await children(root, deadline);
        if (!windows)
            co_return std::nullopt;
        const QList<std::optional<quint64>> windowStates = co_await statesOf(*windows, deadline);
        QList<Item> active;
        QList<Item> others;
        for (qsizetype index = 0; index < windows->size(); ++index) {
            // A window whose state read failed counts as neither focused nor active, and is queued
            // with the others.
            const quint64 states = windowStates.at(index).value_or(0);
            if (hasState(states, ATSPI_STATE_FOCUSED))
                co_return windows->at(index);
            (hasState(states, ATSPI_STATE_ACTIVE) ? active : others).append(Item { windows->at(index), 0 });
        }
        // The stack pops from its end, so others are pushed first and active windows last, each in
        // reverse. Active windows then come off first, in their listed order.
        QList<Item> stack;
        for (auto item = others.crbegin(); item != others.crend(); ++item)
            stack.append(*item);
        for (auto item = active.crbegin(); item != active.crend(); ++item)
            stack.append(*item);

        int visited = 0;
        while (!stack.isEmpty()) {
            // The node count and the deadline both bound the walk; reaching either ends it without
            // a match.
            if (++visited > maxSearchNodes || deadline.hasExpired())
                break;
            const Item item = stack.takeLast();
            const std::optional<QList<AccessibleElement>> found = co_await children(item.element, deadline);
            if (!found || found->isEmpty())
                continue;
            const QList<std::optional<quint64>> states = co_await statesOf(*found, deadline);
            QList<Item> deeper;
            for (qsizetype index = 0; index < found->size(); ++index) {
                const quint64 childStates = states.at(index).value_or(0);
                if (hasState(childStates, ATSPI_STATE_FOCUSED))
                    co_return found->at(index);
                // A child is entered only if it is showing, does not manage its descendants and
                // lies within maxSearchDepth. A focused child is still returned when it would not
                // be entered.
                if (hasState(childStates, ATSPI_STATE_SHOWING) && !hasState(childStates, ATSPI_STATE_MANAGES_DESCENDANTS)
                    && item.depth + 1 < maxSearchDepth)
                    deeper.append(Item { found->at(index), item.depth + 1 });
            }
            // Pushed in reverse, so the first child is visited next and the walk stays depth
            // first.
            for (auto child = deeper.crbegin(); child != deeper.crend(); ++child)
                stack.append(*child);
        }
        co_return std::nullopt;
    }

    QCoro::Task<std::optional<QString>> activeWindowTitle(qint64 processID, QDeadlineTimer deadline)
    {
        const QStringList applications = co_await applicationsOf(processID, deadline);
        for (const QString& application : applications) {
            const AccessibleElement root { application, rootPath };
            const std::optional<QList<AccessibleElement>> windows = co_await children(root, deadline);
            if (!windows)
                continue;
            const QList<std::optional<quint64>> states = co_await statesOf(*windows, deadline);
            for (qsizetype index = 0; index < windows->size(); ++index) {
                // The first active window of the first application that has one decides the
                // answer; a missing or non-string name gives absent without looking further.
                if (!hasState(states.at(index).value_or(0), ATSPI_STATE_ACTIVE))
                    continue;
                const AccessibleElement& window = windows->at(index);
                const std::optional<QVariant> name = propertyIn(co_await AtspiBus::reply(bus->startProperty(
                    window.busName, window.objectPath, accessibleInterface, QStringLiteral("Name"), deadline)));
                if (name && name->typeId() == QMetaType::QString)
                    co_return name->toString();
                co_return std::nullopt;
            }
        }
        co_return std::nullopt;
    }

    // Breadth first from the application's root, a batch of elements at a time: the
    // roles and children of a batch are asked at once, the names only of elements whose
    // role matches. Elements are judged in queue order, so the first match in breadth-first
    // order wins.
    QCoro::Task<std::optional<AccessibleElement>> findIn(QString application, QString role, QString name,
                                                         QDeadlineTimer deadline)
    {
        struct Item {
            AccessibleElement element;
            int depth;
        };
        // The queue keeps every element seen, and head marks the next one to judge, so judged
        // items stay in the list.
        QList<Item> queue { Item { AccessibleElement { application, rootPath }, 0 } };
        qsizetype head = 0;
        while (head < queue.size() && head < findMaxElements && !deadline.hasExpired()) {
            // A batch ends at the queue's end, the batch size or the element limit, whichever
            // comes first. With a batch size of 16 and a limit of 100, head 90 and 140 queued give
            // end 100.
            const qsizetype end = std::min({ queue.size(), head + qsizetype(findBatchSize), qsizetype(findMaxElements) });
            const QList<Item> batch = queue.mid(head, end - head);
            head = end;
            QList<QDBusPendingCall> roleCalls;
            QList<QDBusPendingCall> childCalls;
            for (const Item& item : batch) {
                roleCalls.append(bus->start(item.element.busName, item.element.objectPath, accessibleInterface,
                                            QStringLiteral("GetRole"), {}, deadline));
                // Elements at findMaxDepth get an already completed empty call instead of a
                // children request, so their children are never queued.
                childCalls.append(item.depth < findMaxDepth
                                      ? bus->start(item.element.busName, item.element.objectPath, accessibleInterface,
                                                   QStringLiteral("GetChildren"), {}, deadline)
                                      : QDBusPendingCall::fromCompletedCall({}));
            }
            // Names are asked only of elements of the right role, all at once.
            QList<qsizetype> matching;
            for (qsizetype index = 0; index < batch.size(); ++index) {
                const std::optional<QDBusMessage> roleReply = co_await AtspiBus::reply(roleCalls.at(index));
                const std::optional<qint64> number = integerIn(valueIn(roleReply));
                // Roles are compared by the library's role name, so the caller's role must be
                // given in that spelling.
                if (number && roleName(*number) == role)
                    matching.append(index);
            }
            QList<QDBusPendingCall> nameCalls;
            for (qsizetype index : std::as_const(matching)) {
                const AccessibleElement& element = batch.at(index).element;
                nameCalls.append(bus->startProperty(element.busName, element.objectPath, accessibleInterface,
                                                    QStringLiteral("Name"), deadline));
            }
            for (qsizetype match = 0; match < matching.size(); ++match) {
                const AccessibleElement& element = batch.at(matching.at(match)).element;
                const std::optional<QVariant> named = propertyIn(co_await AtspiBus::reply(nameCalls.at(match)));
                const QString text = named && named->typeId() == QMetaType::QString ? named->toString() : QString();
                // A non-empty name that differs rules the element out without looking at its
                // description.
                if (!text.isEmpty()) {
                    if (text == name)
                        co_return element;
                    continue;
                }
                // Without a name, the description stands for it.
                const QDBusPendingCall descriptionCall = bus->startProperty(
                    element.busName, element.objectPath, accessibleInterface, QStringLiteral("Description"), deadline);
                // Descriptions are asked one element at a time, and only for role matches that
                // have no name.
                const std::optional<QVariant> described = propertyIn(co_await AtspiBus::reply(descriptionCall));
                if (described && described->typeId() == QMetaType::QString && described->toString() == name)
                    co_return element;
            }
            // Children of the whole batch are queued after every match check, so queue order stays
            // breadth first.
            for (qsizetype index = 0; index < batch.size(); ++index) {
                const std::optional<QList<AccessibleElement>> found = elementsIn(co_await AtspiBus::reply(childCalls.at(index)));
                if (!found)
                    continue;
                for (AccessibleElement child : *found) {
                    if (child.busName.isEmpty())
                        child.busName = batch.at(index).element.busName;
                    // Children with no path, or with the null path, are skipped.
                    if (child.objectPath.isEmpty() || child.objectPath == nullPath)
                        continue;
                    queue.append(Item { child, batch.at(index).depth + 1 });
                }
            }
        }
        co_return std::nullopt;
    }

    QDBusPendingCall askText(const AccessibleElement& element, const QString& method, QDeadlineTimer deadline,
                             const QVariantList& arguments)
    {
        return bus->start(element.busName, element.objectPath, textInterface, method, arguments, deadline);
    }

    QCoro::Task<AccessibleFieldReading> readField(AccessibleElement element, int parts, QDeadlineTimer deadline)
    {
        AccessibleFieldReading reading;
        const std::optional<QDBusMessage> roleReply = co_await bus->call(
            element.busName, element.objectPath, accessibleInterface, QStringLiteral("GetRole"), {}, deadline);
        const std::optional<qint64> role = integerIn(valueIn(roleReply));
        // A failed role read or a role outside the library's table gives an empty reading.
        if (!role || *role < 0 || *role >= ATSPI_ROLE_LAST_DEFINED)
            co_return reading;
        if (gchar* name = atspi_role_get_name(AtspiRole(*role))) {
            reading.role = QString::fromUtf8(name);
            g_free(name);
        }
        reading.isPassword = *role == ATSPI_ROLE_PASSWORD_TEXT;
        const int textParts = Value | Selection | SelectedText;
        // Password fields report only their role and the password flag; their text is never asked
        // for.
        if (reading.isPassword || !(parts & textParts))
            co_return reading;

        // Everything asked at once: the whole text, the caret and the first selection.
        // The selected text alone is read on its own, so a long document is not copied.
        const bool wantsText = parts & (Value | Selection);
        const bool wantsRange = parts & (Selection | SelectedText);
        // Calls that are not wanted are already completed empty ones, so the awaits below run the
        // same way whatever parts were asked.
        const QDBusPendingCall textCall = wantsText ? askText(element, QStringLiteral("GetText"), deadline, { 0, -1 }) : QDBusPendingCall::fromCompletedCall({});
        const QDBusPendingCall caretCall = wantsRange
            ? bus->startProperty(element.busName, element.objectPath, textInterface, QStringLiteral("CaretOffset"), deadline)
            : QDBusPendingCall::fromCompletedCall({});
        const QDBusPendingCall countCall = wantsRange ? askText(element, QStringLiteral("GetNSelections"), deadline, {}) : QDBusPendingCall::fromCompletedCall({});
        const QDBusPendingCall rangeCall = wantsRange ? askText(element, QStringLiteral("GetSelection"), deadline, { 0 }) : QDBusPendingCall::fromCompletedCall({});

        const std::optional<QString> text = textIn(co_await AtspiBus::reply(textCall));
        const std::optional<qint64> caret = integerIn(propertyIn(co_await AtspiBus::reply(caretCall)));
        const std::optional<QDBusMessage> countReply = co_await AtspiBus::reply(countCall);
        const std::optional<qint64> selections = integerIn(valueIn(countReply));
        const std::optional<QDBusMessage> rangeReply = co_await AtspiBus::reply(rangeCall);
        std::optional<std::pair<qint64, qint64>> range; // code points, not empty
        // Only the first selection is read. A reversed range is put in order, and an empty or
        // negative one counts as no selection.
        if (selections && *selections > 0 && rangeReply && rangeReply->arguments().size() >= 2) {
            const qint64 start = rangeReply->arguments().at(0).toLongLong();
            const qint64 end = rangeReply->arguments().at(1).toLongLong();
            if (std::min(start, end) >= 0 && start != end)
                range = std::make_pair(std::min(start, end), std::max(start, end));
        }

        // Without the whole text no offset can be converted, so value and selection stay absent.
        if (!text) {
            // When only the selected text was wanted, just that range is fetched. With no
            // selection but a known caret, the selected text is empty rather than absent.
            if (!wantsText && (parts & SelectedText)) {
                if (range) {
                    const QVariantList bounds { int(range->first), int(range->second) };
                    const QDBusPendingCall selected = askText(element, QStringLiteral("GetText"), deadline, bounds);
                    reading.selectedText = textIn(co_await AtspiBus::reply(selected));
                }
                else if (caret && *caret >= 0)
                    reading.selectedText = QString();
            }
            co_return reading;
        }
        if (parts & Value)
            reading.value = *text;
        if ((parts & Selection) && caret && *caret >= 0) {
            if (range) {
                // AT-SPI offsets are code points; they are converted here to UTF-16 units of the
                // text just read.
                const qsizetype from = utf16Offset(*text, range->first);
                reading.selection = AccessibleTextRange { from, utf16Offset(*text, range->second) - from };
            } else {
                // With no selection, the caret becomes an empty range at its position.
                reading.selection = AccessibleTextRange { utf16Offset(*text, *caret), 0 };
            }
        }
        if (parts & SelectedText) {
            if (range) {
                const qsizetype from = utf16Offset(*text, range->first);
                reading.selectedText = text->mid(from, utf16Offset(*text, range->second) - from);
            } else if (caret && *caret >= 0) {
                reading.selectedText = QString();
            }
        }
        co_return reading;
    }
};

AtspiAccessibilityReader::AtspiAccessibilityReader(Scheduler& scheduler)
    : m_state(std::make_shared<State>(scheduler))
{
}

AtspiAccessibilityReader::~AtspiAccessibilityReader() = default;

QCoro::Task<bool> AtspiAccessibilityReader::isTrusted()
{
    // A local copy of the state pointer keeps the state alive through every await of this call.
    const std::shared_ptr<State> state = m_state;
    if (!co_await state->ready(trustTimeout))
        co_return false;
    // The registry is pinged; any reply at all counts as access, and no reply counts as none.
    const std::optional<QDBusMessage> answer
        = co_await state->bus->call(registryService, rootPath, peerInterface,
                                    QStringLiteral("Ping"), {}, deadlineAfter(trustTimeout));
    co_return answer.has_value();
}

QCoro::Task<std::optional<AccessibleElement>> AtspiAccessibilityReader::focusedElement(qint64 processID,
                                                                                      double timeoutSeconds)
{
    const std::shared_ptr<State> state = m_state;
    // A non-positive process id answers absent without touching the bus.
    if (processID <= 0 || !co_await state->ready(timeoutSeconds))
        co_return std::nullopt;
    std::optional<AccessibleElement> element = co_await state->focusedElement(processID, deadlineAfter(timeoutSeconds));
    co_return element;
}

QCoro::Task<std::optional<QString>> AtspiAccessibilityReader::activeWindowTitle(qint64 processID, double timeoutSeconds)
{
    const std::shared_ptr<State> state = m_state;
    if (processID <= 0 || !co_await state->ready(timeoutSeconds))
        co_return std::nullopt;
    std::optional<QString> title = co_await state->activeWindowTitle(processID, deadlineAfter(timeoutSeconds));
    co_return title;
}

QCoro::Task<AccessibleFieldReading> AtspiAccessibilityReader::readField(AccessibleElement element, int parts,
                                                                       double timeoutSeconds)
{
    const std::shared_ptr<State> state = m_state;
    if (element.busName.isEmpty() || element.objectPath.isEmpty() || !co_await state->ready(timeoutSeconds))
        co_return AccessibleFieldReading {};
    AccessibleFieldReading reading = co_await state->readField(element, parts, deadlineAfter(timeoutSeconds));
    co_return reading;
}

QHash<QString, QString> AtspiAccessibilityReader::announcedFocus() const
{
    // A copy of the table, including elements the background search stored as if announced.
    return m_state->focusOfBus;
}

qsizetype AtspiAccessibilityReader::utf16Offset(const QString& text, qint64 codePointOffset)
{
    qsizetype units = 0;
    // Walks code points, counting a surrogate pair as two units and a lone surrogate as one. An
    // offset past the end stops at the text's length; for "😀a", offset 1 gives 2.
    for (qint64 points = 0; points < codePointOffset && units < text.size(); ++points) {
        const bool pair = text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return units;
}

QCoro::Task<std::optional<AccessibleElement>> AtspiAccessibilityReader::findElement(qint64 processID, QString role,
                                                                                   QString name, double timeoutSeconds)
{
    const std::shared_ptr<State> state = m_state;
    // An empty role can match nothing and is refused.
    if (processID <= 0 || role.isEmpty() || !co_await state->ready(timeoutSeconds))
        co_return std::nullopt;
    const QDeadlineTimer deadline = deadlineAfter(timeoutSeconds);
    const QStringList applications = co_await state->applicationsOf(processID, deadline);
    for (const QString& application : applications) {
        // Applications are tried in turn under one shared deadline, so a slow early one leaves
        // less time for the rest.
        if (std::optional<AccessibleElement> found = co_await state->findIn(application, role, name, deadline))
            co_return found;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> AtspiAccessibilityReader::grabFocus(AccessibleElement element, double timeoutSeconds)
{
    const std::shared_ptr<State> state = m_state;
    if (element.busName.isEmpty() || element.objectPath.isEmpty() || !co_await state->ready(timeoutSeconds))
        co_return false;
    const std::optional<QDBusMessage> reply = co_await state->bus->call(
        element.busName, element.objectPath, componentInterface, QStringLiteral("GrabFocus"), {}, deadlineAfter(timeoutSeconds));
    // An absent or non-boolean reply reads as failure.
    co_return booleanIn(reply).value_or(false);
}

QCoro::Task<bool> AtspiAccessibilityReader::deleteText(AccessibleElement element, AccessibleTextRange range,
                                                      double timeoutSeconds)
{
    const std::shared_ptr<State> state = m_state;
    if (element.busName.isEmpty() || element.objectPath.isEmpty() || range.location < 0 || range.length <= 0
        || !co_await state->ready(timeoutSeconds))
        co_return false;
    const QDeadlineTimer deadline = deadlineAfter(timeoutSeconds);
    // AT-SPI counts code points: the range is translated against the text as it is now.
    const QVariantList whole { 0, -1 };
    const QDBusPendingCall textCall = state->askText(element, QStringLiteral("GetText"), deadline, whole);
    const std::optional<QString> text = textIn(co_await AtspiBus::reply(textCall));
    // The range is in UTF-16 units; a range running past the current text is refused.
    if (!text || range.location + range.length > text->size())
        co_return false;
    // For text "😀ab" and range {2, 1}, the bounds become code points 1 and 2, which delete "a".
    const QVariantList bounds { codePoints(*text, range.location), codePoints(*text, range.location + range.length) };
    const std::optional<QDBusMessage> reply = co_await state->bus->call(
        element.busName, element.objectPath, editableTextInterface, QStringLiteral("DeleteText"), bounds, deadline);
    co_return booleanIn(reply).value_or(false);
}
