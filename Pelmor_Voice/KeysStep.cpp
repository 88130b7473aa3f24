/*
 * Assembles the keys screen as a width-capped column of header, Fn banner, cards, status line, key
 * list and restore row, left-aligned in a row. Showing drives the model: the first show runs
 * `appear`, which refreshes Fn usage, sets up and possibly starts the key test and may start the
 * keymap timer. A real hide runs `disappear`, which stops the timer and clears the test, capture,
 * move offer and reset confirmation. `m_fnRefresh` holds the scheduler timer so it can be
 * cancelled on hide, on a trigger change or in the destructor.
 */
#include "Pelmor_Voice/KeysStep.h"

#include "Pelmor_Voice/ActionKeyCard.h"
#include "Pelmor_Voice/AdvancedKeys.h"
#include "Pelmor_Voice/CaptureKeyGuard.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/FnConflictBanner.h"
#include "Pelmor_Voice/KeyStatusLine.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PermissionMonitor.h"
#include "Pelmor_Voice/PolishKeyCard.h"
#include "Pelmor_Voice/RestoreDefaultsRow.h"
#include "Pelmor_Voice/SendByVoiceCard.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Platform/Scheduler.h"

#include <QHBoxLayout>
#include <QPointer>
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

    m_bannerArea = new QWidget;
    auto* bannerColumn = new QVBoxLayout(m_bannerArea);
    bannerColumn->setContentsMargins(0, 0, 0, bannerGap);
    bannerColumn->setSpacing(0);
    // Starts with empty text; `updateBanner` fills it in only when there is a conflict.
    m_banner = new FnConflictBanner(QString(), [this] { m_model.fixFnUsage(); });
    bannerColumn->addWidget(m_banner);
    column->addWidget(m_bannerArea);
    // Re-running on environment changes re-reads the localised banner text.
    ViewEnvironment::observe(m_bannerArea, [this] { updateBanner(); });

    auto* cards = new QVBoxLayout;
    // Room for the highlighted card's shadow.
    cards->setContentsMargins(0, 0, int(Card::shadowOffset), 0);
    cards->setSpacing(cardSpacing);
    m_bilingualCard = new ActionKeyCard(model, DictationMode::bilingual, true, context);
    m_englishCard = new ActionKeyCard(model, DictationMode::english, false, context);
    cards->addWidget(m_bilingualCard);
    cards->addWidget(m_englishCard);
    m_tidyCard = new PolishKeyCard(model);
    cards->addWidget(m_tidyCard);
    m_sendByVoiceCard = new SendByVoiceCard(model, context);
    cards->addWidget(m_sendByVoiceCard);
    column->addLayout(cards);

    column->addSpacing(statusLineGap);
    m_statusLine = new KeyStatusLine(model);
    column->addWidget(m_statusLine);
    column->addSpacing(advancedGap);
    m_advanced = new AdvancedKeys(model);
    column->addWidget(m_advanced);
    column->addSpacing(restoreGap);
    m_restoreRow = new RestoreDefaultsRow(model);
    column->addWidget(m_restoreRow);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content, 1, Qt::AlignTop);
    // The content stops at `maximumWidth`; the trailing stretch takes any extra width so the
    // column stays at the left.
    layout->addStretch(0);

    m_keyGuard = new CaptureKeyGuard(model, model.monitor().scheduler().clock(), this);

    connect(&m_model, &OnboardingModel::fnUsageChanged, this, [this] { updateBanner(); });
    // A trigger change can turn Fn holding on or off, so both the banner and the timer are
    // re-evaluated.
    connect(&m_model, &OnboardingModel::triggersChanged, this, [this] {
        updateBanner();
        updateFnRefresh();
    });
    // The timer is not started here: `m_appeared` is still false until the first show.
    updateBanner();
}

KeysStep::~KeysStep()
{
    // Stops the periodic callback from outliving the screen.
    if (m_fnRefresh)
        m_model.monitor().scheduler().cancel(*m_fnRefresh);
}

void KeysStep::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The guard keeps one `appear` per real show; a show that arrives while already appeared does
    // nothing.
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
    m_model.refreshFnUsage();
    const bool onboarding = m_context == Context::onboarding;
    // Automatic testing is on only in onboarding; settings waits for its start link.
    m_model.setKeyTestAuto(onboarding);
    if (onboarding)
        m_model.startKeyTest(OnboardingModel::keyTestAutoAttempts);
    // Keys beyond one per kind are only seen in the list: settings opens it for them.
    if (m_model.triggers().size() > 2 || m_model.tidyKeys().size() >= 2)
        m_advanced->setExpanded(!onboarding);
    // Runs after `m_appeared` is set, so the timer may start now.
    updateFnRefresh();
}

void KeysStep::disappear()
{
    m_appeared = false;
    // `m_appeared` is cleared first so this call cancels the timer.
    updateFnRefresh();
    m_model.setKeyTestAuto(false);
    m_model.stopKeyTest();
    m_model.cancelCapture();
    // Drops the move offer so the status line does not carry it into the next visit.
    m_model.setPendingMove(std::nullopt);
    m_model.setConfirmingReset(false);
}

void KeysStep::updateBanner()
{
    const std::optional<FnKeyUsage> conflict = m_model.fnConflict();
    if (conflict) {
        // Any conflict other than emoji or dictation uses the input wording.
        QString key = QStringLiteral("keys.fn.conflict.input");
        if (*conflict == FnKeyUsage::emoji)
            key = QStringLiteral("keys.fn.conflict.emoji");
        else if (*conflict == FnKeyUsage::dictation)
            key = QStringLiteral("keys.fn.conflict.dictation");
        m_banner->setText(localized(key));
    }
    // When there is no conflict the area is hidden and the old text is left in place.
    m_bannerArea->setVisible(conflict.has_value());
}

void KeysStep::updateFnRefresh()
{
    Scheduler& scheduler = m_model.monitor().scheduler();
    const bool wanted = m_appeared && m_model.usesFnHold();
    // Nothing to do when the timer already matches what is wanted; this also prevents a second
    // timer starting.
    if (wanted == m_fnRefresh.has_value())
        return;
    if (!wanted) {
        // `exchange` clears the stored id and hands it to `cancel` in one step.
        scheduler.cancel(*std::exchange(m_fnRefresh, std::nullopt));
        return;
    }
    // Only the latest keymap is read here; the layout's own thread follows the server.
    QPointer<KeysStep> self(this);
    // The tick checks `self` first, so it does nothing if the screen has been destroyed when it
    // runs.
    m_fnRefresh = scheduler.every(fnRefreshIntervalSeconds, [self] {
        if (self)
            self->m_model.refreshFnUsage();
    });
}
