#pragma once

#include "Pelmor_Voice/KeysStep.h"

#include <QWidget>

class Card;
class CardTitle;
class CheckboxToggle;
class LinkButton;
class OnboardingModel;
class QLineEdit;
class ReturnRuleNotes;

// The card of send by voice on the keys screen: the switch and, while it is on, where the
// spoken Return is pressed. In settings it also edits the send phrases (with a reset to
// the built-in ones while they differ) and allows the spoken Return in every application.
// Every control writes through the model at once; the card keeps nothing of its own.
class SendByVoiceCard final : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 10;

    SendByVoiceCard(OnboardingModel& model, KeysStep::Context context, QWidget* parent = nullptr);

    Card* card() const { return m_card; }
    CardTitle* title() const { return m_title; }
    CheckboxToggle* toggle() const { return m_toggle; }
    // Null in onboarding, which never shows the phrases or the all-apps switch.
    QLineEdit* phrasesField() const { return m_phrases; }
    LinkButton* resetLink() const { return m_reset; }
    CheckboxToggle* allAppsToggle() const { return m_allApps; }
    // Shown exactly while send by voice is on.
    QWidget* details() const { return m_details; }
    ReturnRuleNotes* notes() const { return m_notes; }

private:
    void refresh();
    void restyle();

    OnboardingModel& m_model;
    KeysStep::Context m_context;
    Card* m_card;
    CardTitle* m_title;
    CheckboxToggle* m_toggle;
    QWidget* m_details;
    QLineEdit* m_phrases = nullptr;
    LinkButton* m_reset = nullptr;
    CheckboxToggle* m_allApps = nullptr;
    ReturnRuleNotes* m_notes;
};
