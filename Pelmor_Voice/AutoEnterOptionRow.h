#pragma once

#include "DictationEngine/EngineTypes.h"

#include <QWidget>

class CheckboxToggle;
class OnboardingModel;
class ReturnRuleNotes;

// The row of a mode card that switches auto-enter for that mode (Return after the
// dictated text is pasted) and, while it is on, says where Return is and is not pressed.
// It shows the model's switch of its mode and keeps nothing of its own.
class AutoEnterOptionRow final : public QWidget {
    Q_OBJECT

public:
    AutoEnterOptionRow(OnboardingModel& model, DictationMode mode, QWidget* parent = nullptr);

    DictationMode mode() const { return m_mode; }
    CheckboxToggle* toggle() const { return m_toggle; }
    // Shown exactly while the mode's switch is on.
    ReturnRuleNotes* notes() const { return m_notes; }

private:
    void refresh();

    OnboardingModel& m_model;
    DictationMode m_mode;
    CheckboxToggle* m_toggle;
    ReturnRuleNotes* m_notes;
};
