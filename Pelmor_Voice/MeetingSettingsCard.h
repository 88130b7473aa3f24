#pragma once

#include <QFrame>

class QVBoxLayout;

// Frames a section of the meeting settings: the content stretched to the full width it is
// given, leading-aligned, inside 18 units of padding, on a rounded face with a hairline.
class MeetingSettingsCard final : public QFrame {
    Q_OBJECT

public:
    static constexpr int padding = 18;
    static constexpr qreal cornerRadius = 14;

    explicit MeetingSettingsCard(QWidget* parent = nullptr);

    // Where the section's rows go, top to bottom.
    QVBoxLayout* contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout;
};
