#include "Platform/fake/FakeAccessibilityReader.h"

#include "Platform/Clock.h"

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
    m_reads.append(Read { QStringLiteral("field"), element, 0, parts, timeoutSeconds, now() });
    AccessibleFieldReading reading;
    for (const auto& [known, field] : std::as_const(m_fields)) {
        if (known != element || !m_trusted)
            continue;
        reading.role = field.role;
        reading.isPassword = field.isPassword;
        if (field.isPassword)
            break;
        if (parts & Value)
            reading.value = field.value;
        if (parts & Selection)
            reading.selection = field.selection;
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

void FakeAccessibilityReader::setFocusedElement(qint64 processID, std::optional<AccessibleElement> element)
{
    m_focused.insert(processID, std::move(element));
}

void FakeAccessibilityReader::setWindowTitle(qint64 processID, std::optional<QString> title)
{
    m_titles.insert(processID, std::move(title));
}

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

QList<FakeAccessibilityReader::Read> FakeAccessibilityReader::fieldReads() const
{
    QList<Read> result;
    for (const Read& read : m_reads) {
        if (read.what == QStringLiteral("field"))
            result.append(read);
    }
    return result;
}
