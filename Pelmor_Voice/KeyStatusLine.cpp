/*
 * Shows at most one status row for the key settings. On each model change it picks a row in
 * priority order: a pending key move with Move and Cancel buttons, then a key message, then a
 * capture confirmation, then the saved capture. refresh records the choice in m_shown, which
 * text() and symbol() read back. The move row's buttons act on the model, and the model's changed
 * signal refreshes the line.
 */
#include "Pelmor_Voice/KeyStatusLine.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Shared by the rows built in the constructor and by symbol(), so both report the same symbol.
const QString moveSymbol = QStringLiteral("arrow.left.arrow.right.circle");
const QString messageSymbol = QStringLiteral("exclamationmark.circle");
const QString confirmSymbol = QStringLiteral("checkmark.circle.fill");

QColor textColor(ColorScheme scheme)
{
    return BrandPalette::ink(scheme);
}

QColor green(ColorScheme)
{
    return BrandPalette::brandGreen();
}

QFont statusFont()
{
    return BrandFont::font(BrandFontFace::figtreeMedium, 12.5);
}

// A symbol beside a paragraph that wraps to its full height, both in one colour.
QWidget* labelRow(const QString& symbol, WrappingText*& text, SymbolView::ColorProvider color, int spacing,
                  SymbolView** symbolView = nullptr)
{
    // The text widget is handed back through the reference so the caller can set its text later;
    // the symbol view is handed back only when asked for. The symbol is top-aligned, so it stays
    // beside the first line when the text wraps.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    auto* view = new SymbolView(symbol, 13, SymbolWeight::medium, color);
    if (symbolView)
        *symbolView = view;
    layout->addWidget(view, 0, Qt::AlignTop);
    text = new WrappingText(QString(), statusFont(), color, 2);
    layout->addWidget(text, 1);
    return row;
}

} // namespace

KeyStatusLine::KeyStatusLine(OnboardingModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_moveRow = new QWidget;
    auto* move = new QHBoxLayout(m_moveRow);
    move->setContentsMargins(0, 0, 0, 0);
    move->setSpacing(10);
    QWidget* offer = labelRow(moveSymbol, m_moveText, textColor, 6, &m_moveSymbol);
    move->addWidget(offer, 1, Qt::AlignVCenter);
    move->addSpacing(6);
    m_moveButton = new GhostButton(localized(QStringLiteral("keys.conflict.moveButton")));
    connect(m_moveButton, &GhostButton::clicked, this, [this] { confirmMove(); });
    move->addWidget(m_moveButton, 0, Qt::AlignVCenter);
    m_cancelButton = new LinkButton(localized(QStringLiteral("keys.cancel")),
                                    BrandFont::font(BrandFontFace::figtreeRegular, 12.5), textColor);
    connect(m_cancelButton, &LinkButton::clicked, this, [this] { cancelMove(); });
    move->addWidget(m_cancelButton, 0, Qt::AlignVCenter);
    column->addWidget(m_moveRow);

    m_messageRow = labelRow(messageSymbol, m_messageText, textColor, 6);
    column->addWidget(m_messageRow);
    m_confirmRow = labelRow(confirmSymbol, m_confirmText, green, 6);
    column->addWidget(m_confirmRow);

    // Height-for-width lets the wrapped paragraphs take the height they need at the width they are
    // given.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    refresh();
}

QString KeyStatusLine::text() const
{
    // Confirmation and saved share the confirm row, so both read its text; when nothing is shown
    // the text is empty.
    switch (m_shown) {
    case Shown::moveOffer:
        return m_moveText->text();
    case Shown::message:
        return m_messageText->text();
    case Shown::confirmation:
    case Shown::saved:
        return m_confirmText->text();
    case Shown::nothing:
        break;
    }
    return {};
}

QString KeyStatusLine::symbol() const
{
    switch (m_shown) {
    case Shown::moveOffer:
        return moveSymbol;
    case Shown::message:
        return messageSymbol;
    case Shown::confirmation:
    case Shown::saved:
        return confirmSymbol;
    case Shown::nothing:
        break;
    }
    return {};
}

void KeyStatusLine::confirmMove()
{
    const std::optional<PendingKeyMove> move = m_model.pendingMove();
    // Does nothing when no move is pending.
    if (!move)
        return;
    m_model.applyCapturedTrigger(move->trigger, move->mode, move->replacing, true);
}

void KeyStatusLine::cancelMove()
{
    // Clearing the pending move withdraws the offer; the next refresh falls through to the
    // lower-priority rows.
    m_model.setPendingMove(std::nullopt);
}

void KeyStatusLine::refresh()
{
    // The first matching case wins, so a pending move hides any message or confirmation the model
    // also holds.
    if (const std::optional<PendingKeyMove>& move = m_model.pendingMove()) {
        m_shown = Shown::moveOffer;
        // Any mode other than English is named as the dictate mode.
        const QString from = localized(move->from == DictationMode::english ? QStringLiteral("mode.english.name")
                                                                            : QStringLiteral("mode.dictate.name"));
        m_moveText->setText(localized(QStringLiteral("keys.conflict.move"),
                                      displayName(move->trigger, m_model.keyboardLayout()), from));
    } else if (m_model.keyMessage()) {
        m_shown = Shown::message;
        m_messageText->setText(*m_model.keyMessage());
    } else if (m_model.capturedConfirmation()) {
        m_shown = Shown::confirmation;
        m_confirmText->setText(*m_model.capturedConfirmation());
    } else if (m_model.captured()) {
        m_shown = Shown::saved;
        m_confirmText->setText(localized(QStringLiteral("keys.capture.saved"), *m_model.captured()));
    } else {
        m_shown = Shown::nothing;
    }
    // Exactly one row is visible, or none when nothing is shown.
    m_moveRow->setVisible(m_shown == Shown::moveOffer);
    m_messageRow->setVisible(m_shown == Shown::message);
    m_confirmRow->setVisible(m_shown == Shown::confirmation || m_shown == Shown::saved);
}
