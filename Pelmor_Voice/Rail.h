#pragma once

#include "Pelmor_Voice/OnboardingStep.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;

// The step list down the left of the onboarding window: the application's name, the
// setup caption, one numbered row per visible step (done, current or ahead) and the
// maker's credit at the foot. It shows progress only; its rows take no clicks.
class Rail final : public QWidget {
    Q_OBJECT

public:
    enum class RowState {
        done,
        current,
        ahead,
    };

    static constexpr int railWidth = 196;

    Rail(OnboardingStep step, QList<OnboardingStep> steps, QWidget* parent = nullptr);

    void setSteps(OnboardingStep step, QList<OnboardingStep> steps);
    OnboardingStep step() const { return m_step; }
    const QList<OnboardingStep>& steps() const { return m_steps; }

    // `step`'s state next to `current`, by their order among all steps.
    static RowState rowState(OnboardingStep step, OnboardingStep current);
    // The rows as shown: the number, the title and the state of each.
    struct Row {
        int number = 0;
        QString title;
        RowState state = RowState::ahead;
        bool operator==(const Row&) const = default;
    };
    QList<Row> rows() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class RowView;

    void rebuildRows();

    OnboardingStep m_step;
    QList<OnboardingStep> m_steps;
    QVBoxLayout* m_rows;
    QList<RowView*> m_rowViews;
};
