#pragma once

#include <QWidget>

class GhostButton;
class OnboardingModel;
class PrimaryButton;
class QShortcut;

// The button bar of the onboarding window: Back, then Skip and the primary button (start
// locally, Continue or Finish) at the trailing end, each shown by the model's current
// step and readiness. Return presses the primary button.
class Footer final : public QWidget {
    Q_OBJECT

public:
    enum class Primary {
        none,
        startLocally,
        continueOn,
        finish,
    };

    explicit Footer(OnboardingModel& model, QWidget* parent = nullptr);

    // What the rules give for the model now.
    static bool showsBack(const OnboardingModel& model);
    static bool showsSkip(const OnboardingModel& model);
    static Primary primary(const OnboardingModel& model);

    // The start-locally button: on to the next visible step.
    void startLocally();

    GhostButton* backButton() const { return m_back; }
    GhostButton* skipButton() const { return m_skip; }
    PrimaryButton* primaryButton() const { return m_primary; }
    Primary shownPrimary() const { return m_shownPrimary; }

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void pressPrimary();

    OnboardingModel& m_model;
    GhostButton* m_back;
    GhostButton* m_skip;
    PrimaryButton* m_primary;
    Primary m_shownPrimary = Primary::none;
};
