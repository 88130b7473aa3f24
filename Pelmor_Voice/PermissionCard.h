#pragma once

#include "Pelmor_Voice/PermissionMonitor.h"

#include <QWidget>

#include <functional>

class Card;
class Chip;
class LinkButton;
class PrimaryButton;
class TextLine;

// One permission on the onboarding's permissions page: its symbol, title and reason; the
// granted chip, or the button that asks for it with, below, the retry link or the waiting
// text. Built afresh from the model whenever the page's state changes.
class PermissionCard final : public QWidget {
    Q_OBJECT

public:
    struct State {
        Permission permission = Permission::microphone;
        bool granted = false;
        // The first required permission not yet granted.
        bool focused = false;
        // The monitor waits for this permission since it was asked for.
        bool requested = false;
        // The model offers the retry link.
        bool retry = false;
        bool operator==(const State&) const = default;
    };

    PermissionCard(State state, std::function<void()> action, std::function<void()> retryAction,
                   QWidget* parent = nullptr);

    static QString titleKey(Permission permission);
    static QString reasonKey(Permission permission);
    static QString buttonKey(Permission permission);
    static QString symbolName(Permission permission);

    const State& state() const { return m_state; }
    bool isHighlighted() const;
    // Absent when the card does not show them.
    PrimaryButton* button() const { return m_button; }
    LinkButton* retryLink() const { return m_retryLink; }
    TextLine* waitingText() const { return m_waiting; }
    Chip* grantedChip() const { return m_chip; }

private:
    State m_state;
    Card* m_card = nullptr;
    PrimaryButton* m_button = nullptr;
    LinkButton* m_retryLink = nullptr;
    TextLine* m_waiting = nullptr;
    Chip* m_chip = nullptr;
};
