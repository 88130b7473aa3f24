#pragma once

#include "DictationEngine/RequestContext.h"
#include "Platform/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// The rewrite service the turn pipeline uses; the engine's backend client implements it.
class Rewriter {
public:
    virtual ~Rewriter() = default;

    // Rewrites `text` for the English mode (`english`) or the bilingual one, in the
    // fallback tier (`fallback`) or the primary one. `app` names the application that
    // receives the text; `context` is recent dictation, `screenTerms` terms read from
    // the screen. The request carries the turn and rewrite attempt of `requestContext`
    // and marks its progress record. Fails with a FailureCode for service, HTTP and
    // stream failures, with the transport's error otherwise, and with
    // `CancellationError` when `cancellation` fires (the request is abandoned).
    virtual QCoro::Task<QString> rewrite(QString text, bool english, bool fallback, std::optional<QString> app,
                                         QStringList context, QStringList screenTerms, RequestContext requestContext,
                                         CancellationToken cancellation) = 0;
};
