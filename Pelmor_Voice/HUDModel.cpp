/*
 * Each setter compares with the stored value and returns without a signal when it is equal, so the
 * view redraws only on a real change. `pushLevel` always emits.
 */
#include "Pelmor_Voice/HUDModel.h"

// Starts with 14 zero samples, so the meter begins silent at full length.
HUDModel::HUDModel(QObject* parent) : QObject(parent), m_levels(levelCount, 0.0f) {}

void HUDModel::setNotice(const std::optional<QString>& notice)
{
    if (notice == m_notice)
        return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

void HUDModel::setState(const HUDState& state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void HUDModel::setLevels(const QList<float>& levels)
{
    if (levels == m_levels)
        return;
    m_levels = levels;
    Q_EMIT levelsChanged();
}

void HUDModel::pushLevel(float level)
{
    // The list keeps its length, except that an empty list grows to one sample.
    if (!m_levels.isEmpty())
        m_levels.removeFirst();
    m_levels.append(level);
    Q_EMIT levelsChanged();
}

void HUDModel::setProcessingElapsedSeconds(int seconds)
{
    if (seconds == m_processingElapsedSeconds)
        return;
    m_processingElapsedSeconds = seconds;
    Q_EMIT processingElapsedSecondsChanged();
}

void HUDModel::setProcessingProgress(std::optional<double> progress)
{
    if (progress == m_processingProgress)
        return;
    m_processingProgress = progress;
    Q_EMIT processingProgressChanged();
}
