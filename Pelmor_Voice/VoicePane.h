#pragma once

#include <QWidget>

#include <functional>

class CardEditor;
class GhostButton;
class TextLine;
class WrappingText;
class OnboardingModel;

// The settings' writing-voice pane. Signed in: the Korean and English card editors, the
// last voice message in red, and the rebuild button (not for a guest) with what the last
// rebuild read. Signed out: a prompt to sign in on the account pane, since the cards live
// in the account. It keeps no state; the model holds the cards, the build and its message.
class VoicePane final : public QWidget {
    Q_OBJECT

public:
    VoicePane(OnboardingModel& model, std::function<void()> onOpenAccount, QWidget* parent = nullptr);

    // The rebuild button: nothing while a build runs, else one build of the cards.
    void rebuild();

    // ---- parts, for the tests
    bool showsCards() const;
    bool showsSignInPrompt() const;
    CardEditor* cardEditor(const QString& lang) const;
    // Null for a guest and while signed out.
    GhostButton* rebuildButton() const;
    // Null when hidden.
    TextLine* statsLine() const;
    // The voice message as shown; empty when hidden.
    QString shownError() const;
    GhostButton* signInButton() const { return m_signInButton; }

private:
    void refresh();

    OnboardingModel& m_model;
    std::function<void()> m_onOpenAccount;
    QWidget* m_signedIn = nullptr;
    CardEditor* m_korean = nullptr;
    CardEditor* m_english = nullptr;
    WrappingText* m_error = nullptr;
    GhostButton* m_rebuild = nullptr;
    TextLine* m_stats = nullptr;
    QWidget* m_signedOut = nullptr;
    GhostButton* m_signInButton = nullptr;
};
