/*
 * Stands in for the rewrite service in pipeline tests. Each rewrite call records a shared Call
 * holding its arguments, its token and a OneShot reply, then suspends on that reply; the test
 * settles it through the Call it finds in `calls` or `open()`, or `answerAtOnce` settles it before
 * the await. A cancellation registered for the length of the call puts a CancellationError into
 * the reply, so an abandoned request fails and stops counting as open. The scheduler is held by
 * reference and must outlive the rewriter.
 */
#pragma once

#include "DictationEngine/RequestContext.h"
#include "DictationEngine/RewriteProgress.h"
#include "DictationEngine/Rewriter.h"
#include "Platform/CancellationError.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pipeline_test {

// A rewrite service in virtual time: every request waits until the test answers,
// fails or marks it, unless `answerAtOnce` gives its answer. A cancelled request
// fails with CancellationError, like the real client abandoning its request.
class ScriptedRewriter final : public Rewriter {
public:
    struct Call {
        QString text;
        bool english = false;
        bool fallback = false;
        std::optional<QString> app;
        QStringList context;
        QStringList screenTerms;
        RequestContext requestContext;
        CancellationToken cancellation;
        OneShot<QString> reply;

        // Both return an empty string when the request context has no current rewrite.
        QString attemptID() const { return requestContext.currentRewrite() ? requestContext.currentRewrite()->id : QString(); }
        QString purpose() const
        {
            return requestContext.currentRewrite() ? requestContext.currentRewrite()->purpose : QString();
        }
        bool cancelled() const { return cancellation.isCancelled(); }
        bool settled() const { return reply.isSet(); }
        void answer(const QString& text) const { reply.setValue(text); }
        void fail(const std::exception_ptr& error) const { reply.setError(error); }
        // The answer's stream showed progress now, as the backend client marks it.
        void markToken() const
        {
            // Does nothing when the request carries no progress tracker.
            if (requestContext.currentProgress())
                requestContext.currentProgress()->markToken();
        }
    };

    explicit ScriptedRewriter(Scheduler& scheduler)
        : m_scheduler(scheduler)
    {
    }

    QCoro::Task<QString> rewrite(QString text, bool english, bool fallback, std::optional<QString> app,
                                 QStringList context, QStringList screenTerms, RequestContext requestContext,
                                 CancellationToken cancellation) override
    {
        // The Call is shared, so the test's entry in `calls` settles the very reply this coroutine
        // awaits.
        auto call = std::make_shared<Call>(Call { text, english, fallback, app, context, screenTerms, requestContext,
                                                  cancellation, OneShot<QString>(m_scheduler) });
        calls.push_back(call);
        const OneShot<QString> reply = call->reply;
        // Held in a local for the whole await, so cancelling the token fails the reply instead of
        // leaving the request waiting.
        CancellationRegistration abandon(cancellation, [reply] { reply.setException(CancellationError()); });
        if (answerAtOnce) {
            // An answerAtOnce that returns nullopt leaves the request open for the test to settle.
            if (const std::optional<QString> answer = answerAtOnce(*call))
                reply.setValue(*answer);
        }
        QString answer = co_await reply;
        co_return answer;
    }

    // Requests not yet answered, failed or cancelled.
    std::vector<std::shared_ptr<Call>> open() const
    {
        std::vector<std::shared_ptr<Call>> pending;
        for (const auto& call : calls) {
            if (!call->settled())
                pending.push_back(call);
        }
        return pending;
    }

    std::function<std::optional<QString>(const Call&)> answerAtOnce;
    std::vector<std::shared_ptr<Call>> calls;

private:
    Scheduler& m_scheduler;
};

} // namespace pipeline_test
