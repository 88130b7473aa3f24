#pragma once

#include <QWidget>

class GhostButton;
class LinkButton;
class OnboardingModel;
class WrappingText;

// The last row of the keys screen: a link that puts the triggers and tidy keys back to
// their defaults after one question. The question is the model's `confirmingReset`, so
// any capture that begins withdraws it; only the confirm button changes the keys.
class RestoreDefaultsRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int stripPadding = 12;
    static constexpr qreal stripRadius = 10;

    explicit RestoreDefaultsRow(OnboardingModel& model, QWidget* parent = nullptr);

    LinkButton* restoreLink() const { return m_restore; }
    // Shown exactly while the model asks.
    QWidget* strip() const { return m_strip; }
    WrappingText* question() const { return m_question; }
    GhostButton* confirmButton() const { return m_confirm; }
    LinkButton* cancelLink() const { return m_cancel; }

    // The restore link: a running capture ends without a key, then the question shows.
    void ask();

private:
    void refresh();

    OnboardingModel& m_model;
    LinkButton* m_restore;
    QWidget* m_strip;
    WrappingText* m_question;
    GhostButton* m_confirm;
    LinkButton* m_cancel;
};
