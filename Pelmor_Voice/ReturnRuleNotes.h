#pragma once

#include <QWidget>

class SymbolView;
class WrappingText;

// The two notes under a switch that presses Return for the user: where Return is pressed
// (chat applications) and, beside a warning triangle, where it never is (mail, documents,
// terminals). Muted text that wraps to its full height.
class ReturnRuleNotes final : public QWidget {
    Q_OBJECT

public:
    // `warningKey` names the warning's text.
    ReturnRuleNotes(const QString& warningKey, int spacing, QWidget* parent = nullptr);

    QString hintText() const;
    QString warningText() const;
    SymbolView* warningSymbol() const { return m_symbol; }

    // The system's warning orange.
    static QColor warningColor(bool dark);

private:
    WrappingText* m_hint;
    SymbolView* m_symbol;
    WrappingText* m_warning;
};
