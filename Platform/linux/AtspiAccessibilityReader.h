#pragma once

#include "Platform/AccessibilityReader.h"

class Scheduler;

// Other applications' windows and fields through AT-SPI (libatspi).
//
// libatspi is one connection per process and not thread-safe, so one thread of the
// process ("pv-accessibility") makes every call, running a GLib main loop of its own
// that also receives focus events. Each question is posted to that thread
// and answered back on the main thread; each call to another application is bounded
// by the question's timeout, and the answer is given up (absent) a little after it.
//
// The focused element comes from the last focus event of the application when that
// element still has the focus, else from a bounded search of the application's
// active window. Elements handed out are kept by reference on the thread (the most
// recent ones), since libatspi cannot rebuild one from its bus name and path.
class AtspiAccessibilityReader final : public AccessibilityReader {
public:
    // Bounds of the search for the focused element.
    static constexpr int maxSearchNodes = 4000;
    static constexpr int maxSearchDepth = 64;
    // How long past its timeout an answer is waited for.
    static constexpr double answerMargin = 0.05;
    // How long the trust check waits for the bus.
    static constexpr double trustTimeout = 1.0;
    // How much longer the questions asked while the thread still connects may take.
    static constexpr double startupAllowance = 3.0;

    // `scheduler` is the main thread's: answers come back there.
    explicit AtspiAccessibilityReader(Scheduler& scheduler);
    ~AtspiAccessibilityReader() override;

    QCoro::Task<bool> isTrusted() override;
    QCoro::Task<std::optional<AccessibleElement>> focusedElement(qint64 processID, double timeoutSeconds) override;
    QCoro::Task<std::optional<QString>> activeWindowTitle(qint64 processID, double timeoutSeconds) override;
    QCoro::Task<AccessibleFieldReading> readField(AccessibleElement element, int parts, double timeoutSeconds) override;

    // UTF-16 offset in `text` of code point `offset` (AT-SPI counts code points);
    // clamped to the text.
    static qsizetype utf16Offset(const QString& text, qint64 codePointOffset);

private:
    Scheduler& m_scheduler;
};
