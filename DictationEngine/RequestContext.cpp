/*
 * Each scoped form copies the whole context, replaces one field in the copy and returns it, so the
 * caller's context stays unchanged and the progress record stays shared.
 */
#include "DictationEngine/RequestContext.h"

#include "DictationEngine/RewriteProgress.h"

RequestContext RequestContext::withTurn(std::optional<DiagnosticContext::Turn> turn) const
{
    RequestContext inner = *this;
    inner.m_turn = std::move(turn);
    return inner;
}

RequestContext RequestContext::withRewrite(std::optional<DiagnosticContext::Rewrite> rewrite) const
{
    RequestContext inner = *this;
    inner.m_rewrite = std::move(rewrite);
    return inner;
}

RequestContext RequestContext::withProgress(std::shared_ptr<RewriteProgress> progress) const
{
    RequestContext inner = *this;
    inner.m_progress = std::move(progress);
    return inner;
}
