#pragma once

#include <QWidget>

// The small badge naming the dictation mode at the end of the HUD's dictation rows.
class HUDModeBadge final : public QWidget {
    Q_OBJECT

public:
    explicit HUDModeBadge(QString text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};
