#pragma once

#include "Platform/CancellationToken.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AccessTokenProvider;
class Scheduler;
class TidyBackend;

// The outcome of a tidy.
struct TidyResult {
    QString text;
    bool changed = false; // the text differs from the trimmed input
    bool operator==(const TidyResult&) const = default;
};

// Turns text the user selected or copied into clean English through the backend's
// language model, and checks the answer before handing it back.
//
// Each request tries the primary tier within 25 s and, when that fails or its answer is
// rejected, the fallback tier within 30 s. Sign-in, quota and server-version failures end
// at once. Long text goes in pieces, one after another. Every failure is a TidyError (or
// CancellationError when the caller cancels); no partial text is returned.
//
// The fields never change, so calls may overlap. Call on the scheduler's thread (the
// main thread), which must run an event loop: the backend client's requests belong to
// it, while the text rules run on a pool thread.
class Tidier final {
public:
    static constexpr double standardPrimaryDeadline = 25.0;
    static constexpr double standardFallbackDeadline = 30.0;

    // Builds a backend client of its own on `baseURL` with `tokens`.
    Tidier(QUrl baseURL, std::shared_ptr<AccessTokenProvider> tokens, Scheduler& scheduler);
    ~Tidier();

    Tidier(const Tidier&) = delete;
    Tidier& operator=(const Tidier&) = delete;

    double primaryDeadline() const { return m_primaryDeadline; }
    double fallbackDeadline() const { return m_fallbackDeadline; }

    // The tidied text of `text`; throws TidyError, or CancellationError once
    // `cancellation` is cancelled. Input errors come before any request.
    QCoro::Task<TidyResult> tidy(std::optional<QString> text, CancellationToken cancellation);

private:
    struct Settings {
        std::shared_ptr<TidyBackend> backend;
        Scheduler* scheduler;
        double primaryDeadline;
        double fallbackDeadline;
    };

    // Both take their settings by value, so a call outlives nothing it needs.
    static QCoro::Task<TidyResult> tidyText(Settings settings, std::optional<QString> text,
                                            CancellationToken cancellation);
    static QCoro::Task<TidyResult> tidyInOneRequest(Settings settings, QString input,
                                                    CancellationToken cancellation);

    std::shared_ptr<TidyBackend> m_backend;
    Scheduler& m_scheduler;
    const double m_primaryDeadline = standardPrimaryDeadline;
    const double m_fallbackDeadline = standardFallbackDeadline;
};
