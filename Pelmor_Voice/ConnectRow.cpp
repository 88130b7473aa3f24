/*
 * Shows one connectable source as a card row: an icon tile and a title, then a trailing part
 * chosen from the status string. The trailing part is a connected chip with an optional disconnect
 * button, a spinner with pending text, or a connect button preceded by a red error line when the
 * status is "error". `setInputs` updates the title and symbol in place. It rebuilds the trailing
 * part only when the status, the presence of a disconnect action or the disconnecting flag differs
 * from what it was built with. Accessors return null for widgets that the current trailing part
 * lacks.
 */
#include "Pelmor_Voice/ConnectRow.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/Chip.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/HUDSpinner.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The tile colour is the night colour at 60% opacity or the paper colour, depending on the scheme
// given to `pick`.
QColor tileColor(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandNight(), 0.6),
                              BrandPalette::brandPaper());
}

// The source's symbol on a rounded tile.
class IconTile final : public QWidget {
public:
    explicit IconTile(QString symbol, QWidget* parent = nullptr) : QWidget(parent), m_symbol(std::move(symbol))
    {
        setFixedSize(ConnectRow::iconTileSide, ConnectRow::iconTileSide);
        ViewEnvironment::observe(this);
    }

    void setSymbol(const QString& symbol)
    {
        // The same symbol is not repainted.
        if (symbol == m_symbol)
            return;
        m_symbol = symbol;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(tile, tileColor(scheme));
        // The symbol is centred using its rendered box side, so it stays centred whatever the tile
        // side is.
        const qreal size = 15;
        const QImage image = SymbolImage::render(m_symbol, size, SymbolWeight::semibold, OnboardingColors::ink(scheme),
                                                 ViewEnvironment::pixelRatio(painter));
        // A symbol that does not render leaves only the plain tile.
        if (image.isNull())
            return;
        const qreal side = SymbolImage::boxSide(size);
        painter.drawImage(QPointF((width() - side) / 2.0, (height() - side) / 2.0), image);
    }

private:
    QString m_symbol;
};

QColor muted(ColorScheme scheme)
{
    return OnboardingColors::secondary(scheme);
}

QColor red(ColorScheme scheme)
{
    return OnboardingColors::error(scheme);
}

} // namespace

Chip* ConnectRow::chip() const
{
    return m_chip;
}

GhostButton* ConnectRow::disconnectButton() const
{
    return m_disconnectButton;
}

PrimaryButton* ConnectRow::connectButton() const
{
    return m_connectButton;
}

TextLine* ConnectRow::errorText() const
{
    return m_errorText;
}

TextLine* ConnectRow::pendingText() const
{
    return m_pendingText;
}

ConnectRow::Trailing ConnectRow::trailingFor(const QString& status)
{
    // Exact comparison: "Active" or a status the backend adds later counts as not connected.
    if (status == QLatin1String("active"))
        return Trailing::connected;
    if (status == QLatin1String("pending"))
        return Trailing::pending;
    return Trailing::connectButton;
}

ConnectRow::ConnectRow(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    // The tile and title sit in an inner widget wrapped in a Card. The trailing widget is added
    // after the stretch, so it sits at the trailing edge.
    auto* content = new QWidget;
    m_row = new QHBoxLayout(content);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(12);
    m_tile = new IconTile(m_inputs.symbol);
    m_row->addWidget(m_tile, 0, Qt::AlignVCenter);
    m_title = new TextLine(m_inputs.title, BrandFont::font(BrandFontFace::figtreeMedium, 14), OnboardingColors::ink);
    m_title->setAccessibleName(m_inputs.title);
    m_row->addWidget(m_title, 0, Qt::AlignVCenter);
    m_row->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new Card(content));
    rebuildTrailing();
}

void ConnectRow::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    if (m_title->text() != m_inputs.title) {
        m_title->setText(m_inputs.title);
        m_title->setAccessibleName(m_inputs.title);
    }
    // The cast holds because the constructor creates `m_tile` as an IconTile.
    static_cast<IconTile*>(m_tile)->setSymbol(m_inputs.symbol);
    // The callbacks themselves are not compared. A new action with an unchanged status keeps the
    // old widgets, whose click handlers read `m_inputs` when clicked and so call the new action.
    if (m_inputs.status != m_builtStatus || bool(m_inputs.disconnect) != m_builtWithDisconnect
        || m_inputs.disconnecting != m_builtDisconnecting)
        rebuildTrailing();
}

void ConnectRow::rebuildTrailing()
{
    // These recorded values are what `setInputs` compares to decide whether to skip a rebuild.
    m_builtStatus = m_inputs.status;
    m_builtWithDisconnect = bool(m_inputs.disconnect);
    m_builtDisconnecting = m_inputs.disconnecting;
    m_trailing = trailingFor(m_inputs.status);
    if (m_trailingWidget) {
        // Its button may be the sender of the click that led here.
        m_trailingWidget->hide();
        m_row->removeWidget(m_trailingWidget);
        m_trailingWidget->deleteLater();
    }
    // Reset so that no accessor returns a pointer into the widget that is waiting for deletion.
    m_chip = nullptr;
    m_disconnectButton = nullptr;
    m_connectButton = nullptr;
    m_errorText = nullptr;
    m_pendingText = nullptr;

    auto* trailing = new QWidget;
    switch (m_trailing) {
    case Trailing::connected: {
        auto* column = new QVBoxLayout(trailing);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        m_chip = new Chip(localized(QStringLiteral("ob.connect.connected")), true);
        column->addWidget(m_chip, 0, Qt::AlignRight);
        if (m_inputs.disconnect) {
            // While disconnecting, the button shows the in-progress text and is disabled.
            m_disconnectButton = new GhostButton(localized(m_inputs.disconnecting ? QStringLiteral("settings.disconnecting")
                                                                                  : QStringLiteral("settings.disconnect")));
            m_disconnectButton->setEnabled(!m_inputs.disconnecting);
            connect(m_disconnectButton, &GhostButton::clicked, this, [this] {
                // A copy: the model's change may hand the row new inputs while it runs.
                const std::function<void()> disconnect = m_inputs.disconnecting ? nullptr : m_inputs.disconnect;
                if (disconnect)
                    disconnect();
            });
            column->addWidget(m_disconnectButton, 0, Qt::AlignRight);
        }
        break;
    }
    case Trailing::pending: {
        auto* row = new QHBoxLayout(trailing);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new HUDView::Spinner(muted), 0, Qt::AlignVCenter);
        m_pendingText = new TextLine(localized(QStringLiteral("ob.connect.pending")),
                                     BrandFont::font(BrandFontFace::figtreeRegular, 12), muted);
        row->addWidget(m_pendingText, 0, Qt::AlignVCenter);
        break;
    }
    case Trailing::connectButton: {
        auto* row = new QHBoxLayout(trailing);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // Only the exact "error" status adds the red line; any other status that reaches this
        // branch shows just the button.
        if (m_inputs.status == QLatin1String("error")) {
            m_errorText = new TextLine(localized(QStringLiteral("ob.connect.error")),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 12), red);
            row->addWidget(m_errorText, 0, Qt::AlignVCenter);
        }
        m_connectButton = new PrimaryButton(localized(QStringLiteral("ob.connect.button")));
        // The source title is added to the accessible name, so screen readers can tell several
        // connect buttons apart.
        m_connectButton->setAccessibleName(localized(QStringLiteral("ob.connect.button")) + QLatin1Char(' ') + m_inputs.title);
        connect(m_connectButton, &PrimaryButton::clicked, this, [this] {
            // A copy: the model's change may hand the row new inputs while it runs.
            const std::function<void()> action = m_inputs.action;
            if (action)
                action();
        });
        row->addWidget(m_connectButton, 0, Qt::AlignVCenter);
        break;
    }
    }
    m_trailingWidget = trailing;
    m_row->addWidget(trailing, 0, Qt::AlignVCenter);
}
