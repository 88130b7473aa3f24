#pragma once

#include <QWidget>

class TextLine;

// A small upper-case label on a rounded box that marks a setting as advanced or optional.
class ModeBadge final : public QWidget {
    Q_OBJECT

public:
    enum class Kind {
        advancedOptional,
    };

    explicit ModeBadge(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    QString text() const;
    // The localised label of `kind`.
    static QString label(Kind kind);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
    TextLine* m_label;
};
