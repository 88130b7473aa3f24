#pragma once

#include "Pelmor_Voice/HUDState.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// The HUD's observable model: the HUD controller writes it, the HUD view draws it.
// Main thread only; each field announces its own changes.
class HUDModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> notice READ notice WRITE setNotice NOTIFY noticeChanged)
    Q_PROPERTY(HUDState state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QList<float> levels READ levels WRITE setLevels NOTIFY levelsChanged)
    Q_PROPERTY(int processingElapsedSeconds READ processingElapsedSeconds WRITE setProcessingElapsedSeconds NOTIFY
                   processingElapsedSecondsChanged)
    Q_PROPERTY(std::optional<double> processingProgress READ processingProgress WRITE setProcessingProgress NOTIFY
                   processingProgressChanged)

public:
    static constexpr int levelCount = 14;

    explicit HUDModel(QObject* parent = nullptr);

    // A one-line notice from the engine that replaces the text of the preparing,
    // listening and processing rows.
    const std::optional<QString>& notice() const { return m_notice; }
    void setNotice(const std::optional<QString>& notice);

    const HUDState& state() const { return m_state; }
    void setState(const HUDState& state);

    // The last microphone level samples, oldest first (14 of them unless a snapshot set others).
    const QList<float>& levels() const { return m_levels; }
    void setLevels(const QList<float>& levels);
    // Drops the oldest sample and appends `level`, keeping the count.
    void pushLevel(float level);

    // Whole seconds spent processing; 0 during the first 2 seconds.
    int processingElapsedSeconds() const { return m_processingElapsedSeconds; }
    void setProcessingElapsedSeconds(int seconds);

    // The fraction 0-1 of on-device processing done; nothing when unknown.
    std::optional<double> processingProgress() const { return m_processingProgress; }
    void setProcessingProgress(std::optional<double> progress);

Q_SIGNALS:
    void noticeChanged();
    void stateChanged();
    void levelsChanged();
    void processingElapsedSecondsChanged();
    void processingProgressChanged();

private:
    std::optional<QString> m_notice;
    HUDState m_state;
    QList<float> m_levels;
    int m_processingElapsedSeconds = 0;
    std::optional<double> m_processingProgress;
};
