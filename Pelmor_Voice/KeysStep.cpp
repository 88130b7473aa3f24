#include "Pelmor_Voice/KeysStep.h"

#include "Pelmor_Voice/ActionKeyCard.h"
#include "Pelmor_Voice/CaptureKeyGuard.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/KeyStatusLine.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PermissionMonitor.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Platform/Scheduler.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

KeysStep::KeysStep(OnboardingModel& model, Context context, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_context(context)
{
    const bool onboarding = context == Context::onboarding;
    auto* content = new QWidget;
    content->setMaximumWidth(maximumWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new StepHeader(localized(onboarding ? QStringLiteral("keys.title.onboarding")
                                                   : QStringLiteral("keys.title.settings")),
                              localized(onboarding ? QStringLiteral("keys.body.onboarding")
                                                   : QStringLiteral("keys.body.settings")));
    column->addWidget(m_header);

    auto* cards = new QVBoxLayout;
    // Room for the highlighted card's shadow.
    cards->setContentsMargins(0, 0, int(Card::shadowOffset), 0);
    cards->setSpacing(cardSpacing);
    m_bilingualCard = new ActionKeyCard(model, DictationMode::bilingual, true, context);
    m_englishCard = new ActionKeyCard(model, DictationMode::english, false, context);
    cards->addWidget(m_bilingualCard);
    cards->addWidget(m_englishCard);
    column->addLayout(cards);

    column->addSpacing(statusLineGap);
    m_statusLine = new KeyStatusLine(model);
    column->addWidget(m_statusLine);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content, 1, Qt::AlignTop);
    layout->addStretch(0);

    m_keyGuard = new CaptureKeyGuard(model, model.monitor().scheduler().clock(), this);
}

void KeysStep::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_appeared)
        appear();
}

void KeysStep::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window stays on its screen; only a real hide leaves it.
    if (m_appeared && !isVisible())
        disappear();
}

void KeysStep::appear()
{
    m_appeared = true;
}

void KeysStep::disappear()
{
    m_appeared = false;
    m_model.cancelCapture();
    m_model.setPendingMove(std::nullopt);
    m_model.setConfirmingReset(false);
}
