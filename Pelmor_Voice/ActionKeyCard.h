#pragma once

#include "DictationEngine/EngineTypes.h"
#include "Pelmor_Voice/KeysStep.h"

#include <QWidget>

class AutoEnterOptionRow;
class Card;
class CapturePrompt;
class CardTitle;
class KeyTestRow;
class OnboardingModel;
class QVBoxLayout;
class ShortcutCaptureBox;

// The card of one dictation mode on the keys screen: the mode's name, its first trigger in
// a key box that starts a capture, and the capture prompt in its place while a key for this
// mode is being captured; the mode's auto-enter switch; on the card that shows the test,
// the key test row last, lighting the key box when the test heard the trigger. Everything
// it shows follows the model.
class ActionKeyCard final : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 10;

    ActionKeyCard(OnboardingModel& model, DictationMode mode, bool showsTest, KeysStep::Context context,
                  QWidget* parent = nullptr);

    DictationMode mode() const { return m_mode; }
    bool showsTest() const { return m_showsTest; }
    // The model captures for this mode, in place of a trigger or into an empty mode.
    bool showsCapturePrompt() const;
    // What the key box click does.
    void startCapture();

    Card* card() const { return m_card; }
    CardTitle* title() const { return m_title; }
    ShortcutCaptureBox* keyBox() const { return m_box; }
    CapturePrompt* capturePrompt() const { return m_prompt; }
    // Where the rows below the key area go, in their order.
    QVBoxLayout* rowsLayout() const { return m_rows; }
    AutoEnterOptionRow* autoEnterRow() const { return m_autoEnterRow; }
    // The key test row of the card that shows the test; null on the other card.
    KeyTestRow* keyTestRow() const { return m_testRow; }

private:
    void refresh();

    OnboardingModel& m_model;
    DictationMode m_mode;
    bool m_showsTest;
    KeysStep::Context m_context;
    Card* m_card;
    CardTitle* m_title;
    ShortcutCaptureBox* m_box;
    CapturePrompt* m_prompt;
    QVBoxLayout* m_rows;
    AutoEnterOptionRow* m_autoEnterRow;
    KeyTestRow* m_testRow = nullptr;
};
