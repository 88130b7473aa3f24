#pragma once

#include "DictationEngine/Tidier.h"
#include "Platform/CancellationToken.h"
#include "Platform/Pasteboard.h"
#include "Platform/TaskHandle.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class HUD;
class Scheduler;
class TidyError;

// Tidies the selected text, or else the clipboard's text, through the backend and leaves
// the result on the clipboard for the user to paste; the HUD follows it (tidying, tidied,
// already tidy, errors) and offers one undo that puts back the clipboard as it was before.
//
// Main thread only. A second start while a tidy runs only shows "tidying" again. The
// clipboard's change counter tells whether anybody else wrote to it during the request
// (the result is then dropped) or after it (undo then only hides the HUD).
class ClipboardTidy final {
public:
    // Tidies one text; throws TidyError (anything else counts as a generic failure).
    using TidyOperation = std::function<QCoro::Task<TidyResult>(QString text, CancellationToken cancellation)>;
    // The operation, or nothing when tidying is unavailable (nobody signed in, no backend).
    using MakeTidier = std::function<std::optional<TidyOperation>()>;
    // Reads the selection in the application that was frontmost when the tidy started
    // (`SelectedTextReader::read`): nothing when there is none; throws
    // `SelectedTextReader::Error`.
    using ReadSelection = std::function<QCoro::Task<std::optional<QString>>()>;

    // The undo snapshot: the clipboard before the tidy, and the change count right after
    // the tidy wrote its result.
    struct Saved {
        PasteboardSnapshot items;
        qint64 changeCount = 0;
    };

    ClipboardTidy(HUD& hud, Pasteboard& board, Scheduler& scheduler, MakeTidier makeTidier);
    ~ClipboardTidy();
    ClipboardTidy(const ClipboardTidy&) = delete;
    ClipboardTidy& operator=(const ClipboardTidy&) = delete;

    // The operation of one tidy client, kept alive by the operation.
    static TidyOperation operationOf(std::shared_ptr<Tidier> tidier);

    // Set by the application before each run; an empty reader tidies the clipboard.
    void setReadSelection(ReadSelection reader) { m_readSelection = std::move(reader); }

    // Starts a tidy and returns at once.
    void run();
    // Puts the saved clipboard back when nothing has written to it since the tidy.
    void undo();

    bool isBusy() const { return m_busy; }
    const std::optional<Saved>& saved() const { return m_saved; }

    // The HUD text for a failure of the tidy operation.
    static QString tidyErrorMessage(std::exception_ptr failure);
    // The text for the reason code of a failed tidy request.
    static QString tidyReasonText(const QString& reason);
    // `number` with the current locale's digit grouping ("24,000").
    static QString groupedNumber(qint64 number);

private:
    // `beforeCount`: the clipboard's change count when `before` was taken.
    QCoro::Task<void> tidy(CancellationToken token, TidyOperation operation, PasteboardSnapshot before,
                           qint64 beforeCount);
    void present(std::exception_ptr failure);
    bool writeResult(const QString& text);

    HUD& m_hud;
    Pasteboard& m_board;
    Scheduler& m_scheduler;
    MakeTidier m_makeTidier;
    ReadSelection m_readSelection;
    bool m_busy = false;
    std::optional<TaskHandle<void>> m_task;
    std::optional<Saved> m_saved;
};
