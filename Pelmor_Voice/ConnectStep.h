#pragma once

#include <QWidget>

class ConnectRow;
class OnboardingModel;
class WrappingText;

// The onboarding step that connects the writing sources: a row for Gmail and one for
// Slack, the model's connection message in red when there is one, and the read-only note.
// Follows the model's connections; keeps no state of its own.
class ConnectStep final : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowsMaximumWidth = 520;

    explicit ConnectStep(OnboardingModel& model, QWidget* parent = nullptr);

    ConnectRow* gmailRow() const { return m_gmail; }
    ConnectRow* slackRow() const { return m_slack; }
    // Shown only while the model has a connection message.
    WrappingText* errorText() const { return m_error; }
    WrappingText* readOnlyNote() const { return m_note; }

private:
    void refresh();

    OnboardingModel& m_model;
    ConnectRow* m_gmail;
    ConnectRow* m_slack;
    QWidget* m_errorHolder;
    WrappingText* m_error;
    WrappingText* m_note;
};
