/*
 * Builds one card for a system permission (microphone, accessibility or input monitoring) from a
 * State given at construction. The card shows an icon tile, a localized title and reason, and,
 * depending on the state, either a granted chip or an action button with an optional retry link or
 * waiting note. The four static functions map each permission to its string-table keys and symbol
 * name, returning an empty string for a value outside the enum. The state chooses the widgets
 * once, when the card is built; m_state is kept only for isHighlighted. The button and the link
 * forward to the callbacks given at construction, either of which may be empty.
 */
#include "Pelmor_Voice/PermissionCard.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/Chip.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The permission's symbol centred on a small rounded tile of the inset fill.
class IconTile final : public QWidget {
public:
    explicit IconTile(const QString& symbol, QWidget* parent = nullptr) : QWidget(parent)
    {
        // A 30×30 tile with the symbol, drawn 15 in size and semibold, centred in it.
        setFixedSize(30, 30);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SymbolView(symbol, 15, SymbolWeight::semibold,
                                         [](ColorScheme scheme) { return OnboardingColors::ink(scheme); }),
                          0, Qt::AlignCenter);
        ViewEnvironment::observe(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        // A corner radius of 8 on the 30-pixel tile; antialiasing keeps the curves smooth.
        tile.addRoundedRect(QRectF(rect()), 8, 8);
        // The fill colour is looked up at paint time from the widget's current colour scheme.
        painter.fillPath(tile, OnboardingColors::insetFill(ViewEnvironment::colorScheme(this)));
    }
};

} // namespace

QString PermissionCard::titleKey(Permission permission)
{
    switch (permission) {
    case Permission::microphone:
        return QStringLiteral("ob.perm.mic.title");
    case Permission::accessibility:
        return QStringLiteral("ob.perm.ax.title");
    case Permission::inputMonitoring:
        return QStringLiteral("ob.perm.im.title");
    }
    return {};
}

QString PermissionCard::reasonKey(Permission permission)
{
    switch (permission) {
    case Permission::microphone:
        return QStringLiteral("ob.perm.mic.why");
    case Permission::accessibility:
        return QStringLiteral("ob.perm.ax.why");
    case Permission::inputMonitoring:
        return QStringLiteral("ob.perm.im.why");
    }
    return {};
}

QString PermissionCard::buttonKey(Permission permission)
{
    switch (permission) {
    case Permission::microphone:
        return QStringLiteral("ob.perm.mic.button");
    case Permission::accessibility:
        return QStringLiteral("ob.perm.ax.button");
    case Permission::inputMonitoring:
        return QStringLiteral("ob.perm.im.button");
    }
    return {};
}

QString PermissionCard::symbolName(Permission permission)
{
    switch (permission) {
    case Permission::microphone:
        return QStringLiteral("mic.fill");
    case Permission::accessibility:
        return QStringLiteral("accessibility");
    case Permission::inputMonitoring:
        return QStringLiteral("keyboard");
    }
    return {};
}

PermissionCard::PermissionCard(State state, std::function<void()> action, std::function<void()> retryAction,
                               QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    const Permission permission = state.permission;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // 10 pixels separate the header row from the button and the link or note below it.
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new IconTile(symbolName(permission)), 0, Qt::AlignVCenter);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(new WrappingText(localized(titleKey(permission)), BrandFont::font(BrandFontFace::gabaritoBold, 16),
                                      [](ColorScheme scheme) { return OnboardingColors::ink(scheme); }, 0));
    words->addWidget(new WrappingText(localized(reasonKey(permission)),
                                      BrandFont::font(BrandFontFace::figtreeRegular, 12.5),
                                      [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); }, 1));
    header->addLayout(words, 1);
    // A granted permission shows only the chip. The button, retry link and waiting note are built
    // only when the permission is not granted, so m_chip and m_button never both exist.
    if (state.granted) {
        header->addSpacing(4);
        m_chip = new Chip(localized(QStringLiteral("ob.perm.granted")), true);
        header->addWidget(m_chip, 0, Qt::AlignVCenter);
    }
    column->addLayout(header);

    if (!state.granted) {
        m_button = new PrimaryButton(localized(buttonKey(permission)));
        // The callback is captured by value and checked on each click, so an empty action makes
        // the button do nothing.
        connect(m_button, &PrimaryButton::clicked, this, [action] {
            if (action)
                action();
        });
        column->addWidget(m_button, 0, Qt::AlignLeft);
        // The retry link takes precedence over the waiting note. The note shows only when the card
        // is focused, the permission was requested and no retry is offered. For example, focused,
        // requested and retry set gives the button and the retry link, with no note.
        if (state.retry) {
            m_retryLink = new LinkButton(localized(QStringLiteral("ob.perm.retry")),
                                         BrandFont::font(BrandFontFace::figtreeRegular, 12),
                                         [](ColorScheme scheme) { return OnboardingColors::ink(scheme); });
            connect(m_retryLink, &LinkButton::clicked, this, [retryAction] {
                if (retryAction)
                    retryAction();
            });
            column->addWidget(m_retryLink, 0, Qt::AlignLeft);
        } else if (state.focused && state.requested) {
            m_waiting = new TextLine(localized(QStringLiteral("ob.perm.waiting")),
                                     BrandFont::font(BrandFontFace::figtreeRegular, 11.5),
                                     [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); });
            column->addWidget(m_waiting, 0, Qt::AlignLeft);
        }
    }

    // The card is highlighted when it is focused and not granted; Card receives this only once,
    // when it is built.
    m_card = new Card(content, isHighlighted());
    auto* layout = new QVBoxLayout(this);
    // Room for the highlighted card's shadow, which falls outside the card.
    layout->setContentsMargins(0, 0, int(Card::shadowOffset), int(Card::shadowOffset));
    layout->addWidget(m_card);
}

bool PermissionCard::isHighlighted() const
{
    // A granted card is never highlighted, even when it is focused.
    return m_state.focused && !m_state.granted;
}
