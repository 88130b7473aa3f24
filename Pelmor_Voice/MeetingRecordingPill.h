#pragma once

#include <QWidget>

#include <functional>

class MeetingPillButton;
class QAbstractButton;
class TextLine;

// The collapsed face of the meeting panel while a recording runs quietly: a small rounded
// bar with the waveform, a green recording dot and the elapsed time (one button that opens
// the card), then Stop. The owner sets the texts; the bar reports the two presses.
class MeetingRecordingPill final : public QWidget {
    Q_OBJECT

public:
    static constexpr int pillHeight = 36;
    static constexpr qreal cornerRadius = 14;

    explicit MeetingRecordingPill(QWidget* parent = nullptr);

    void setOnExpand(std::function<void()> onExpand) { m_onExpand = std::move(onExpand); }
    void setOnStop(std::function<void()> onStop) { m_onStop = std::move(onStop); }

    // The elapsed time and the language of the texts.
    void showElapsed(const QString& elapsed, bool korean);

    QAbstractButton* expandButton() const { return m_expand; }
    MeetingPillButton* stopButton() const { return m_stop; }
    QString elapsedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* m_expand;
    TextLine* m_elapsed;
    MeetingPillButton* m_stop;
    std::function<void()> m_onExpand;
    std::function<void()> m_onStop;
};
