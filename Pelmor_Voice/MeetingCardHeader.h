#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;
class TextLine;

// The first row of the expanded meeting card: the waveform, the application's name, where
// the meeting is processed and, while a recording runs quietly, the minimise button that
// turns the card back into the pill. Everything in the muted colour.
class MeetingCardHeader final : public QWidget {
    Q_OBJECT

public:
    explicit MeetingCardHeader(QWidget* parent = nullptr);

    void setOnMinimize(std::function<void()> onMinimize) { m_onMinimize = std::move(onMinimize); }
    void showState(bool minimizable, bool korean);

    QAbstractButton* minimizeButton() const { return m_minimize; }

private:
    TextLine* m_place;
    QAbstractButton* m_minimize;
    std::function<void()> m_onMinimize;
};
