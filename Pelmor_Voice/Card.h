#pragma once

#include <QPointer>
#include <QWidget>

// A bordered container as wide as it is allowed to be, its content inset by 16 units.
// Highlighted, it has a heavier border and a hard shadow 4 units right and down that is
// drawn outside its frame; both kinds take the same room.
class Card final : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 12;
    static constexpr int padding = 16;
    static constexpr qreal shadowOffset = 4;

    explicit Card(QWidget* content, bool highlighted = false, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateShadow();

    QPointer<QWidget> m_content;
    bool m_highlighted;
};
