#pragma once

#include "DictationEngine/EngineBackend.h"

#include <QList>

#include <utility>

// The engine's backend client as a recorder: reports are kept, vocabulary additions
// succeed unless the test makes them fail.
class FakeEngineBackend final : public EngineBackend {
public:
    explicit FakeEngineBackend(QUrl baseURL = QUrl(QStringLiteral("https://backend.invalid/v1")));

    QUrl baseURL() const override { return m_baseURL; }
    QCoro::Task<void> prewarm() override;
    QCoro::Task<void> reportUsage(double audioSeconds, int dictations) override;
    QCoro::Task<void> reportEdit(QString turnID, QString text) override;
    QCoro::Task<void> addVocabulary(QStringList terms) override;

    // Later additions fail with this failure code (empty: they succeed again).
    void setVocabularyFailure(QString code) { m_vocabularyFailure = std::move(code); }

    int prewarmCount() const { return m_prewarmCount; }
    const QList<std::pair<double, int>>& usageReports() const { return m_usage; }
    const QList<std::pair<QString, QString>>& edits() const { return m_edits; }
    const QList<QStringList>& vocabularyAdditions() const { return m_vocabulary; }

private:
    QUrl m_baseURL;
    QString m_vocabularyFailure;
    int m_prewarmCount = 0;
    QList<std::pair<double, int>> m_usage;
    QList<std::pair<QString, QString>> m_edits;
    QList<QStringList> m_vocabulary;
};
