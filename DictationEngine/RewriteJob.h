#pragma once

#include "DictationEngine/DiagnosticContext.h"
#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/Support/QualityChecks.h"
#include "Platform/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Rewriter;
class RewriteProgress;
class Scheduler;

// One rewrite of one piece of transcript, as the turn pipeline hands it to the rewrite
// service: everything its requests need, copied when the rewrite starts, so its attempts
// run to their end whatever happens to the pipeline meanwhile.
struct RewriteJob {
    Scheduler* scheduler = nullptr;
    std::shared_ptr<Rewriter> rewriter;
    QString text;
    DictationMode mode = DictationMode::bilingual;
    std::optional<QString> app;
    QStringList context;
    QStringList screenTerms;
    std::optional<DiagnosticContext::Turn> turn; // absent: the requests name no turn
    QString jobID;
    QString purpose; // "speculative" or "final"
    std::shared_ptr<RewriteProgress> progress;
    QList<QualityChecks::NameAlias> nameAliases; // what an English answer must keep

    // "<job id>:primary" or "<job id>:fallback".
    QString attemptID(bool fallback) const;

    // One request of one tier. An English answer must pass the quality check (else the
    // FailureCode "rewrite_details_missing"); a bilingual one is merged with the input.
    // Logs "rewrite_attempt" on every path.
    static QCoro::Task<QString> attempt(RewriteJob job, bool fallback, CancellationToken cancellation);
};
