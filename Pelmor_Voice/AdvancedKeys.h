#pragma once

#include "DictationEngine/TriggerKind.h"
#include "Pelmor_Voice/TidyShortcut.h"

#include <QWidget>

class CapturePrompt;
class OnboardingModel;
class QAbstractButton;
class TextLine;

// The folding list at the foot of the keys screen: every trigger of each mode and every
// tidy key, each with a remove button, and an add button per row (a capture that adds a
// key). The header shows how many keys there are while the list is closed; its chevron
// turns with a short ease-out unless the desktop asks for reduced motion. The list keeps
// no keys of its own: it shows the model's and calls its operations.
class AdvancedKeys final : public QWidget {
    Q_OBJECT

public:
    enum class Row {
        bilingual,
        english,
        tidy,
    };

    static constexpr double turnSeconds = 0.15;
    static constexpr int nameColumnWidth = 150;
    static constexpr int indent = 16;

    explicit AdvancedKeys(OnboardingModel& model, QWidget* parent = nullptr);
    ~AdvancedKeys() override;

    bool isExpanded() const { return m_expanded; }
    // Opens or closes the list; `animated` turns the chevron (the header's click does).
    void setExpanded(bool expanded, bool animated = false);
    // The header's click.
    void toggle();

    QAbstractButton* header() const;
    // "· n" while the list is closed and holds a key; empty otherwise.
    QString countText() const;
    // The chevron's turn now, in degrees (0 closed, 90 open).
    double chevronDegrees() const;
    bool isTurning() const;
    QWidget* list() const { return m_list; }

    // The key texts of a row, in order.
    QStringList keyTexts(Row row) const;
    QList<QAbstractButton*> removeButtons(Row row) const;
    QAbstractButton* addButton(Row row) const;
    // Shown in place of the add button while this row's capture runs.
    CapturePrompt* capturePrompt(Row row) const;

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    class Header;
    class KeyRow;

    void refresh();
    KeyRow* row(Row which) const;

    OnboardingModel& m_model;
    bool m_expanded = false;
    Header* m_header;
    QWidget* m_list;
    KeyRow* m_bilingual;
    KeyRow* m_english;
    KeyRow* m_tidy;
};
