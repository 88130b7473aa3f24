#pragma once

#include <QWidget>

#include <functional>

class GhostButton;

// An invitation to set up hands-free dictation: a microphone tile, a title with the
// advanced badge, one line of explanation and a button that calls `onOpenSetup`.
class HandsFreeOnboardingCard final : public QWidget {
    Q_OBJECT

public:
    explicit HandsFreeOnboardingCard(std::function<void()> onOpenSetup, QWidget* parent = nullptr);

    GhostButton* button() const { return m_button; }

private:
    GhostButton* m_button;
};
