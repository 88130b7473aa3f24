#pragma once

#include "Platform/DesktopAppearance.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

// A rounded card holding a scrolling list of rows, or an empty state when there are none.
// Rows are keyed: a new list reuses the row of every key it still holds (updated in place),
// and rows are built only as they come near the visible part, a batch at a time.
// Each row draws its own divider.
class ListCard final : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 12;
    // Rows built beyond the visible ones before the user scrolls to them.
    static constexpr int batchSize = 40;

    using MakeRow = std::function<QWidget*(int index)>;
    using UpdateRow = std::function<void(QWidget* row, int index)>;

    explicit ListCard(QWidget* parent = nullptr);
    ~ListCard() override;

    // Fill and outline of the card in a scheme.
    static QColor cardColor(ColorScheme scheme);
    static QColor borderColor(ColorScheme scheme);

    // The rows of `keys`, in that order; `make` builds a new row and `update` refreshes a
    // kept one with the data at its new index.
    void setRows(QStringList keys, MakeRow make, UpdateRow update);
    // Shown instead of the rows while there are none; the card takes ownership.
    void setEmptyState(QWidget* emptyState);

    // For tests and the views: the row built for `key`, or null.
    QWidget* row(const QString& key) const { return m_rows.value(key); }
    int builtRowCount() const { return int(m_rows.size()); }
    QScrollArea* scrollArea() const { return m_scroll; }
    QWidget* emptyState() const { return m_empty; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Builds rows until they reach past the visible part by a batch.
    void buildVisibleRows();
    void buildUpTo(int count);

    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_empty;
    QWidget* m_outline;
    QStringList m_keys;
    MakeRow m_make;
    UpdateRow m_update;
    QHash<QString, QWidget*> m_rows;
    int m_built = 0; // rows of m_keys placed in the layout, in order
};
