#pragma once

#include <QWidget>

#include <functional>

class OnboardingModel;
class OnboardingView;
class UILanguageObserver;

// The onboarding window: a decorated window of fixed size titled with the application's
// name, closable but neither resizable nor minimisable, holding the onboarding view. The
// application makes it once and keeps it; closing only hides it.
class OnboardingWindow final : public QWidget {
    Q_OBJECT

public:
    OnboardingWindow(OnboardingModel& model, UILanguageObserver& lang, QWidget* parent = nullptr);

    OnboardingView& view() const { return *m_view; }
    // Runs each time the window closes (by the user, the window manager or `close()`).
    void setOnClosed(std::function<void()> onClosed) { m_onClosed = std::move(onClosed); }
    // Shows the window centred on its screen the first time, raised and activated.
    void present();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    OnboardingView* m_view;
    std::function<void()> m_onClosed;
    bool m_placed = false;
};
