/*
 * Serves scripted accessibility answers from in-memory tables: focused elements and window titles
 * keyed by process id, fields as an ordered list of element and field pairs, and findable elements
 * per process. Every query first appends a Read record stamped with `now()`, so tests can check
 * order, timeouts and timing even when the answer is empty. `m_trusted` gates every answer: when
 * false, reads come back empty and actions answer false. `grabFocus` and `deleteText` change the
 * same tables the reads consult, so a later `focusedElement` or `valueOf` sees their effect.
 */
#include "Platform/fake/FakeAccessibilityReader.h"

#include "Platform/Clock.h"

// Without a clock every read is stamped 0.0, so `at` only tells reads apart in time when a clock
// is given.
double FakeAccessibilityReader::now() const
{
    return m_clock ? m_clock->uptime() : 0.0;
}

QCoro::Task<bool> FakeAccessibilityReader::isTrusted()
{
    const bool trusted = m_trusted;
    co_return trusted;
}

QCoro::Task<std::optional<AccessibleElement>> FakeAccessibilityReader::focusedElement(qint64 processID,
                                                                                     double timeoutSeconds)
{
    m_reads.append(Read { QStringLiteral("focus"), std::nullopt, processID, 0, timeoutSeconds, now() });
    // QHash::value on a process id never set yields an empty optional, so an unscripted process
    // reads as no focused element, the same as one set to nullopt.
    std::optional<AccessibleElement> element = m_trusted ? m_focused.value(processID) : std::nullopt;
    co_return element;
}

QCoro::Task<std::optional<QString>> FakeAccessibilityReader::activeWindowTitle(qint64 processID, double timeoutSeconds)
{
    m_reads.append(Read { QStringLiteral("title"), std::nullopt, processID, 0, timeoutSeconds, now() });
    std::optional<QString> title = m_trusted ? m_titles.value(processID) : std::nullopt;
    co_return title;
}

QCoro::Task<AccessibleFieldReading> FakeAccessibilityReader::readField(AccessibleElement element, int parts,
                                                                      double timeoutSeconds)
{
    // Field reads record process id 0; only the element identifies them.
    m_reads.append(Read { QStringLiteral("field"), element, 0, parts, timeoutSeconds, now() });
    AccessibleFieldReading reading;
    // setField and setValue keep at most one entry per element, so the first match is the only
    // one; when untrusted every entry is skipped and the reading stays default.
    for (const auto& [known, field] : std::as_const(m_fields)) {
        if (known != element || !m_trusted)
            continue;
        reading.role = field.role;
        reading.isPassword = field.isPassword;
        // A password field reports only its role and the password flag; value, selection and
        // selected text stay empty whatever `parts` asks for.
        if (field.isPassword)
            break;
        if (parts & Value)
            reading.value = field.value;
        if (parts & Selection)
            reading.selection = field.selection;
        // Example: value "hello world", selection {6, 5} and no scripted selectedText answer
        // "world"; QString::mid clamps, so a selection running past the end gives a shorter or
        // empty string.
        if (parts & SelectedText) {
            if (field.selectedText)
                reading.selectedText = field.selectedText;
            else if (field.value && field.selection)
                reading.selectedText = field.value->mid(field.selection->location, field.selection->length);
        }
        break;
    }
    co_return reading;
}

// Replaces any earlier element for this process; grabFocus writes into the same table.
void FakeAccessibilityReader::setFocusedElement(qint64 processID, std::optional<AccessibleElement> element)
{
    m_focused.insert(processID, std::move(element));
}

void FakeAccessibilityReader::setWindowTitle(qint64 processID, std::optional<QString> title)
{
    m_titles.insert(processID, std::move(title));
}

// Replaces the whole field in place, keeping its list position; a new element goes to the end.
void FakeAccessibilityReader::setField(const AccessibleElement& element, Field field)
{
    for (auto& entry : m_fields) {
        if (entry.first == element) {
            entry.second = std::move(field);
            return;
        }
    }
    m_fields.append({ element, std::move(field) });
}

void FakeAccessibilityReader::removeField(const AccessibleElement& element)
{
    m_fields.removeIf([&](const auto& entry) { return entry.first == element; });
}

// Changes only the value of an existing field, keeping its role, selection and password flag; an
// unknown element gets a default field (role "text") holding this value.
void FakeAccessibilityReader::setValue(const AccessibleElement& element, std::optional<QString> value)
{
    for (auto& entry : m_fields) {
        if (entry.first == element) {
            entry.second.value = std::move(value);
            return;
        }
    }
    Field field;
    field.value = std::move(value);
    m_fields.append({ element, std::move(field) });
}

// Returns a filtered copy, oldest first, so it does not follow reads made afterwards.
QList<FakeAccessibilityReader::Read> FakeAccessibilityReader::fieldReads() const
{
    QList<Read> result;
    for (const Read& read : m_reads) {
        if (read.what == QStringLiteral("field"))
            result.append(read);
    }
    return result;
}

QCoro::Task<std::optional<AccessibleElement>> FakeAccessibilityReader::findElement(qint64 processID, QString role,
                                                                                  QString name, double timeoutSeconds)
{
    // Only the first findMaxElements entries are scanned and any deeper than findMaxDepth are
    // skipped; the first entry whose role and name match exactly wins.
    m_reads.append(Read { QStringLiteral("find"), std::nullopt, processID, 0, timeoutSeconds, now() });
    if (!m_trusted)
        co_return std::nullopt;
    const QList<Findable> elements = m_findable.value(processID);
    for (qsizetype index = 0; index < elements.size() && index < findMaxElements; ++index) {
        const Findable& candidate = elements.at(index);
        if (candidate.depth <= findMaxDepth && candidate.role == role && candidate.name == name)
            co_return candidate.element;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> FakeAccessibilityReader::grabFocus(AccessibleElement element, double timeoutSeconds)
{
    m_reads.append(Read { QStringLiteral("grab"), element, 0, 0, timeoutSeconds, now() });
    if (!m_trusted || !m_grabFocusWorks)
        co_return false;
    // Searches every process's findable list; a process whose list holds the element gets it as
    // its focused element. An element with a field but not listed as findable cannot grab the
    // focus.
    for (auto entry = m_findable.cbegin(); entry != m_findable.cend(); ++entry) {
        for (const Findable& candidate : entry.value()) {
            if (candidate.element == element) {
                m_focused.insert(entry.key(), element);
                co_return true;
            }
        }
    }
    co_return false;
}

QCoro::Task<bool> FakeAccessibilityReader::deleteText(AccessibleElement element, AccessibleTextRange range,
                                                     double timeoutSeconds)
{
    m_reads.append(Read { QStringLiteral("delete"), element, 0, 0, timeoutSeconds, now() });
    if (!m_trusted || !m_deleteWorks)
        co_return false;
    // Only a field that has a value can be edited; an element without a field, or with an absent
    // value, answers false.
    for (auto& entry : m_fields) {
        if (entry.first != element || !entry.second.value)
            continue;
        QString& value = *entry.second.value;
        // Rejects an empty, negative or overlong range without touching the text. Example: value
        // "abcdef" with range {2, 3} becomes "abf"; range {4, 3} fails because 7 exceeds 6.
        if (range.location < 0 || range.length <= 0 || range.location + range.length > value.size())
            co_return false;
        value.remove(range.location, range.length);
        co_return true;
    }
    co_return false;
}

// Replaces the whole list for this process.
void FakeAccessibilityReader::setFindable(qint64 processID, QList<Findable> elements)
{
    m_findable.insert(processID, std::move(elements));
}

// Reads the scripted value directly: no Read is recorded and trust is not checked.
std::optional<QString> FakeAccessibilityReader::valueOf(const AccessibleElement& element) const
{
    for (const auto& entry : m_fields) {
        if (entry.first == element)
            return entry.second.value;
    }
    return std::nullopt;
}
