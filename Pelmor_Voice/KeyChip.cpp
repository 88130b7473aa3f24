/*
 * Lays a muted verb label and a keycap side by side at a fixed size, and keeps the widget's
 * accessible name as the verb, a space and the key label. The setters pass straight to the two
 * children; only changes to the verb or the key refresh the name, because lighting the cap does
 * not alter it.
 */
#include "Pelmor_Voice/KeyChip.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Keycap.h"
#include "Pelmor_Voice/TextLine.h"

#include <QHBoxLayout>

KeyChip::KeyChip(const QString& verb, const QString& key, bool lit, QWidget* parent)
    : QWidget(parent)
{
    m_verb = new TextLine(verb, BrandFont::font(BrandFontFace::figtreeMedium, 12.5),
                          [](ColorScheme scheme) { return BrandPalette::muted(scheme); });
    m_keycap = new Keycap(key, lit);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(m_verb, 0, Qt::AlignVCenter);
    row->addWidget(m_keycap, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateAccessibleName();
}

QString KeyChip::verb() const
{
    return m_verb->text();
}

QString KeyChip::key() const
{
    return m_keycap->label();
}

bool KeyChip::isLit() const
{
    return m_keycap->isLit();
}

void KeyChip::setVerb(const QString& verb)
{
    m_verb->setText(verb);
    updateAccessibleName();
}

void KeyChip::setKey(const QString& key)
{
    m_keycap->setLabel(key);
    updateAccessibleName();
}

void KeyChip::setLit(bool lit)
{
    m_keycap->setLit(lit);
}

void KeyChip::updateAccessibleName()
{
    // Example: the verb "Hold" with the key "Ctrl" gives "Hold Ctrl".
    setAccessibleName(m_verb->text() + QLatin1Char(' ') + m_keycap->label());
}
