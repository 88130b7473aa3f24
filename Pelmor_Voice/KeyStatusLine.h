#pragma once

#include <QWidget>

class GhostButton;
class LinkButton;
class OnboardingModel;
class SymbolView;
class WrappingText;

// The one line under the key cards that reports the last capture: the offer to move a key
// from the other mode, a warning or refusal, or the key that was saved; at most one of
// them, and nothing when there is nothing to say.
class KeyStatusLine final : public QWidget {
    Q_OBJECT

public:
    // What the line shows, first case first.
    enum class Shown {
        nothing,
        moveOffer,
        message,
        confirmation,
        saved,
    };

    explicit KeyStatusLine(OnboardingModel& model, QWidget* parent = nullptr);

    Shown shown() const { return m_shown; }
    // The text of the case shown; empty when nothing shows.
    QString text() const;
    QString symbol() const;
    GhostButton* moveButton() const { return m_moveButton; }
    LinkButton* cancelButton() const { return m_cancelButton; }

    // The move button: the offer still standing is applied as a confirmed move.
    void confirmMove();
    // The cancel link: the offer goes, nothing else changes.
    void cancelMove();

private:
    void refresh();

    OnboardingModel& m_model;
    Shown m_shown = Shown::nothing;
    QWidget* m_moveRow;
    SymbolView* m_moveSymbol;
    WrappingText* m_moveText;
    GhostButton* m_moveButton;
    LinkButton* m_cancelButton;
    QWidget* m_messageRow;
    WrappingText* m_messageText;
    QWidget* m_confirmRow;
    WrappingText* m_confirmText;
};
