/*
 * Runs one rewrite request of one tier for a job. It builds the request context from the job's
 * progress record, attempt id and turn, then awaits the rewriter. By mode, it either checks the
 * answer or merges it with the input. Last, it logs the outcome and time of the attempt before it
 * returns the result or raises the failure.
 */
#include "DictationEngine/RewriteJob.h"

#include "DictationEngine/RequestContext.h"
#include "DictationEngine/Rewriter.h"
#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/Support/Milliseconds.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"


QString RewriteJob::attemptID(bool fallback) const
{
    return jobID + (fallback ? QStringLiteral(":fallback") : QStringLiteral(":primary"));
}

QCoro::Task<QString> RewriteJob::attempt(RewriteJob job, bool fallback, CancellationToken cancellation)
{
    const QString id = job.attemptID(fallback);
    const double start = job.scheduler->clock().uptime();
    // Stays at this value unless every step of the try block succeeds, quality check included, so
    // a cancellation and a failure are logged alike.
    QString outcome = QStringLiteral("cancelled_or_failed");
    const RequestContext context = RequestContext()
                                       .withProgress(job.progress)
                                       .withRewrite(DiagnosticContext::Rewrite { id, job.purpose })
                                       .withTurn(job.turn);
    // The failure is caught and held so the log line below is written on every path. It is then
    // rethrown unchanged, so callers still see the FailureCode, transport error or
    // CancellationError.
    std::exception_ptr failure;
    QString result;
    try {
        const QString answer = co_await job.rewriter->rewrite(job.text, job.mode == DictationMode::english, fallback,
                                                              job.app, job.context, job.screenTerms, context,
                                                              cancellation);
        if (job.mode == DictationMode::english) {
            QualityChecks checks;
            checks.nameAliases = job.nameAliases;
            if (!checks.accepts(job.text, answer))
                throw FailureCode(QStringLiteral("rewrite_details_missing"));
            result = answer;
        } else {
            result = QualityChecks::finalText(job.text, answer);
        }
        outcome = QStringLiteral("success");
    } catch (...) {
        failure = std::current_exception();
    }
    const double elapsed = job.scheduler->clock().uptime() - start;
    EngineLog::rewrite().info(QStringLiteral("rewrite_attempt"),
                              { { QStringLiteral("id"), id },
                                { QStringLiteral("purpose"), job.purpose },
                                { QStringLiteral("outcome"), outcome },
                                { QStringLiteral("elapsed_ms"), roundedMilliseconds(elapsed) } });
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}
