#pragma once

#include <QWidget>

#include <functional>

class PermissionCoachModel;
class QVBoxLayout;

// The permission coach's card: a header with the icon, the title and a hide button, the
// numbered steps, and a footer that says the grant arrived or offers the program in the
// file manager. 328 units wide with a 4-unit transparent margin; it rebuilds itself
// whenever the model, the colour scheme or the interface language changes.
class PermissionCoachCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int outerMargin = 4;
    static constexpr int innerPadding = 16;
    static constexpr int cardWidth = 320;
    static constexpr qreal cornerRadius = 16;

    PermissionCoachCard(PermissionCoachModel* model, std::function<void()> onHide, std::function<void()> onReveal,
                        QWidget* parent = nullptr);

    // The height the content takes at the card's width.
    int fittingHeight() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    PermissionCoachModel* m_model;
    std::function<void()> m_onHide;
    std::function<void()> m_onReveal;
    QVBoxLayout* m_layout;
};
