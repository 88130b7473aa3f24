#pragma once

#include "Pelmor_Voice/TidyShortcut.h"

#include <QWidget>

#include <optional>

class Card;
class CapturePrompt;
class CardTitle;
class OnboardingModel;
class ShortcutCaptureBox;

// The card of the tidy command on the keys screen: the first tidy hot key in a key box
// that starts a capture in its place, and the capture prompt while that capture runs.
// Further tidy keys live in the advanced list. Everything it shows follows the model.
class PolishKeyCard final : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 10;

    explicit PolishKeyCard(OnboardingModel& model, QWidget* parent = nullptr);

    // The first tidy key, if any.
    std::optional<TidyShortcut> primary() const;
    // A tidy capture started here (in place of the first key) is running.
    bool showsCapturePrompt() const;
    // What the key box click does.
    void startCapture();

    Card* card() const { return m_card; }
    CardTitle* title() const { return m_title; }
    ShortcutCaptureBox* keyBox() const { return m_box; }
    CapturePrompt* capturePrompt() const { return m_prompt; }

private:
    void refresh();

    OnboardingModel& m_model;
    Card* m_card;
    CardTitle* m_title;
    ShortcutCaptureBox* m_box;
    CapturePrompt* m_prompt;
};
