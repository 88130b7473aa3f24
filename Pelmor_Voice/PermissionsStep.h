#pragma once

#include "Pelmor_Voice/PermissionCard.h"

#include <QList>
#include <QWidget>

class OnboardingModel;
class PermissionSteps;
class QVBoxLayout;
class QWidget;

// The permissions page of onboarding: one card per required permission (microphone,
// accessibility, then input monitoring when the engine found it missing), the all-set
// line once every one is granted, and the instruction panel for the first missing one.
// The cards are rebuilt from the model and the monitor whenever what they show changes.
class PermissionsStep final : public QWidget {
    Q_OBJECT

public:
    explicit PermissionsStep(OnboardingModel& model, QWidget* parent = nullptr);

    // What each card shows now, in the order of the required permissions.
    QList<PermissionCard::State> cardStates() const;
    QList<PermissionCard*> cards() const { return m_cards; }
    bool showsAllSet() const;
    PermissionSteps* instructions() const { return m_steps; }

    // A card's button: asks for the permission.
    void requestPermission(Permission permission);
    // A card's retry link: the waiting time starts again and the settings open once more.
    void retryPermission(Permission permission);

private:
    void refresh();

    OnboardingModel& m_model;
    QVBoxLayout* m_column;
    QList<PermissionCard*> m_cards;
    QList<PermissionCard::State> m_shown;
    QWidget* m_allSet;
    PermissionSteps* m_steps;
};
