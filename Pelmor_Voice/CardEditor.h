#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class GhostButton;
class LinkButton;
class OnboardingModel;
class QPlainTextEdit;
class WrappingText;

// Edits the voice card of one language in a card: the title with Save and Delete, the
// delete confirmation, and a text area bound both ways to the language's draft in the
// model. Every edit becomes the draft at once, exactly as typed; a new draft from the
// model replaces the text only when it differs, so typing keeps its cursor. Save shows
// while the draft differs from the saved text and has visible characters. Failures are
// the model's `voiceError`, shown by the surrounding step or pane. Used by the onboarding
// voice step and the settings window's voice pane.
class CardEditor final : public QWidget {
    Q_OBJECT

public:
    static constexpr int textAreaHeight = 210;
    static constexpr int textAreaInset = 6;
    static constexpr int placeholderInset = 12;

    // Which controls show for a draft and a saved text (each absent when the model has none).
    struct Controls {
        bool save = false;
        bool deleteLink = false;
        bool placeholder = false;
        bool operator==(const Controls&) const = default;
    };
    static Controls controlsFor(const std::optional<QString>& draft, const std::optional<QString>& saved,
                                bool confirmingDelete);

    CardEditor(OnboardingModel& model, QString lang, const QString& title, QWidget* parent = nullptr);

    const QString& lang() const { return m_lang; }
    bool isConfirmingDelete() const { return m_confirmingDelete; }
    Controls shownControls() const { return m_shown; }

    QPlainTextEdit* textArea() const { return m_editor; }
    // The text area's content as the draft takes it: line breaks as line feeds, nothing else changed.
    QString editorText() const;
    LinkButton* saveButton() const { return m_save; }
    LinkButton* deleteButton() const { return m_delete; }
    QWidget* confirmationRow() const { return m_confirmation; }
    GhostButton* confirmButton() const { return m_confirm; }
    LinkButton* cancelButton() const { return m_cancel; }
    QWidget* placeholder() const { return m_placeholder; }

private:
    void refresh();
    void setConfirmingDelete(bool confirming);
    void confirmDelete();

    OnboardingModel& m_model;
    QString m_lang;
    bool m_confirmingDelete = false;
    // A draft from the model is being put into the text area: not an edit.
    bool m_applying = false;
    Controls m_shown;
    LinkButton* m_save;
    LinkButton* m_delete;
    QWidget* m_confirmation;
    GhostButton* m_confirm;
    LinkButton* m_cancel;
    QPlainTextEdit* m_editor;
    QWidget* m_placeholder;
};
