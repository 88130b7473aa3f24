/*
 * Runs one clipboard tidy at a time. `run` rejects a second start and a missing operation. It then
 * records the clipboard's snapshot and change count, marks the tidy busy, and spawns `tidy` as a
 * cancellable task. `tidy` takes the selection or else the clipboard's text, validates it and
 * awaits the operation. It writes the result only if no other writer bumped the change counter
 * during the request, and it keeps the pre-tidy snapshot for undo. Failures pass through
 * `present`, which turns selection errors and TidyError kinds into localized HUD messages.
 */
#include "Pelmor_Voice/ClipboardTidy.h"

#include "DictationEngine/Support/TextUtilities.h"
#include "DictationEngine/TidyError.h"
#include "DictationEngine/TidyText.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/SelectedTextReader.h"
#include "Pelmor_Voice/TidyLog.h"
#include "Platform/CancellationError.h"
#include "Platform/Scheduler.h"

#include <QLocale>
#include <QStringList>

namespace {

// Only a permission failure offers the accessibility settings. `copyFailed`, and any value the
// switch does not list, falls through to the shared copy message.
std::pair<QString, HUDAction> selectionFailureText(SelectedTextReader::Failure failure)
{
    using Kind = SelectedTextReader::Failure;
    switch (failure) {
    case Kind::permission:
        return { localized(QStringLiteral("tidy.error.permission")), HUDAction::accessibilitySettings };
    case Kind::secureField:
        return { localized(QStringLiteral("tidy.error.secure")), HUDAction::close };
    case Kind::focusChanged:
        return { localized(QStringLiteral("tidy.error.focus")), HUDAction::close };
    case Kind::copyFailed:
        break;
    }
    return { localized(QStringLiteral("tidy.error.copy")), HUDAction::close };
}

} // namespace

ClipboardTidy::ClipboardTidy(HUD& hud, Pasteboard& board, Scheduler& scheduler, MakeTidier makeTidier)
    : m_hud(hud)
    , m_board(board)
    , m_scheduler(scheduler)
    , m_makeTidier(std::move(makeTidier))
{
}

ClipboardTidy::~ClipboardTidy()
{
    // The task looks at its token after every wait and touches nothing once cancelled.
    if (m_task)
        m_task->cancel();
}

ClipboardTidy::TidyOperation ClipboardTidy::operationOf(std::shared_ptr<Tidier> tidier)
{
    // The lambda holds its own copy of the shared pointer, so the tidier stays alive as long as
    // any copy of the operation.
    return [tidier](QString text, CancellationToken cancellation) -> QCoro::Task<TidyResult> {
        return tidier->tidy(std::move(text), std::move(cancellation));
    };
}

void ClipboardTidy::run()
{
    tidyLog().notice(QStringLiteral("tidy_invoked"), { { QStringLiteral("busy"), m_busy ? 1 : 0 } });
    // A running tidy is neither restarted nor replaced; the HUD just shows tidying again.
    if (m_busy) {
        m_hud.show(HUDState::tidying());
        return;
    }
    // A missing factory, a factory that returns nothing, and an empty function all count as signed
    // out.
    const std::optional<TidyOperation> operation = m_makeTidier ? m_makeTidier() : std::nullopt;
    if (!operation || !*operation) {
        tidyLog().notice(QStringLiteral("tidy_result"), { { QStringLiteral("error"), "signed_out" } });
        m_hud.show(HUDState::error(localized(QStringLiteral("tidy.error.signIn")), HUDAction::close));
        return;
    }
    // Before the selection is read: a synthetic copy would overwrite what the user had.
    const qint64 beforeCount = m_board.changeCount();
    PasteboardSnapshot before = m_board.snapshot();
    // Cleared at the end of `tidy`, after a success or a presented failure.
    m_busy = true;
    m_hud.show(HUDState::tidying());
    // The task owns copies of the operation and the snapshot. It reaches the object through the
    // raw `this`, which is why the destructor cancels it.
    auto body = [this, operation = *operation, before = std::move(before), beforeCount](CancellationToken token) {
        return tidy(std::move(token), operation, before, beforeCount);
    };
    // Assigning replaces the handle of an earlier, finished run.
    m_task = TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

QCoro::Task<void> ClipboardTidy::tidy(CancellationToken token, TidyOperation operation, PasteboardSnapshot before,
                                      qint64 beforeCount)
{
    try {
        std::optional<QString> selection;
        // A local copy keeps this reader for the whole await even if `setReadSelection` replaces
        // the member meanwhile.
        if (const ReadSelection read = m_readSelection) {
            QCoro::Task<std::optional<QString>> reading = read();
            selection = co_await reading;
            if (token.isCancelled())
                co_return;
        }
        // Also decides later whether a result that came back unchanged is still written.
        const bool fromSelection = selection.has_value();
        std::optional<QString> text = selection;
        if (!fromSelection) {
            // Reading the clipboard again costs a round trip to its owner; while nothing
            // has changed it, the snapshot taken at the start says the same.
            text = SelectedTextReader::plainText(m_board.changeCount() == beforeCount ? before : m_board.snapshot());
        }
        // Any exception from validation is caught below and shown like a failed request.
        const QString input = TidyText::validatedInput(text);

        // Counted right before the request, so only writes during the request count as
        // interference.
        const qint64 countBeforeRequest = m_board.changeCount();
        QCoro::Task<TidyResult> tidying = operation(input, token);
        const TidyResult result = co_await tidying;
        if (token.isCancelled())
            co_return;

        // Someone else wrote to the clipboard during the request: their content stays and the
        // result is dropped.
        if (m_board.changeCount() != countBeforeRequest) {
            m_hud.show(HUDState::error(localized(QStringLiteral("tidy.error.changed")), HUDAction::close));
        } else if (result.changed || fromSelection) {
            if (writeResult(result.text)) {
                // `undo` restores the pre-tidy snapshot, but only while the clipboard's change
                // count still equals the count taken right after this write.
                m_saved = Saved { std::move(before), m_board.changeCount() };
                tidyLog().notice(QStringLiteral("tidy_result ok"),
                                 { { QStringLiteral("chars"), QStringLiteral("%1->%2")
                                                                   .arg(graphemeCount(input))
                                                                   .arg(graphemeCount(result.text)) } });
                m_hud.show(HUDState::tidied());
            } else {
                // A write that does not read back identically is reported as a copy failure.
                present(std::make_exception_ptr(SelectedTextReader::Error(SelectedTextReader::Failure::copyFailed)));
            }
        } else {
            m_hud.show(HUDState::tidyUnchanged());
        }
    } catch (...) {
        // A cancelled task ends without touching the HUD.
        if (token.isCancelled())
            co_return;
        present(std::current_exception());
    }
    // Reached after success and after a presented failure, which lets `run` start a new tidy.
    m_busy = false;
}

bool ClipboardTidy::writeResult(const QString& text)
{
    if (!m_board.isAvailable())
        return false;
    m_board.clear();
    m_board.writeText(text);
    // Success means the clipboard's plain text reads back equal to the text that was written.
    return SelectedTextReader::plainText(m_board.snapshot()) == text;
}

void ClipboardTidy::present(std::exception_ptr failure)
{
    // Starts from the TidyError-based message with a close action. A selection error replaces both
    // the text and the action; any other exception keeps the default.
    std::pair<QString, HUDAction> shown { tidyErrorMessage(failure), HUDAction::close };
    try {
        std::rethrow_exception(failure);
    } catch (const SelectedTextReader::Error& selectionError) {
        shown = selectionFailureText(selectionError.failure());
    } catch (...) {
    }
    m_hud.show(HUDState::error(shown.first, shown.second));
    tidyLog().notice(QStringLiteral("tidy_result failed"));
}

void ClipboardTidy::undo()
{
    // If nothing was saved, or something has written to the clipboard since the tidy, undo only
    // hides the HUD and leaves the saved state as it is.
    if (!m_saved || m_board.changeCount() != m_saved->changeCount) {
        m_hud.show(HUDState::hidden());
        return;
    }
    // An empty snapshot means the clipboard was empty before, so clearing it reproduces that.
    if (m_saved->items.isEmpty())
        m_board.clear();
    else
        m_board.restore(m_saved->items);
    // Dropped so that a second undo only hides the HUD.
    m_saved.reset();
    m_hud.show(HUDState::tidyRestored());
}

QString ClipboardTidy::tidyErrorMessage(std::exception_ptr failure)
{
    try {
        // Rethrowing lets the catch clauses sort by type. A kind the switch does not return for,
        // or any other exception, ends at the generic failed message.
        std::rethrow_exception(failure);
    } catch (const TidyError& error) {
        switch (error.kind()) {
        case TidyError::Kind::tooLong:
            return localized(QStringLiteral("tidy.error.tooLong"), groupedNumber(error.limit()));
        case TidyError::Kind::failed:
            return localized(QStringLiteral("tidy.error.failedReason"), tidyReasonText(error.failureCode()));
        case TidyError::Kind::empty:
            return localized(QStringLiteral("tidy.error.empty"));
        case TidyError::Kind::notSignedIn:
            return localized(QStringLiteral("tidy.error.signIn"));
        case TidyError::Kind::quotaExceeded:
            return localized(QStringLiteral("error.quota"));
        case TidyError::Kind::serverOutdated:
            return localized(QStringLiteral("tidy.error.outdated"));
        case TidyError::Kind::unsafe:
            return localized(QStringLiteral("tidy.error.unsafe"));
        }
    } catch (...) {
    }
    return localized(QStringLiteral("tidy.error.failed"));
}

QString ClipboardTidy::tidyReasonText(const QString& reason)
{
    if (reason == QLatin1String("timeout"))
        return localized(QStringLiteral("tidy.reason.timeout"));
    // Any code starting with "network_", and "connection_lost", reads as a network reason. Every
    // code not matched here reads as a server reason.
    if (reason.startsWith(QLatin1String("network_")) || reason == QLatin1String("connection_lost"))
        return localized(QStringLiteral("tidy.reason.network"));
    if (reason == QLatin1String("rate_limited"))
        return localized(QStringLiteral("tidy.reason.busy"));
    return localized(QStringLiteral("tidy.reason.server"));
}

QString ClipboardTidy::groupedNumber(qint64 number)
{
    QLocale locale;
    // Clearing OmitGroupSeparator turns grouping on even when the locale's options had it off, so
    // 24000 shows as "24,000" in an English locale.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(number);
}
