// Sign-in from the onboarding window: the account service's browser sign-in and the one
// message a failed attempt leaves on the page.
#include "Pelmor_Voice/OnboardingModel.h"

#include "Pelmor_Voice/AuthError.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/Localization.h"

#include <QPointer>

QCoro::Task<void> OnboardingModel::signInWithGoogle()
{
    QPointer<OnboardingModel> self(this);
    std::optional<QString> failure;
    try {
        QCoro::Task<void> signIn = m_auth.signIn();
        co_await std::move(signIn);
    } catch (const AuthError& error) {
        if (error.kind() == AuthError::Kind::Cancelled)
            co_return;
        // A refused invitation is the one failure that retrying cannot mend.
        const bool notInvited = error.kind() == AuthError::Kind::Server && error.code() == QStringLiteral("not_invited");
        failure = localized(notInvited ? QStringLiteral("error.notInvited") : QStringLiteral("error.signInRetry"));
    } catch (...) {
        failure = localized(QStringLiteral("error.signInRetry"));
    }
    if (!self)
        co_return;
    if (failure) {
        setSignInError(failure);
        co_return;
    }
    didSignIn();
    if (!self)
        co_return;
    Q_EMIT changed();
    // The browser was in front for the sign-in; the window comes back.
    if (m_callbacks.bringToFront)
        m_callbacks.bringToFront();
}

void OnboardingModel::setSignInError(std::optional<QString> error)
{
    assign(m_signInError, std::move(error), &OnboardingModel::signInErrorChanged);
}
