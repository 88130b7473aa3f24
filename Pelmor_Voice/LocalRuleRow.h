#pragma once

#include "DictationEngine/LocalReplacementRule.h"

#include <QWidget>

class QAbstractButton;
class QToolButton;
class TextLine;

// One local replacement rule: "from → to" as one pressable area (which picks the rule
// for editing) and a remove button, over a divider.
class LocalRuleRow final : public QWidget {
    Q_OBJECT

public:
    explicit LocalRuleRow(const LocalReplacementRule& rule, QWidget* parent = nullptr);

    void setRule(const LocalReplacementRule& rule);
    const LocalReplacementRule& rule() const { return m_rule; }

    QAbstractButton* pickButton() const { return m_pick; }
    QToolButton* removeButton() const { return m_remove; }

Q_SIGNALS:
    void picked(const LocalReplacementRule& rule);
    void removeRequested(const QString& from);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshIcon();

    LocalReplacementRule m_rule;
    QAbstractButton* m_pick;
    TextLine* m_from;
    TextLine* m_to;
    QToolButton* m_remove;
};
