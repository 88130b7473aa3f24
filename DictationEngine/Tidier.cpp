/*
 * Tidies text through the backend's language model, sending text over the piece limit as pieces
 * one after another and joining the results. Each answer is checked with TidyText's sanitizer.
 * Validation, splitting and sanitizing run on the global thread pool through offCallerThread,
 * while requests and deadlines run as coroutines on the scheduler's thread. tidyInOneRequest tries
 * the primary tier and then the fallback tier, each bounded by withDeadline with no grace, and
 * turns the last failure into a TidyError. The caller's token is checked again after pool work
 * resumes.
 */
#include "DictationEngine/Tidier.h"

#include "DictationEngine/AccessTokenProvider.h"
#include "DictationEngine/ServerClient.h"
#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/Support/WithDeadline.h"
#include "DictationEngine/TidyBackend.h"
#include "DictationEngine/TidyError.h"
#include "DictationEngine/TidyText.h"
#include "Platform/CancellationError.h"
#include "Platform/Scheduler.h"

#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace {

// This code marks a rejected answer, so that the final throw can tell it apart from request
// failures.
const QString unsafeAnswerCode = QStringLiteral("tidy_unsafe");

// The text rules over 24,000 characters take milliseconds: they run on a pool thread,
// and the caller resumes on its own thread (its event loop delivers the result).
// An exception thrown by `work` is rethrown to the caller.
template<typename Work>
QCoro::Task<std::invoke_result_t<Work&>> offCallerThread(Work work)
{
    using Result = std::invoke_result_t<Work&>;
    using Outcome = std::variant<Result, std::exception_ptr>;
    // The exception is caught inside the pool job and carried back as a value, so the future
    // completes with an Outcome whether or not `work` throws.
    auto guarded = [work = std::move(work)]() mutable -> Outcome {
        try {
            return Outcome(std::in_place_index<0>, work());
        } catch (...) {
            return Outcome(std::in_place_index<1>, std::current_exception());
        }
    };
    QFuture<Outcome> future = QtConcurrent::run(QThreadPool::globalInstance(), std::move(guarded));
    Outcome outcome = co_await future;
    // Index 1 holds a captured exception, which is rethrown on the caller's thread.
    if (outcome.index() == 1)
        std::rethrow_exception(std::get<1>(outcome));
    Result result = std::move(std::get<0>(outcome));
    co_return result;
}

// The validated input and, when it is too long for one request, its pieces.
struct PreparedInput {
    QString input;
    QStringList pieces;
};

QCoro::Task<std::optional<QString>> sanitizedOffCallerThread(QString answer, QString input)
{
    // Both strings are moved into the closure, so the pool thread works on its own copies.
    auto check = [answer = std::move(answer), input = std::move(input)] {
        return TidyText::sanitizedOutput(answer, input);
    };
    // Each task is made in a statement of its own: GCC 12 destroys objects built inside
    // a co_await expression twice.
    QCoro::Task<std::optional<QString>> checking = offCallerThread(std::move(check));
    const std::optional<QString> clean = co_await checking;
    co_return clean;
}

} // namespace

Tidier::Tidier(QUrl baseURL, std::shared_ptr<AccessTokenProvider> tokens, Scheduler& scheduler)
    : m_backend(ServerClient::create(std::move(baseURL), std::move(tokens)))
    , m_scheduler(scheduler)
{
}

Tidier::~Tidier() = default;

QCoro::Task<TidyResult> Tidier::tidy(std::optional<QString> text, CancellationToken cancellation)
{
    // Copying the backend pointer into Settings keeps the backend alive for the whole call; the
    // scheduler is held only as a pointer and must outlive the call.
    return tidyText(Settings{m_backend, &m_scheduler, m_primaryDeadline, m_fallbackDeadline}, std::move(text),
                    std::move(cancellation));
}

QCoro::Task<TidyResult> Tidier::tidyText(Settings settings, std::optional<QString> text,
                                         CancellationToken cancellation)
{
    auto prepare = [text = std::move(text)] {
        PreparedInput prepared{TidyText::validatedInput(text), {}};
        // Only text longer than pieceUnitLimit is split; text at the limit or under it goes in one
        // request.
        if (prepared.input.size() > TidyText::pieceUnitLimit)
            prepared.pieces = TidyText::pieces(prepared.input);
        return prepared;
    };
    QCoro::Task<PreparedInput> preparing = offCallerThread(std::move(prepare));
    const PreparedInput prepared = co_await preparing;
    const QString& input = prepared.input;
    if (prepared.pieces.isEmpty()) {
        QCoro::Task<TidyResult> tidying = tidyInOneRequest(settings, input, cancellation);
        const TidyResult result = co_await tidying;
        co_return result;
    }

    QStringList tidied;
    for (const QString& piece : prepared.pieces) {
        // A long run of whitespace can fill a piece; there is nothing in it to tidy,
        // and sending it would only fail the whole text as empty.
        if (piece.trimmed().isEmpty())
            continue;
        // Checked before each piece, so a cancelled call stops between requests.
        cancellation.throwIfCancelled();
        // Each piece goes back through tidyText, so it is validated again and split again if it is
        // still too long.
        QCoro::Task<TidyResult> tidying = tidyText(settings, piece, cancellation);
        const TidyResult result = co_await tidying;
        // Only the text is kept; each piece's changed flag is dropped, and changed is worked out
        // again against the whole input below.
        tidied.append(result.text);
    }

    const QString joined = tidied.join(TidyText::pieceSeparator());
    // The joined text is sanitized against the whole input, on top of each piece's own check.
    QCoro::Task<std::optional<QString>> checking = sanitizedOffCallerThread(joined, input);
    const std::optional<QString> clean = co_await checking;
    cancellation.throwIfCancelled();
    // Nothing partial is returned: one rejected join discards every tidied piece.
    if (!clean)
        throw TidyError::unsafe();
    const TidyResult result{*clean, *clean != input};
    co_return result;
}

QCoro::Task<TidyResult> Tidier::tidyInOneRequest(Settings settings, QString input, CancellationToken cancellation)
{
    QString recordedCode;
    // Two passes, primary and then fallback; each pass returns a result, throws, or records a code
    // and moves on.
    for (const bool fallback : {false, true}) {
        const QString tier = fallback ? QStringLiteral("fallback") : QStringLiteral("primary");
        const double deadline = fallback ? settings.fallbackDeadline : settings.primaryDeadline;
        cancellation.throwIfCancelled();

        const std::shared_ptr<TidyBackend> backend = settings.backend;
        // The lambda holds its own backend pointer and input, because after a timeout the request
        // may run on past this coroutine.
        std::function<QCoro::Task<QString>(CancellationToken)> request = [backend, input,
                                                                          fallback](CancellationToken token) {
            return backend->tidy(input, fallback, std::move(token));
        };
        const std::function<bool()> noExtension; // a tier gets no grace
        std::optional<QString> answer;
        std::exception_ptr failure;
        QCoro::Task<QString> asking = withDeadline<QString>(*settings.scheduler, deadline, 0.0, noExtension,
                                                            std::move(request), cancellation);
        try {
            answer = co_await asking;
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }

        if (answer) {
            QCoro::Task<std::optional<QString>> checking = sanitizedOffCallerThread(*answer, input);
            const std::optional<QString> clean = co_await checking;
            // Checked again because the token may have been cancelled while the sanitizer ran on
            // the pool.
            cancellation.throwIfCancelled();
            if (clean) {
                const TidyResult result{*clean, *clean != input};
                co_return result;
            }
            EngineLog::rewrite().info(QStringLiteral("tidy_output_rejected"), {{"tier", tier}});
            recordedCode = unsafeAnswerCode;
            continue;
        }

        // Sign-in, quota and server-version codes stop both tiers; any other code is logged, and
        // the next tier is tried.
        const QString code = failureCode(failure);
        if (code == QLatin1String("not_signed_in"))
            throw TidyError::notSignedIn();
        if (code == QLatin1String("quota_exceeded"))
            throw TidyError::quotaExceeded();
        if (code == QLatin1String("server_outdated"))
            throw TidyError::serverOutdated();
        EngineLog::rewrite().info(QStringLiteral("tidy_failed"), {{"tier", tier}, {"code", code}});
        recordedCode = code;
    }

    // Only the fallback tier's outcome decides here: a rejected fallback answer means unsafe, and
    // otherwise the fallback's code is reported, whatever the primary tier's failure was.
    if (recordedCode == unsafeAnswerCode)
        throw TidyError::unsafe();
    throw TidyError::failed(recordedCode);
}
