/*
 * Draws a clickable box that shows a card's key as a chip with an optional location hint. With no
 * key, it shows an idle invitation instead, and a trailing pill reads "Change" or "Add".
 * Everything follows from the `Content` value. The constructor and `setContent` both go through
 * `refresh`, which sets visibility, texts, the enabled state and the accessible name, and
 * `paintEvent` picks the border from `lit`. The child widgets let mouse events pass through, so
 * the `QAbstractButton` itself takes every click. Size hints come straight from the row layout.
 */
#include "Pelmor_Voice/ShortcutCaptureBox.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/KeyChip.h"
#include "Pelmor_Voice/KeyViewPainting.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

// "Change" or "Add" on a small rounded face at the trailing end of the box.
class ActionPill final : public QWidget {
public:
    // The text gets 10 px sides and 5 px top and bottom. The fixed policy keeps the pill at its
    // text's size instead of letting the row stretch it.
    ActionPill()
    {
        m_text = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 12.5),
                              [](ColorScheme scheme) { return BrandPalette::ink(scheme); });
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 5, 10, 5);
        row->addWidget(m_text);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setText(const QString& text) { m_text->setText(text); }
    QString text() const { return m_text->text(); }

protected:
    // A rounded face of radius 7 with a 1 px quiet border. The fill is chosen per colour scheme
    // from the two brand colours.
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        KeyViewPainting::drawBox(painter, QRectF(rect()), 7,
                                 BrandPalette::pick(scheme, BrandPalette::brandInk(), BrandPalette::brandCard()),
                                 KeyViewPainting::quietBorder(scheme), 1);
    }

private:
    TextLine* m_text;
};

ShortcutCaptureBox::ShortcutCaptureBox(Content content, QWidget* parent)
    : QAbstractButton(parent)
    , m_content(std::move(content))
{
    // Clicks give no focus: a key captured right after must not press the box again.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The idle text doubles as the accessible description whether or not a key is set.
    setAccessibleDescription(localized(QStringLiteral("keys.capture.boxIdle")));

    // The layout is a column of chip, hint and idle text, then a stretch, an 8 px gap and the
    // action pill at the trailing edge.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(10);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    // The chip starts empty; `refresh` fills it from the content before the box is first shown.
    m_chip = new KeyChip(QString(), QString(), false);
    m_hint = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 11),
                          [](ColorScheme scheme) { return BrandPalette::muted(scheme); });
    m_idle = new TextLine(localized(QStringLiteral("keys.capture.boxIdle")),
                          BrandFont::font(BrandFontFace::figtreeMedium, 12.5),
                          [](ColorScheme scheme) { return BrandPalette::muted(scheme); });
    column->addWidget(m_chip, 0, Qt::AlignLeft);
    column->addWidget(m_hint, 0, Qt::AlignLeft);
    column->addWidget(m_idle, 0, Qt::AlignLeft);
    row->addLayout(column);
    row->addStretch(1);
    row->addSpacing(8);
    m_action = new ActionPill;
    row->addWidget(m_action, 0, Qt::AlignVCenter);
    // The whole box is the button: its parts never take the click.
    for (QWidget* part : { static_cast<QWidget*>(m_chip), static_cast<QWidget*>(m_hint),
                           static_cast<QWidget*>(m_idle), static_cast<QWidget*>(m_action) })
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ViewEnvironment::observe(this);
    refresh();
}

void ShortcutCaptureBox::setContent(Content content)
{
    // The defaulted `==` compares every field, so unchanged content costs no relayout or repaint.
    if (content == m_content)
        return;
    m_content = std::move(content);
    refresh();
}

void ShortcutCaptureBox::refresh()
{
    // For example, keyName "Ctrl" with no hint shows the chip only, and the pill reads the
    // "keys.change" text. With no key, only the idle text shows and the pill reads "keys.add", and
    // the hint stays hidden even when one is set.
    const bool hasKey = m_content.keyName.has_value();
    m_chip->setVerb(m_content.verb);
    m_chip->setKey(m_content.keyName.value_or(QString()));
    m_chip->setLit(m_content.lit);
    m_chip->setVisible(hasKey);
    m_hint->setText(m_content.locationHint.value_or(QString()));
    m_hint->setVisible(hasKey && m_content.locationHint.has_value());
    m_idle->setVisible(!hasKey);
    m_action->setText(localized(hasKey ? QStringLiteral("keys.change") : QStringLiteral("keys.add")));
    // A disabled button emits no `clicked`, which is what makes a disabled box ignore clicks.
    setEnabled(!m_content.disabled);
    setAccessibleName(hasKey ? m_chip->accessibleName() : m_idle->text());
    // Showing or hiding the chip, hint or idle line changes the layout's size hint. This tells the
    // parent layout to ask again.
    updateGeometry();
    update();
}

QString ShortcutCaptureBox::actionText() const
{
    return m_action->text();
}

QString ShortcutCaptureBox::detailText() const
{
    // Without a key, this is the idle text even if a hint is set. With a key and no hint, it is
    // empty.
    if (!m_content.keyName)
        return m_idle->text();
    return m_content.locationHint.value_or(QString());
}

QSize ShortcutCaptureBox::sizeHint() const
{
    // `layout()` is the row installed in the constructor, so it is never null once the box exists.
    return layout()->sizeHint();
}

QSize ShortcutCaptureBox::minimumSizeHint() const
{
    return layout()->minimumSize();
}

void ShortcutCaptureBox::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    // Both states use radius 10 and the inset fill. Lit draws a 1.5 px brand-green border;
    // otherwise the border is the quiet 1 px one.
    if (m_content.lit)
        KeyViewPainting::drawBox(painter, QRectF(rect()), 10, KeyViewPainting::insetFill(scheme),
                                 BrandPalette::brandGreen(), 1.5);
    else
        KeyViewPainting::drawBox(painter, QRectF(rect()), 10, KeyViewPainting::insetFill(scheme),
                                 KeyViewPainting::quietBorder(scheme), 1);
}
