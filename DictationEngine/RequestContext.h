#pragma once

#include "DictationEngine/DiagnosticContext.h"

#include <memory>
#include <optional>

class RewriteProgress;

// What travels with one task down to the backend client: the turn and rewrite attempt
// a request is made for, and the progress record of the rewrite it belongs to.
//
// A context is an immutable value handed down explicitly. Each `with...` call opens an
// inner scope: it returns a copy with one value replaced and leaves the caller's copy as
// it was, so leaving the scope is dropping the copy. Inner values win; work started
// with a context (child tasks included) sees exactly that context.
//
//     const RequestContext attempt = outer.withProgress(progress)
//                                         .withRewrite({attemptID, purpose})
//                                         .withTurn(turn);
//     co_await rewriter.rewrite(..., attempt, token);
class RequestContext {
public:
    RequestContext() = default;

    const std::optional<DiagnosticContext::Turn>& currentTurn() const { return m_turn; }
    const std::optional<DiagnosticContext::Rewrite>& currentRewrite() const { return m_rewrite; }
    // Shared, not copied: everyone in the scope marks the same record.
    const std::shared_ptr<RewriteProgress>& currentProgress() const { return m_progress; }

    // `std::nullopt` / `nullptr` clear the value for the inner scope.
    [[nodiscard]] RequestContext withTurn(std::optional<DiagnosticContext::Turn> turn) const;
    [[nodiscard]] RequestContext withRewrite(std::optional<DiagnosticContext::Rewrite> rewrite) const;
    [[nodiscard]] RequestContext withProgress(std::shared_ptr<RewriteProgress> progress) const;

private:
    std::optional<DiagnosticContext::Turn> m_turn;
    std::optional<DiagnosticContext::Rewrite> m_rewrite;
    std::shared_ptr<RewriteProgress> m_progress;
};
