#pragma once

#include "Pelmor_Voice/GoogleSignInPanel.h"
#include "Pelmor_Voice/ProductUpdatesCard.h"

#include <QString>
#include <QWidget>

#include <functional>

class ConnectRow;
class GhostButton;
class OnboardingModel;
class TextLine;
class WrappingText;

// The settings' account pane. Signed in: who it is with a sign-out button and, unless a
// guest, the Gmail and Slack connections the writing voice is learnt from. Signed out: the
// card about dictating on this computer and the browser sign-in with Google. Last, the
// product-updates subscription. It keeps no state: everything is read from the model and
// its account service on each change, and every action is theirs or the sign-out's.
class AccountPane final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumBlockWidth = 520;

    AccountPane(OnboardingModel& model, std::function<void()> onSignOut,
                ProductUpdatesCard::Services productUpdates = ProductUpdatesCard::Services::standard(),
                QWidget* parent = nullptr);

    // The Google button: clears the last sign-in error and starts the browser sign-in.
    void startSignIn() { m_signIn->startSignIn(); }
    // Moves the waiting sign-in to the browser again while the service offers it.
    void openSignInInBrowser() { m_signIn->openSignInInBrowser(); }
    // Ends the waiting sign-in; Escape does the same. Nothing without one.
    void cancelSignIn() { m_signIn->cancelSignIn(); }

    // ---- parts, for the tests
    bool showsSignedIn() const;
    bool showsSignedOut() const;
    TextLine* nameText() const { return m_name; }
    TextLine* emailText() const { return m_email; }
    GhostButton* signOutButton() const { return m_signOut; }
    QWidget* connectionsBlock() const { return m_connections; }
    ConnectRow* gmailRow() const { return m_gmail; }
    ConnectRow* slackRow() const { return m_slack; }
    // The connection error as shown; empty when hidden.
    QString shownConnectionError() const;
    QAbstractButton* googleButton() const { return m_signIn->googleButton(); }
    bool showsProgress() const { return m_signIn->showsProgress(); }
    LinkButton* openBrowserLink() const { return m_signIn->openBrowserLink(); }
    LinkButton* cancelLink() const { return m_signIn->cancelLink(); }
    // The sign-in error as shown; empty when hidden.
    QString shownSignInError() const { return m_signIn->shownError(); }
    ProductUpdatesCard* productUpdatesCard() const { return m_productUpdates; }

private:
    void refresh();

    OnboardingModel& m_model;
    std::function<void()> m_onSignOut;
    QWidget* m_signedIn = nullptr;
    TextLine* m_name = nullptr;
    TextLine* m_email = nullptr;
    GhostButton* m_signOut = nullptr;
    QWidget* m_connections = nullptr;
    ConnectRow* m_gmail = nullptr;
    ConnectRow* m_slack = nullptr;
    WrappingText* m_connectionError = nullptr;
    QWidget* m_signedOut = nullptr;
    GoogleSignInPanel* m_signIn = nullptr;
    ProductUpdatesCard* m_productUpdates = nullptr;
};
