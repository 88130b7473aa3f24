/*
 * Shows a rounded box holding one monospaced label chosen by the badge's kind. The label is fixed
 * at construction; the box's fill and border are repainted from the current colour scheme.
 */
#include "Pelmor_Voice/ModeBadge.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/KeyViewPainting.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QPainter>

ModeBadge::ModeBadge(Kind kind, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
{
    // The text comes from `label(kind)` once; the kind never changes afterwards.
    m_label = new TextLine(label(kind), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 9.5),
                           [](ColorScheme scheme) { return BrandPalette::ink(scheme); });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(7, 3, 7, 3);
    row->setSpacing(4);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    // The badge is as large as its label plus the 7/3 margins and never stretches in a layout.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Registered with the view environment, since `paintEvent` reads the scheme through it.
    ViewEnvironment::observe(this);
}

QString ModeBadge::text() const
{
    return m_label->text();
}

QString ModeBadge::label(Kind kind)
{
    switch (kind) {
    case Kind::advancedOptional:
        return localized(QStringLiteral("badge.advancedOptional"));
    }
    // Reached only for a value outside the enumeration; the badge then shows no text.
    return {};
}

void ModeBadge::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    const QColor border = BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.18),
                                             BrandPalette::brandLine());
    // A corner radius of 8 and a border width of 1, with the same border colours as the onboarding
    // hairline.
    KeyViewPainting::drawBox(painter, QRectF(rect()), 8, KeyViewPainting::insetFill(scheme), border, 1);
}
