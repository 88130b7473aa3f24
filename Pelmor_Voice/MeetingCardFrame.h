#pragma once

#include <QWidget>

class MeetingCardHeader;
class QVBoxLayout;

// The expanded face of the meeting panel: a card 360 units wide, as tall as its rows, the
// header first and then the rows of the card on screen, 16 apart inside 20 of padding, on a
// rounded face with a hairline.
class MeetingCardFrame final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 360;
    static constexpr int padding = 20;
    static constexpr int spacing = 16;
    static constexpr qreal cornerRadius = 18;

    explicit MeetingCardFrame(QWidget* parent = nullptr);

    MeetingCardHeader* header() const { return m_header; }
    // Where the rows of the card kind on screen go, below the header.
    QVBoxLayout* rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MeetingCardHeader* m_header;
    QVBoxLayout* m_rows;
};
