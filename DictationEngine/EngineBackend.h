#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

// What the engine itself asks of its backend client (`ServerClient` implements it).
// The pipeline's rewrites go through `Rewriter`, the tidy through `TidyBackend`.
class EngineBackend {
public:
    virtual ~EngineBackend() = default;

    // The base URL the client was made with; a restart with another URL replaces it.
    virtual QUrl baseURL() const = 0;
    // Warms the connection: the health request and a token request together. Never throws.
    virtual QCoro::Task<void> prewarm() = 0;
    // POST "api/usage"; the engine ignores the outcome. Never throws.
    virtual QCoro::Task<void> reportUsage(double audioSeconds, int dictations) = 0;
    // POST "api/history" with kind "edit"; the engine ignores the outcome. Never throws.
    virtual QCoro::Task<void> reportEdit(QString turnID, QString text) = 0;
    // PATCH "api/vocab" adding `terms`; throws on any failure.
    virtual QCoro::Task<void> addVocabulary(QStringList terms) = 0;
};
