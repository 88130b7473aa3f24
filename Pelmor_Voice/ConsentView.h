#pragma once

#include "Platform/TaskHandle.h"

#include <QLabel>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class AuthService;
class PrimaryButton;
class Scheduler;
class WrappingText;

// The consent screen: what the service keeps and who processes it, links to the full terms
// and the privacy notice, and the button that accepts the current terms. Shown by onboarding
// in place of sign-in while a signed-in user's consent is required.
//
// While shown, it asks the account service for the consent state once (not in a preview);
// when the backend says consent is no longer needed it reports the user signed in. Accepting
// runs in a task of its own that outlives the screen: on failure it checks the state once
// more before it shows the error, so the button knows whether a version is known.
class ConsentView final : public QWidget {
    Q_OBJECT

public:
    enum class Text {
        retention,
        processors,
        notice,
        termsLink,
        privacyLink,
        button,
        buttonWorking,
        acceptFailed,
        checkFailed,
    };

    static QString builtInWebsite() { return QStringLiteral("https://pelmorable.ca"); }
    static QString deletionAddress() { return QStringLiteral("privacy@pelmorable.ca"); }

    struct Collaborators {
        AuthService& auth;
        Scheduler& scheduler;
        // A screenshot model: nothing is checked.
        bool isPreview = false;
        // Tells onboarding the user is signed in and may go on.
        std::function<void()> didSignIn;
        // Opens an address in the default browser.
        std::function<bool(const QUrl&)> openURL;
    };

    explicit ConsentView(Collaborators collaborators, QWidget* parent = nullptr);
    ~ConsentView() override;

    // A text of the screen in English, or in Korean when `korean`.
    static QString text(Text which, bool korean);
    // The base address with "terms" or "privacy" appended as a path component.
    static QUrl linkURL(const std::optional<QUrl>& base, const QString& page);

    bool working() const { return m_working; }
    const std::optional<QString>& error() const { return m_error; }
    PrimaryButton* acceptButton() const { return m_button; }
    QUrl termsURL() const;
    QUrl privacyURL() const;
    // The texts as shown, top to bottom; for tests.
    QStringList shownTexts() const;

    // What pressing the button does.
    void accept();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshTexts();
    void refreshButton();
    void setError(std::optional<QString> error);
    void setWorking(bool working);
    QLabel* makeLink(const QString& page);

    Collaborators m_c;
    bool m_working = false;
    std::optional<QString> m_error;
    std::optional<TaskHandle<void>> m_check;

    WrappingText* m_title;
    WrappingText* m_retention;
    WrappingText* m_noTrain;
    WrappingText* m_processors;
    QLabel* m_terms;
    QLabel* m_privacy;
    WrappingText* m_notice;
    PrimaryButton* m_button;
    WrappingText* m_errorText;
};
