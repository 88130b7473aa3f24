#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class MenuHeaderModel;
class QAction;
class QMenu;
class TextLine;

// The card at the top of the status menu: the application's name, the status in capitals
// and, when there is one, the account. 260 units wide, as high as its lines; it follows the
// model, the colour scheme and the interface language.
class MenuHeader final : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 260;
    static constexpr int cardInset = 5;        // the card is inset this much left and right
    static constexpr qreal cornerRadius = 8;
    static constexpr int horizontalPadding = 14;
    static constexpr int verticalPadding = 10;
    static constexpr int lineSpacing = 5;

    explicit MenuHeader(MenuHeaderModel* model, QWidget* parent = nullptr);

    // The lines as drawn, top to bottom.
    QStringList lines() const;
    // The lines for a menu that cannot show widgets: the name, the status in capitals, the
    // account when there is one.
    static QStringList plainLines(const MenuHeaderModel& model);

    // Puts the header at the top of `menu`: the card in a disabled item when the menu can
    // show widgets, else its lines as disabled plain items that follow the model. Answers
    // the items added.
    static QList<QAction*> addTo(QMenu* menu, MenuHeaderModel* model, bool menuShowsWidgets);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<MenuHeaderModel> m_model;
    TextLine* m_name;
    TextLine* m_state;
    TextLine* m_account;
    bool m_showsAccount = false;
};

// Gives a status-menu item its font: "Figtree-Regular" at 13.5, or the regular system font
// at 13.5 when that font is missing.
void applyMenuItemFont(QAction* item);
