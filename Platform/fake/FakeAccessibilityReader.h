#pragma once

#include "Platform/AccessibilityReader.h"

#include <QHash>
#include <QList>

class Clock;

// Other applications' fields as the test scripts them. Reads answer at once, follow the
// real reader's rules (the role first; a password field gives nothing more) and are
// recorded with the clock's time when a clock is given.
class FakeAccessibilityReader final : public AccessibilityReader {
public:
    struct Field {
        std::optional<QString> role = QStringLiteral("text");
        bool isPassword = false;
        std::optional<QString> value;
        std::optional<AccessibleTextRange> selection;
        // What a read of the selected text answers; when absent, the part of `value`
        // that `selection` covers.
        std::optional<QString> selectedText;
    };

    // An element `findElement` may find, `depth` levels below its application.
    struct Findable {
        AccessibleElement element;
        QString role;
        QString name;
        int depth = 2;
    };

    struct Read {
        QString what; // "focus", "title", "field", "find", "grab" or "delete"
        std::optional<AccessibleElement> element; // for "field"
        qint64 processID = 0; // for "focus" and "title"
        int parts = 0;
        double timeout = 0;
        double at = 0;
    };

    explicit FakeAccessibilityReader(const Clock* clock = nullptr)
        : m_clock(clock)
    {
    }

    QCoro::Task<bool> isTrusted() override;
    QCoro::Task<std::optional<AccessibleElement>> focusedElement(qint64 processID, double timeoutSeconds) override;
    QCoro::Task<std::optional<QString>> activeWindowTitle(qint64 processID, double timeoutSeconds) override;
    QCoro::Task<AccessibleFieldReading> readField(AccessibleElement element, int parts, double timeoutSeconds) override;
    QCoro::Task<std::optional<AccessibleElement>> findElement(qint64 processID, QString role, QString name,
                                                              double timeoutSeconds) override;
    QCoro::Task<bool> grabFocus(AccessibleElement element, double timeoutSeconds) override;
    QCoro::Task<bool> deleteText(AccessibleElement element, AccessibleTextRange range, double timeoutSeconds) override;

    void setTrusted(bool trusted) { m_trusted = trusted; }
    void setFocusedElement(qint64 processID, std::optional<AccessibleElement> element);
    void setWindowTitle(qint64 processID, std::optional<QString> title);
    // An element not set reads as nothing at all.
    void setField(const AccessibleElement& element, Field field);
    void removeField(const AccessibleElement& element);
    void setValue(const AccessibleElement& element, std::optional<QString> value);
    // The elements of the application of `processID`, in breadth-first order. A found
    // element that grabs the focus becomes the application's focused element.
    void setFindable(qint64 processID, QList<Findable> elements);
    void setGrabFocusWorks(bool works) { m_grabFocusWorks = works; }
    // When false, text deletion answers false and changes nothing.
    void setDeleteWorks(bool works) { m_deleteWorks = works; }
    std::optional<QString> valueOf(const AccessibleElement& element) const;

    const QList<Read>& reads() const { return m_reads; }
    // The reads of fields only.
    QList<Read> fieldReads() const;

private:
    double now() const;

    const Clock* m_clock = nullptr;
    bool m_trusted = true;
    QHash<qint64, std::optional<AccessibleElement>> m_focused;
    QHash<qint64, std::optional<QString>> m_titles;
    QList<std::pair<AccessibleElement, Field>> m_fields;
    QList<Read> m_reads;
    QHash<qint64, QList<Findable>> m_findable;
    bool m_grabFocusWorks = true;
    bool m_deleteWorks = true;
};
