#pragma once

#include "Platform/AccessibleElement.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// A range of a field's text in UTF-16 code units: the selection, or the caret when
// its length is 0.
struct AccessibleTextRange {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const AccessibleTextRange&) const = default;
};

// What one read of an element found. Parts that were not asked for, or that could
// not be read, are absent.
struct AccessibleFieldReading {
    // The element's role by its AT-SPI name ("text", "entry", "push button", ...).
    std::optional<QString> role;
    // A password field: nothing else of it is read.
    bool isPassword = false;
    // The field's whole text.
    std::optional<QString> value;
    // The selection or caret, in UTF-16 units of `value`.
    std::optional<AccessibleTextRange> selection;
    // The selected text alone, without reading the whole field: empty for a caret
    // without a selection; absent when the element has neither.
    std::optional<QString> selectedText;

    bool operator==(const AccessibleFieldReading&) const = default;
};

// Other applications' windows and fields, read and acted on through the desktop's
// accessibility interface (AT-SPI on Linux).
//
// Every answer comes asynchronously: the calls talk to other processes over the
// accessibility bus, and the main thread never waits for them. A read that fails,
// meets an unexpected answer or takes longer than its timeout answers absent, an
// action false; nothing throws. Call from the main thread.
class AccessibilityReader {
public:
    // The parts `readField` asks for.
    enum Part {
        Role = 0x1,
        Value = 0x2,
        Selection = 0x4,
        SelectedText = 0x8,
    };

    // Bounds of `findElement`: elements examined, and the depth below the application
    // above which children are still read.
    static constexpr int findMaxElements = 4000;
    static constexpr int findMaxDepth = 40;

    virtual ~AccessibilityReader() = default;

    // Whether other applications' fields can be read at all: the accessibility bus
    // answers.
    virtual QCoro::Task<bool> isTrusted() = 0;
    // The element with the keyboard focus in the application of `processID`.
    virtual QCoro::Task<std::optional<AccessibleElement>> focusedElement(qint64 processID, double timeoutSeconds) = 0;
    // The title of that application's active window.
    virtual QCoro::Task<std::optional<QString>> activeWindowTitle(qint64 processID, double timeoutSeconds) = 0;
    // The asked parts of `element` (a combination of `Part`). The role is always read,
    // first, and answered; a password field answers only its role and `isPassword`.
    virtual QCoro::Task<AccessibleFieldReading> readField(AccessibleElement element, int parts, double timeoutSeconds) = 0;

    // The first element, breadth first from the application of `processID` (depth 0),
    // whose role name is `role` ("text", "entry", ...) and whose accessible name, or its
    // description when it has no name, is `name`; both compared exactly. At most
    // `findMaxElements` are examined and children are read only for elements less than
    // `findMaxDepth` levels down. Absent when none is found in time.
    virtual QCoro::Task<std::optional<AccessibleElement>> findElement(qint64 processID, QString role, QString name,
                                                                      double timeoutSeconds) = 0;
    // Moves the keyboard focus to `element`. False when the application refused or did
    // not answer.
    virtual QCoro::Task<bool> grabFocus(AccessibleElement element, double timeoutSeconds) = 0;
    // Deletes `range` (UTF-16 units of the field's text as it is now) from an editable
    // field. False when the field is not editable, the range is outside its text, or it
    // did not answer.
    virtual QCoro::Task<bool> deleteText(AccessibleElement element, AccessibleTextRange range, double timeoutSeconds) = 0;
};
