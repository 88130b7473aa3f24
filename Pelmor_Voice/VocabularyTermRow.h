#pragma once

#include "Pelmor_Voice/VocabEntry.h"

#include <QWidget>

class MiniSwitch;
class QToolButton;
class TextLine;

// One term of the server word list: its switch, the term with up to three variants below,
// the hint badge, the count (or "manual") and the remove button, over a divider. The row
// only reports what the user asked for; the model decides and a new list updates the row.
class VocabularyTermRow final : public QWidget {
    Q_OBJECT

public:
    explicit VocabularyTermRow(const VocabEntry& entry, QWidget* parent = nullptr);

    // Shows `entry`, with the literal texts in the interface language of now.
    void setEntry(const VocabEntry& entry);
    const VocabEntry& entry() const { return m_entry; }

    // The remove button's accessibility label and tooltip.
    static QString removeLabel(const QString& term, bool korean);
    static QString removeTooltip(bool korean);
    // "← " and the first three variants; empty without variants.
    static QString variantsText(const QStringList& variants);

    MiniSwitch* toggleSwitch() const { return m_switch; }
    QToolButton* removeButton() const { return m_remove; }
    QString termText() const;
    QString shownVariants() const;
    QString countText() const;
    bool showsHint() const;

Q_SIGNALS:
    // The user flipped the switch of, or removed, the entry as shown.
    void toggleRequested(const VocabEntry& entry);
    void removeRequested(const VocabEntry& entry);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshIcon();

    VocabEntry m_entry;
    MiniSwitch* m_switch;
    TextLine* m_term;
    TextLine* m_variants;
    QWidget* m_hint;
    TextLine* m_count;
    QToolButton* m_remove;
};
