/*
 * Reads the text selected in another application by trying three routes in turn: the accessibility
 * reading of its focused field, the primary selection, and a synthetic copy read back from the
 * clipboard. `read` is a coroutine. It first rejects bad targets and missing permission, then
 * throws `Error` for password fields, lost focus and failed copies, and answers nothing when no
 * route finds a selection. The frontmost check is repeated around every wait, because the user can
 * switch applications while it polls. `plainText` turns the first clipboard item into text and
 * ignores copied files.
 */
#include "Pelmor_Voice/SelectedTextReader.h"

#include "DictationEngine/Paster.h"
#include "Platform/AccessibilityReader.h"
#include "Platform/CancellableSleep.h"
#include "Platform/PermissionProbe.h"
#include "Platform/Scheduler.h"
#include "Platform/SyntheticKeyboard.h"
#include "Platform/Workspace.h"

#include <QCoreApplication>
#include <QUrl>

namespace {

// Formats that mean copied files, whatever text comes with them (a path as plain text).
bool holdsFiles(const QMap<QString, QByteArray>& formats)
{
    // Either desktop file-copy format decides at once, before any URI is parsed.
    if (formats.contains(QStringLiteral("x-special/gnome-copied-files"))
        || formats.contains(QStringLiteral("application/x-kde-cutselection")))
        return true;
    // An absent format gives an empty array, so the loop below sees one empty line and returns
    // false.
    const QByteArray uris = formats.value(QStringLiteral("text/uri-list"));
    for (const QByteArray& line : uris.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // One local file URI is enough to count as files; a list of only remote URLs, e.g. https
        // links, is still taken as text. Lines starting with '#' are comments in the uri-list
        // format.
        if (!trimmed.isEmpty() && !trimmed.startsWith('#') && QUrl::fromEncoded(trimmed).isLocalFile())
            return true;
    }
    return false;
}

} // namespace

const char* SelectedTextReader::Error::what() const noexcept
{
    switch (m_failure) {
    case Failure::permission:
        return "selected text: accessibility is off";
    case Failure::secureField:
        return "selected text: password field";
    case Failure::focusChanged:
        return "selected text: focus changed";
    case Failure::copyFailed:
        return "selected text: copy failed";
    }
    // Reached only for a value outside the enum, since the switch names all four failures.
    return "selected text";
}

SelectedTextReader::SelectedTextReader(Scheduler& scheduler, PermissionProbe& probe,
                                       AccessibilityReader& accessibility, SyntheticKeyboard& keyboard,
                                       Workspace& workspace, qint64 ownProcessID)
    : m_scheduler(scheduler)
    , m_probe(probe)
    , m_accessibility(accessibility)
    , m_keyboard(keyboard)
    , m_workspace(workspace)
    , m_ownProcessID(ownProcessID > 0 ? ownProcessID : QCoreApplication::applicationPid())
{
}

bool SelectedTextReader::isFrontmost(qint64 processID)
{
    return m_workspace.frontmostProcessID() == processID;
}

QCoro::Task<std::optional<QString>> SelectedTextReader::read(std::optional<RunningApplication> target,
                                                             Pasteboard& pasteboard)
{
    // Nothing for an absent target, a non-positive ID or this process itself; no permission prompt
    // happens in these cases.
    if (!target || target->processID <= 0 || target->processID == m_ownProcessID)
        co_return std::nullopt;
    const qint64 processID = target->processID;

    // The first untrusted call asks the system and throws. Later calls return nothing when the
    // clipboard holds plain text, so the caller can fall back to it, and throw otherwise. Nothing
    // in this class clears `m_prompted`.
    if (!m_probe.accessibilityTrusted()) {
        if (m_prompted) {
            // Asked once already: tidy the clipboard instead when it holds text.
            if (pasteboardPlainText(pasteboard))
                co_return std::nullopt;
            throw Error(Failure::permission);
        }
        m_prompted = true;
        m_probe.requestAccessibility();
        throw Error(Failure::permission);
    }
    // Checked before any accessibility query, so a focus switch since the request does not read
    // the wrong application.
    if (!isFrontmost(processID))
        throw Error(Failure::focusChanged);

    std::optional<QString> role;
    const std::optional<AccessibleElement> element
        = co_await m_accessibility.focusedElement(processID, applicationTimeoutSeconds);
    // Without a focused element the code falls through to the primary selection.
    if (element) {
        const AccessibleFieldReading reading
            = co_await m_accessibility.readField(*element, AccessibilityReader::SelectedText, fieldTimeoutSeconds);
        // Throwing here, rather than falling through, keeps the primary selection and the copy
        // from ever being tried on a password field.
        if (reading.isPassword)
            throw Error(Failure::secureField);
        role = reading.role;
        // An absent reading means the field exposes no selection, and the other routes are tried;
        // a present but empty one is a bare caret.
        if (reading.selectedText) {
            if (!reading.selectedText->isEmpty()) {
                QString selected = *reading.selectedText;
                co_return selected;
            }
            // A caret without a selection: nothing is selected, and no copy is tried.
            co_return std::nullopt;
        }
    }
    // There is no system-wide secure keyboard input on X11 to check here.

    const std::optional<QString> primary = co_await pasteboard.primarySelectionText(processID);
    // An empty primary selection counts as none.
    if (primary && !primary->isEmpty()) {
        QString selected = *primary;
        co_return selected;
    }

    // Control-C would interrupt the program running in a terminal.
    if (Paster::isTerminal(target->identifier, role))
        co_return std::nullopt;

    // One token serves both polling loops; nothing here cancels it.
    CancellationToken token;
    bool held = co_await m_keyboard.modifiersHeld();
    // Waits at most 40 × 0.025 s = 1 s for the user to release held modifiers, so the synthetic
    // copy is not combined with keys still down.
    for (int waits = 0; held && waits < modifierWaitSteps; ++waits) {
        co_await sleepFor(m_scheduler, pollStepSeconds, token);
        held = co_await m_keyboard.modifiersHeld();
    }
    // Modifiers still held after the last poll and a lost focus both end as `focusChanged`.
    if (held || !isFrontmost(processID))
        throw Error(Failure::focusChanged);

    // Taken before the copy is sent, so any later change counts as the copy arriving.
    const qint64 before = pasteboard.changeCount();
    if (!co_await m_keyboard.sendCopy())
        throw Error(Failure::copyFailed);
    // Starting at 1 caps the sleeps at `copyWaitSteps`: 30 × 0.025 s = 0.75 s. The focus is
    // checked before the change count at every step.
    for (int waits = 1;; ++waits) {
        co_await sleepFor(m_scheduler, pollStepSeconds, token);
        if (!isFrontmost(processID))
            throw Error(Failure::focusChanged);
        if (pasteboard.changeCount() != before)
            break;
        if (waits >= copyWaitSteps)
            co_return std::nullopt; // the copy changed nothing: nothing was selected
    }
    // Unlike an unchanged count, a changed clipboard without plain text (files, or no text format)
    // is an error.
    const std::optional<QString> copied = pasteboardPlainText(pasteboard);
    if (!copied || copied->isEmpty())
        throw Error(Failure::copyFailed);
    QString selected = *copied;
    co_return selected;
}

std::optional<QString> SelectedTextReader::pasteboardPlainText(Pasteboard& pasteboard)
{
    return plainText(pasteboard.snapshot());
}

// Only the snapshot's first item is examined.
std::optional<QString> SelectedTextReader::plainText(const PasteboardSnapshot& snapshot)
{
    if (snapshot.isEmpty())
        return std::nullopt;
    const QMap<QString, QByteArray>& formats = snapshot.items.first();
    if (holdsFiles(formats))
        return std::nullopt;
    // The form labelled UTF-8 wins over bare text/plain; both are decoded as UTF-8.
    for (const QString& format : { QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain") }) {
        const auto found = formats.constFind(format);
        if (found != formats.cend())
            return QString::fromUtf8(found.value());
    }
    return std::nullopt;
}
