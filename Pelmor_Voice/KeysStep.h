#pragma once

#include <QWidget>

class ActionKeyCard;
class CaptureKeyGuard;
class KeyStatusLine;
class OnboardingModel;
class QVBoxLayout;
class StepHeader;

// The keys screen, where the user chooses the trigger of each dictation mode by pressing
// it: the header, a card per mode and the status line of the last capture. The same
// screen is the onboarding window's keys step and the settings window's keys pane.
//
// Shown, it is the model's keys screen; hidden (a step or pane switch, the window closing),
// it ends the capture and the move offer it left.
class KeysStep final : public QWidget {
    Q_OBJECT

public:
    // Where the screen is shown.
    enum class Context {
        onboarding,
        settings,
    };

    static constexpr int maximumWidth = 560;
    static constexpr int cardSpacing = 10;
    static constexpr int statusLineGap = 10;

    KeysStep(OnboardingModel& model, Context context, QWidget* parent = nullptr);

    Context context() const { return m_context; }
    StepHeader* header() const { return m_header; }
    ActionKeyCard* card(bool english) const { return english ? m_englishCard : m_bilingualCard; }
    KeyStatusLine* statusLine() const { return m_statusLine; }
    // Whether the screen counts as shown (between its show and hide).
    bool hasAppeared() const { return m_appeared; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void appear();
    void disappear();

    OnboardingModel& m_model;
    Context m_context;
    StepHeader* m_header;
    ActionKeyCard* m_bilingualCard;
    ActionKeyCard* m_englishCard;
    KeyStatusLine* m_statusLine;
    CaptureKeyGuard* m_keyGuard;
    bool m_appeared = false;
};
