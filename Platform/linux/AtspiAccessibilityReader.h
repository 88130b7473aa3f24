#pragma once

#include "Platform/AccessibilityReader.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QString>

#include <memory>

class AtspiBus;
class QDBusMessage;
class Scheduler;

// Other applications' windows and fields through AT-SPI, spoken directly over the
// accessibility bus (see `AtspiBus`): every read is an asynchronous call bounded by the
// question's timeout, answered on the main thread, which never waits for it. Further
// operations are added the same way, as bounded calls through the bus.
//
// The focused element is followed as screen readers do, from the focus and
// focus-state events applications send, so a question usually costs one check that the
// announced element still has the focus; the search of the application's tree is the
// fallback. States, roles and texts are always read fresh: nothing that decides a
// delivery comes from a cache.
class AtspiAccessibilityReader final : public AccessibilityReader {
public:
    // Bounds of the search for the focused element.
    static constexpr int maxSearchNodes = 4000;
    static constexpr int maxSearchDepth = 64;
    // How long a search for the focused element may go on after its question gave up.
    static constexpr double backgroundSearchSeconds = 3.0;
    // How long the trust check waits for the bus.
    static constexpr double trustTimeout = 1.0;
    // How much longer the questions asked while the bus still connects may take.
    static constexpr double startupAllowance = 3.0;
    // How many elements of the breadth-first search are asked about at once.
    static constexpr int findBatchSize = 256;

    // `scheduler` is the main thread's: answers come back there.
    explicit AtspiAccessibilityReader(Scheduler& scheduler);
    ~AtspiAccessibilityReader() override;

    QCoro::Task<bool> isTrusted() override;
    QCoro::Task<std::optional<AccessibleElement>> focusedElement(qint64 processID, double timeoutSeconds) override;
    QCoro::Task<std::optional<QString>> activeWindowTitle(qint64 processID, double timeoutSeconds) override;
    QCoro::Task<AccessibleFieldReading> readField(AccessibleElement element, int parts, double timeoutSeconds) override;
    QCoro::Task<std::optional<AccessibleElement>> findElement(qint64 processID, QString role, QString name,
                                                              double timeoutSeconds) override;
    QCoro::Task<bool> grabFocus(AccessibleElement element, double timeoutSeconds) override;
    QCoro::Task<bool> deleteText(AccessibleElement element, AccessibleTextRange range, double timeoutSeconds) override;

    // UTF-16 offset in `text` of code point `offset` (AT-SPI counts code points);
    // clamped to the text.
    static qsizetype utf16Offset(const QString& text, qint64 codePointOffset);

    // What the focus events have announced, per application bus name (for tests).
    QHash<QString, QString> announcedFocus() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
