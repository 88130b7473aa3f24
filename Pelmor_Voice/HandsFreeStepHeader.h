#pragma once

#include <QWidget>

class WrappingText;
class TextLine;

// The numbered head of one hands-free setup step: a round badge with the number, or a
// white check on green once the step is done, beside the title and its explanation. The
// texts arrive already localised and are shown as given.
class HandsFreeStepHeader final : public QWidget {
    Q_OBJECT

public:
    static constexpr int badgeSide = 22;
    // Where the title starts: the badge and the gap after it. Later rows of a step line
    // up with the title by this indent.
    static constexpr int textIndent = badgeSide + 12;

    HandsFreeStepHeader(QString number, const QString& title, const QString& bodyText, bool done,
                        QWidget* parent = nullptr);

    QString number() const { return m_number; }
    QString title() const;
    QString bodyText() const;
    bool isDone() const { return m_done; }
    void setDone(bool done);
    void setBodyText(const QString& text);

    // The badge's square in the header's coordinates.
    QRect badgeRect() const { return QRect(0, 1, badgeSide, badgeSide); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_number;
    bool m_done;
    TextLine* m_title;
    WrappingText* m_body;
};
