#pragma once

#include "Pelmor_Voice/GoogleSignInPanel.h"

#include <QWidget>

class OnboardingModel;
class TextLine;

// The welcome page of onboarding. Signed out: the local card (the window's footer starts
// locally) and the cloud card with the Google button, the sign-in progress with its
// browser and cancel links, and the last sign-in error. Signed in: the account's card.
// Everything is read from the model and its account service on each change.
class SignInStep final : public QWidget {
    Q_OBJECT

public:
    static constexpr int signedInCardMaximumWidth = 460;
    static constexpr int welcomeCardsMaximumWidth = 492;

    explicit SignInStep(OnboardingModel& model, QWidget* parent = nullptr);

    // The Google button: clears the last error and starts the browser sign-in.
    void startSignIn() { m_signIn->startSignIn(); }
    // Moves the waiting sign-in to the browser again while the service offers it.
    void openSignInInBrowser() { m_signIn->openSignInInBrowser(); }
    // Ends the waiting sign-in; Escape does the same.
    void cancelSignIn() { m_signIn->cancelSignIn(); }

    QAbstractButton* googleButton() const { return m_signIn->googleButton(); }
    LinkButton* openBrowserLink() const { return m_signIn->openBrowserLink(); }
    LinkButton* cancelLink() const { return m_signIn->cancelLink(); }
    // Whether each part is shown now.
    bool showsSignedInCard() const;
    bool showsWelcomeCards() const;
    bool showsProgress() const { return m_signIn->showsProgress(); }
    // The error line as shown; empty when hidden.
    QString shownError() const { return m_signIn->shownError(); }
    QString signedInText() const;

private:
    void refresh();

    OnboardingModel& m_model;
    QWidget* m_signedIn;
    TextLine* m_signedInText;
    QWidget* m_welcome;
    GoogleSignInPanel* m_signIn;
};
