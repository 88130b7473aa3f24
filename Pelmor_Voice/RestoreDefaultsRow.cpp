/*
 * Builds a row with two states: a restore link, or a rounded strip holding the question, a confirm
 * button and a cancel link. The model's `confirmingReset` alone decides which state shows. `ask`
 * sets it, cancel clears it, and `refresh` runs on each `confirmingResetChanged` to swap
 * visibility. Confirm calls `restoreDefaultKeys` on the model; this widget does not itself clear
 * the question after that.
 */
#include "Pelmor_Voice/RestoreDefaultsRow.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/KeyViewPainting.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QColor ink(ColorScheme scheme)
{
    return BrandPalette::ink(scheme);
}

// The question's rounded ground.
class Strip final : public QWidget {
public:
    Strip()
    {
        // Height-for-width lets the strip grow with the question's wrapped lines.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        ViewEnvironment::observe(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Fill only: a transparent stroke of width 0 draws no border, and the fill follows the
        // colour scheme at paint time.
        KeyViewPainting::drawBox(painter, QRectF(rect()), RestoreDefaultsRow::stripRadius,
                                 KeyViewPainting::insetFill(ViewEnvironment::colorScheme(this)), Qt::transparent, 0);
    }
};

} // namespace

RestoreDefaultsRow::RestoreDefaultsRow(OnboardingModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    const QFont font = BrandFont::font(BrandFontFace::figtreeRegular, 12.5);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // `ink` is passed as a function of the scheme rather than a fixed colour, so the text colour
    // follows the scheme.
    m_restore = new LinkButton(localized(QStringLiteral("keys.restore")), font, ink);
    connect(m_restore, &LinkButton::clicked, this, [this] { ask(); });
    column->addWidget(m_restore, 0, Qt::AlignLeft);

    m_strip = new Strip;
    auto* row = new QHBoxLayout(m_strip);
    row->setContentsMargins(stripPadding, stripPadding, stripPadding, stripPadding);
    row->setSpacing(10);
    m_question = new WrappingText(localized(QStringLiteral("keys.restore.confirm")), font, ink, 2);
    row->addWidget(m_question, 1, Qt::AlignVCenter);
    row->addSpacing(6);
    m_confirm = new GhostButton(localized(QStringLiteral("keys.restore.confirmButton")));
    connect(m_confirm, &GhostButton::clicked, this, [this] { m_model.restoreDefaultKeys(); });
    row->addWidget(m_confirm, 0, Qt::AlignVCenter);
    m_cancel = new LinkButton(localized(QStringLiteral("keys.cancel")), font, ink);
    connect(m_cancel, &LinkButton::clicked, this, [this] { m_model.setConfirmingReset(false); });
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    column->addWidget(m_strip);

    // `refresh` also runs once here, so the first visibility matches the model's state at
    // construction.
    connect(&m_model, &OnboardingModel::confirmingResetChanged, this, [this] { refresh(); });
    refresh();
}

void RestoreDefaultsRow::ask()
{
    // The running capture is cancelled first, then the question is raised.
    m_model.cancelCapture();
    m_model.setConfirmingReset(true);
}

void RestoreDefaultsRow::refresh()
{
    const bool asking = m_model.confirmingReset();
    // The link and the strip are always opposite, so exactly one of them shows.
    m_restore->setVisible(!asking);
    m_strip->setVisible(asking);
}
