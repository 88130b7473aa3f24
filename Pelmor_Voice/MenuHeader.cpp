/*
 * Builds the header at the top of the status menu in one of two forms: a painted card whose three
 * TextLine children stack from the top, or three disabled plain menu items. Both forms take the
 * status and account from a MenuHeaderModel and update on its stateChanged and accountChanged
 * signals. For the card, refresh rewrites the texts, hides the account line when the model has
 * none, restacks the lines and resizes the widget. applyMenuItemFont gives plain items the brand
 * face, or the system font at the same size when the brand face is missing.
 */
#include "Pelmor_Voice/MenuHeader.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/MenuHeaderModel.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QAction>
#include <QFontDatabase>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QWidgetAction>

namespace {

constexpr qreal menuItemFontSize = 13.5;

QColor foreground(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::brandPaper(), BrandPalette::brandInk());
}

QColor muted(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::brandMutedOnDark(), BrandPalette::brandMutedOnLight());
}

} // namespace

MenuHeader::MenuHeader(MenuHeaderModel* model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(fixedWidth);

    // 260 - 2*14 = 232 units available for each line's text.
    const int textWidth = fixedWidth - 2 * horizontalPadding;
    m_name = new TextLine(appDisplayName(), BrandFont::font(BrandFontFace::gabaritoBold, 16), &foreground, this);
    m_state = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10.5), &muted, this);
    m_account = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), &muted, this);
    for (TextLine* line : {m_name, m_state, m_account})
        line->setMaximumTextWidth(textWidth);

    // The model may be null: the status line then stays empty and no account is shown. m_model is
    // a QPointer, so refresh also sees null once the model is destroyed.
    if (model) {
        connect(model, &MenuHeaderModel::stateChanged, this, &MenuHeader::refresh);
        connect(model, &MenuHeaderModel::accountChanged, this, &MenuHeader::refresh);
    }
    ViewEnvironment::observe(this);
    // Runs once at the end, so the first texts and geometry are set before the widget is shown.
    refresh();
}

void MenuHeader::refresh()
{
    m_state->setText(m_model ? m_model->state().toUpper() : QString());
    const std::optional<QString> account = m_model ? m_model->account() : std::nullopt;
    m_account->setText(account.value_or(QString()));
    // sizeHint and lines() both read m_showsAccount, so it must be set before the geometry update
    // below.
    m_showsAccount = account.has_value();
    m_account->setVisible(m_showsAccount);
    // The lines stack from the top, leading-aligned; the height follows them.
    int y = verticalPadding;
    for (TextLine* line : {m_name, m_state, m_account}) {
        if (line == m_account && !m_showsAccount)
            continue;
        // Each line gets its own size hint at the current y. With the account line, y runs 10,
        // then 10 + h1 + 5, then that plus h2 + 5.
        line->setGeometry(QRect(QPoint(horizontalPadding, y), line->sizeHint()));
        y += line->sizeHint().height() + lineSpacing;
    }
    // updateGeometry tells any layout the hint changed; resize applies it directly for a widget
    // shown inside a menu action.
    updateGeometry();
    resize(sizeHint());
    update();
}

QStringList MenuHeader::lines() const
{
    // Reports the texts as the TextLines display them, skipping a hidden account line.
    QStringList lines{m_name->displayedText(), m_state->displayedText()};
    if (m_showsAccount)
        lines.append(m_account->displayedText());
    return lines;
}

QStringList MenuHeader::plainLines(const MenuHeaderModel& model)
{
    // Matches the texts that addTo's plain-items branch shows.
    QStringList lines{appDisplayName(), model.state().toUpper()};
    if (model.account())
        lines.append(*model.account());
    return lines;
}

QSize MenuHeader::sizeHint() const
{
    const int lineCount = m_showsAccount ? 3 : 2;
    // Three lines: 2*10 + 5*2 = 30 plus the three line heights; two lines: 25 plus two heights.
    int height = 2 * verticalPadding + lineSpacing * (lineCount - 1);
    height += m_name->sizeHint().height() + m_state->sizeHint().height();
    if (lineCount == 3)
        height += m_account->sizeHint().height();
    return QSize(fixedWidth, height);
}

void MenuHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    // The card is inset 5 on each side and fills the full height. The translucent background
    // leaves everything outside the rounded card unpainted.
    const QRectF card = QRectF(rect()).adjusted(cardInset, 0, -cardInset, 0);
    QPainterPath path;
    path.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.fillPath(path, BrandPalette::pick(scheme, BrandPalette::brandInk(), BrandPalette::brandCard()));
}

QList<QAction*> MenuHeader::addTo(QMenu* menu, MenuHeaderModel* model, bool menuShowsWidgets)
{
    QList<QAction*> added;
    if (!menu || !model)
        return added;
    // Each header item is inserted before what was the first action, so the header ends up above
    // the existing items, in order.
    QAction* before = menu->actions().isEmpty() ? nullptr : menu->actions().constFirst();

    if (menuShowsWidgets) {
        auto* item = new QWidgetAction(menu);
        // QWidgetAction takes ownership of the default widget, so the parentless header is not
        // leaked.
        item->setDefaultWidget(new MenuHeader(model));
        // Disabled, so the card cannot be highlighted or chosen.
        item->setEnabled(false);
        menu->insertAction(before, item);
        added.append(item);
        return added;
    }

    // Name, status and account as plain disabled items, kept current with the model.
    auto* name = new QAction(appDisplayName(), menu);
    auto* status = new QAction(menu);
    auto* account = new QAction(menu);
    // Each connection below uses its action as the context, so it ends when that action is
    // destroyed.
    const auto updateStatus = [model, status] { status->setText(model->state().toUpper()); };
    const auto updateAccount = [model, account] {
        account->setText(model->account().value_or(QString()));
        // The account item is hidden rather than removed, so it can come back when an account
        // appears.
        account->setVisible(model->account().has_value());
    };
    updateStatus();
    updateAccount();
    QObject::connect(model, &MenuHeaderModel::stateChanged, status, updateStatus);
    QObject::connect(model, &MenuHeaderModel::accountChanged, account, updateAccount);
    for (QAction* item : {name, status, account}) {
        item->setEnabled(false);
        applyMenuItemFont(item);
        menu->insertAction(before, item);
        added.append(item);
    }
    return added;
}

void applyMenuItemFont(QAction* item)
{
    if (!item)
        return;
    const QString family = BrandFont::family(BrandFontFace::figtreeRegular);
    // Uses the brand face only when its family is installed.
    if (QFontDatabase::hasFamily(family)) {
        item->setFont(BrandFont::font(BrandFontFace::figtreeRegular, menuItemFontSize));
        return;
    }
    QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QFont sized = BrandFont::font(BrandFontFace::figtreeRegular, menuItemFontSize);
    // The fallback keeps the brand font's point size at regular weight.
    system.setPointSizeF(sized.pointSizeF());
    system.setWeight(QFont::Normal);
    item->setFont(system);
}
