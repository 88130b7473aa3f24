#include "Pelmor_Voice/MeetingCardFrame.h"

#include "Pelmor_Voice/MeetingCardHeader.h"
#include "Pelmor_Voice/MeetingPanelColors.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>
#include <QVBoxLayout>

MeetingCardFrame::MeetingCardFrame(QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(cardWidth);
    // Wrapping rows make it taller than its plain size hint: the height may grow to theirs.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    m_header = new MeetingCardHeader(this);
    column->addWidget(m_header);
    // Rows are nested so an empty card adds no spacing below the header.
    m_rows = new QVBoxLayout();
    m_rows->setSpacing(spacing);
    column->addLayout(m_rows);
    ViewEnvironment::observe(this);
}

void MeetingCardFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    MeetingPanelColors::paintFace(painter, QRectF(rect()), cornerRadius, ViewEnvironment::colorScheme(this));
}
