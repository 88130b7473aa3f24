#pragma once

#include <QWidget>

class LinkButton;
class OnboardingModel;
class QAbstractButton;
class QShortcut;
class WrappingText;

// The browser sign-in with Google that the onboarding welcome page and the settings'
// account pane offer while nobody is signed in: the Google button; while the sign-in runs,
// a spinner with the links to open the sign-in page in the browser again and to cancel
// (Escape cancels too); and the last sign-in error in red. Its parts stand 10 apart, like
// the rest of the card it sits in. It keeps no state and does not listen by itself: the
// page around it calls refresh() whenever it redraws, so both follow the model together.
class GoogleSignInPanel final : public QWidget {
    Q_OBJECT

public:
    // `buttonTitle` is the Google button's text, already localised.
    GoogleSignInPanel(OnboardingModel& model, const QString& buttonTitle, QWidget* parent = nullptr);

    // The Google button: clears the last sign-in error and starts the browser sign-in.
    void startSignIn();
    // Moves the waiting sign-in to the browser again while the service offers it.
    void openSignInInBrowser();
    // Ends the waiting sign-in; Escape does the same. Nothing without one.
    void cancelSignIn();

    // Shows the account service's and the model's sign-in state as it is now.
    void refresh();

    QAbstractButton* googleButton() const { return m_google; }
    LinkButton* openBrowserLink() const { return m_openBrowser; }
    LinkButton* cancelLink() const { return m_cancel; }
    bool showsProgress() const;
    // The sign-in error as shown; empty when hidden.
    QString shownError() const;

private:
    OnboardingModel& m_model;
    QAbstractButton* m_google = nullptr;
    QWidget* m_progress = nullptr;
    LinkButton* m_openBrowser = nullptr;
    LinkButton* m_cancel = nullptr;
    QShortcut* m_escape = nullptr;
    WrappingText* m_error = nullptr;
};
