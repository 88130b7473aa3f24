#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

class Clock;
class OnboardingModel;

// Keeps a key the user presses for a capture away from the application's own windows.
// The input tap cannot swallow keys, so the key that is being captured also reaches the
// focused window: a Return would press its default button, an Escape close a dialog.
// While the model captures, and for a moment after (the window may get the key after the
// capture has already ended), key events go nowhere. Installed on the application.
class CaptureKeyGuard final : public QObject {
    Q_OBJECT

public:
    // How long after a capture ends its key may still arrive.
    static constexpr double graceSeconds = 0.5;

    CaptureKeyGuard(OnboardingModel& model, const Clock& clock, QObject* parent = nullptr);
    ~CaptureKeyGuard() override;

    // Whether a key event now goes nowhere.
    bool holdsKeys() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<OnboardingModel> m_model;
    const Clock& m_clock;
    std::optional<double> m_endedAt;
};
