/*
 * Builds the panel's widgets once and sends their clicks to the onboarding model and its auth
 * service. Only refresh() decides what is visible and enabled, reading the service's signing-in
 * state, browser recovery and user, and the model's last error. A sign-in runs as a spawned task
 * on the model's monitor scheduler. The open-browser and cancel actions act on whichever attempt
 * the service reports as current, so they do nothing when none is waiting.
 */
#include "Pelmor_Voice/GoogleSignInPanel.h"

#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/GoogleButton.h"
#include "Pelmor_Voice/HUDSpinner.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PaneLayout.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/TaskHandle.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

GoogleSignInPanel::GoogleSignInPanel(OnboardingModel& model, const QString& buttonTitle, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* layout = new QVBoxLayout(this);
    // With no margins, the panel's edges line up with the card around it.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_google = new GoogleButton(buttonTitle);
    connect(m_google, &QAbstractButton::clicked, this, [this] { startSignIn(); });
    layout->addWidget(m_google, 0, Qt::AlignLeft);

    auto* progress = new QVBoxLayout;
    progress->setSpacing(8);
    auto* spinnerRow = new QHBoxLayout;
    spinnerRow->setSpacing(8);
    spinnerRow->addWidget(new HUDView::Spinner(OnboardingColors::secondary), 0, Qt::AlignVCenter);
    const QFont small = BrandFont::font(BrandFontFace::figtreeRegular, 12.5);
    spinnerRow->addWidget(new TextLine(localized(QStringLiteral("ob.welcome.signingIn")), small,
                                       OnboardingColors::secondary),
                          0, Qt::AlignVCenter);
    spinnerRow->addStretch(1);
    progress->addLayout(spinnerRow);
    auto* links = new QHBoxLayout;
    links->setSpacing(16);
    m_openBrowser = new LinkButton(localized(QStringLiteral("ob.welcome.openBrowser")), small,
                                   OnboardingColors::secondary);
    m_cancel = new LinkButton(localized(QStringLiteral("menu.cancel")), small, OnboardingColors::secondary);
    connect(m_openBrowser, &LinkButton::clicked, this, [this] { openSignInInBrowser(); });
    connect(m_cancel, &LinkButton::clicked, this, [this] { cancelSignIn(); });
    links->addWidget(m_openBrowser);
    links->addWidget(m_cancel);
    links->addStretch(1);
    progress->addLayout(links);
    // Wrapping the spinner row and the links in one widget lets refresh show or hide them
    // together.
    m_progress = PaneLayout::holding(progress);
    layout->addWidget(m_progress);

    m_error = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12),
                               OnboardingColors::error, 1);
    layout->addWidget(m_error);

    // Escape ends a waiting sign-in anywhere in the window.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    connect(m_escape, &QShortcut::activated, this, [this] { cancelSignIn(); });

    // Runs once here so the first display matches the service before the page's first redraw.
    refresh();
}

void GoogleSignInPanel::startSignIn()
{
    // Only the model is cleared here; the red text disappears on the page's next refresh().
    m_model.setSignInError(std::nullopt);
    // The task may run after the model is gone, so it holds a guarded pointer and checks it before
    // starting the sign-in.
    QPointer<OnboardingModel> model(&m_model);
    // The body ignores its cancellation token; a sign-in is cancelled through the auth service's
    // attempt ID instead.
    auto body = [model](CancellationToken) -> QCoro::Task<void> {
        if (!model)
            co_return;
        QCoro::Task<void> signIn = model->signInWithGoogle();
        co_await std::move(signIn);
    };
    TaskHandle<void>::spawn(m_model.monitor().scheduler(), std::move(body));
}

void GoogleSignInPanel::openSignInInBrowser()
{
    AuthService& auth = m_model.auth();
    const std::optional<QUuid> attempt = auth.signInAttemptID();
    // Needs both a current attempt and the service's browser recovery; otherwise the click does
    // nothing.
    if (attempt && auth.browserRecoveryAvailable())
        auth.useExternalBrowser(*attempt);
}

void GoogleSignInPanel::cancelSignIn()
{
    AuthService& auth = m_model.auth();
    // Cancels only the attempt that is current at the moment of the click, by its ID.
    if (const std::optional<QUuid> attempt = auth.signInAttemptID())
        auth.cancelSignIn(*attempt);
}

bool GoogleSignInPanel::showsProgress() const
{
    return !m_progress->isHidden();
}

QString GoogleSignInPanel::shownError() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

void GoogleSignInPanel::refresh()
{
    const AuthService& auth = m_model.auth();
    const bool signingIn = auth.signingIn();
    // Disabling the button while a sign-in runs keeps a second click from starting another
    // attempt.
    m_google->setEnabled(!signingIn);
    m_progress->setVisible(signingIn);
    // The link is hidden while the service offers no browser recovery, even during a sign-in.
    m_openBrowser->setVisible(signingIn && auth.browserRecoveryAvailable());
    // Once an account is there the page shows it instead of this panel, and Escape leaves the
    // last steps of that sign-in alone.
    m_escape->setEnabled(signingIn && !auth.user());
    const std::optional<QString>& error = m_model.signInError();
    m_error->setText(error.value_or(QString()));
    // Visibility follows whether the model holds an error, so an empty error string still shows an
    // empty row.
    m_error->setVisible(error.has_value());
}
