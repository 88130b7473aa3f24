#pragma once

#include "Pelmor_Voice/ModeBadge.h"

#include <QWidget>

#include <optional>

class TextLine;
class WrappingText;

// The title block of a keys card: the name (with a badge when given), what it does, and
// an example below when there is one.
class CardTitle final : public QWidget {
    Q_OBJECT

public:
    CardTitle(const QString& name, const QString& detail, std::optional<QString> example,
              std::optional<ModeBadge::Kind> badge = std::nullopt, QWidget* parent = nullptr);

    QString name() const;
    QString detail() const;
    // Empty when the title has no example line.
    QString example() const;
    ModeBadge* badge() const { return m_badge; }

private:
    TextLine* m_name;
    WrappingText* m_detail;
    WrappingText* m_example = nullptr;
    ModeBadge* m_badge = nullptr;
};
