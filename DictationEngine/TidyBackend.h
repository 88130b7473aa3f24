#pragma once

#include "Platform/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QString>

// How the text tidy reaches the backend; the engine's backend client implements it.
class TidyBackend {
public:
    virtual ~TidyBackend() = default;

    // The model's tidied answer for `text`, from the "fallback" tier when `fallback`,
    // else the "primary" one. Fails with the backend client's FailureCodes, the
    // transport's error, or `CancellationError`.
    virtual QCoro::Task<QString> tidy(QString text, bool fallback, CancellationToken cancellation) = 0;
};
