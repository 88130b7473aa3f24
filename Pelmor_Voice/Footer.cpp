/*
 * Builds the onboarding footer's Back, Skip and primary buttons and keeps them in step with the
 * model. The static rules showsBack, showsSkip and primary read only the model's step, sign-in
 * state and readiness. refresh applies those rules, stores the chosen primary in m_shownPrimary,
 * and sets each button's text, visibility and enabled state. A click or Return goes through
 * pressPrimary, which acts on m_shownPrimary, so refresh must run after each model change for a
 * press to match what is shown.
 */
#include "Pelmor_Voice/Footer.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>

Footer::Footer(OnboardingModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(28, 14, 28, 14);
    layout->setSpacing(10);
    m_back = new GhostButton(localized(QStringLiteral("ob.back")));
    m_skip = new GhostButton(localized(QStringLiteral("ob.skip")));
    m_primary = new PrimaryButton(QString());
    layout->addWidget(m_back);
    layout->addStretch(1);
    layout->addWidget(m_skip);
    layout->addWidget(m_primary);
    // The minimum height is the two vertical margins set above (14 each) plus the primary button's
    // preferred height, so changing those margins means changing this sum too.
    setMinimumHeight(14 + 14 + m_primary->sizeHint().height());

    connect(m_back, &GhostButton::clicked, this, [this] { m_model.goBack(); });
    connect(m_skip, &GhostButton::clicked, this, [this] { m_model.advanceStep(); });
    connect(m_primary, &PrimaryButton::clicked, this, [this] { pressPrimary(); });

    // Return and the keypad's Enter both press the primary button from anywhere in the window.
    for (const QKeySequence& key : { QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter) }) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // A hidden button (Primary::none) or a disabled one (step not ready) ignores the key,
            // so Return never gets past what refresh decided.
            if (!m_primary->isHidden() && m_primary->isEnabled())
                m_primary->click();
        });
    }

    ViewEnvironment::observe(this);
    refresh();
}

bool Footer::showsBack(const OnboardingModel& model)
{
    return model.step() != OnboardingStep::signIn && model.step() != OnboardingStep::done;
}

bool Footer::showsSkip(const OnboardingModel& model)
{
    switch (model.step()) {
    case OnboardingStep::mic:
    case OnboardingStep::keys:
    case OnboardingStep::localModel:
    case OnboardingStep::connect:
    case OnboardingStep::voice:
    case OnboardingStep::tryIt:
        // Skip shows only while the step cannot continue; once it can, Continue takes over.
        return !model.canContinue();
    case OnboardingStep::signIn:
    case OnboardingStep::permissions:
    case OnboardingStep::done:
        return false;
    }
    return false;
}

Footer::Primary Footer::primary(const OnboardingModel& model)
{
    if (model.step() == OnboardingStep::done)
        return Primary::finish;
    if (model.step() == OnboardingStep::signIn) {
        if (!model.auth().isSignedIn())
            return Primary::startLocally;
        // Signed in with the consent still owed: the consent page has its own button.
        if (!model.readinessSnapshot().authorized)
            return Primary::none;
    }
    return Primary::continueOn;
}

void Footer::startLocally()
{
    m_model.advanceStep();
}

void Footer::pressPrimary()
{
    switch (m_shownPrimary) {
    case Primary::none:
        return;
    case Primary::startLocally:
        startLocally();
        return;
    case Primary::continueOn:
        // Readiness is checked again at press time, because the model may have changed since
        // refresh enabled the button.
        if (m_model.isStepReady())
            m_model.advanceStep();
        return;
    case Primary::finish:
        m_model.finishOnboarding();
        return;
    }
}

void Footer::refresh()
{
    m_back->setVisible(showsBack(m_model));
    m_skip->setVisible(showsSkip(m_model));
    m_shownPrimary = primary(m_model);
    switch (m_shownPrimary) {
    case Primary::none:
        break;
    case Primary::startLocally:
        m_primary->setText(localized(QStringLiteral("ob.welcome.startLocal")));
        break;
    case Primary::continueOn:
        m_primary->setText(localized(QStringLiteral("ob.continue")));
        break;
    case Primary::finish:
        m_primary->setText(localized(QStringLiteral("ob.done.finish"), appDisplayName()));
        break;
    }
    // For Primary::none the text is left as it was, but the button is hidden just below.
    m_primary->setAccessibleName(m_primary->text());
    m_primary->setVisible(m_shownPrimary != Primary::none);
    // Only Continue depends on readiness; start-locally and finish are always enabled while shown.
    m_primary->setEnabled(m_shownPrimary != Primary::continueOn || m_model.isStepReady());
}

void Footer::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.fillRect(rect(), OnboardingColors::windowBackground(scheme));
    // A one-pixel hairline along the top edge separates the bar from the page above it.
    painter.fillRect(QRectF(0, 0, width(), 1), OnboardingColors::hairline(scheme));
}
