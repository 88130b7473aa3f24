#pragma once

#include <QPointer>
#include <QWidget>

class CardEditor;
class LinkButton;
class OnboardingModel;
class PresetColumn;
class PrimaryButton;
class QVBoxLayout;
class TextLine;
class WrappingText;

// The onboarding step of the writing-voice cards. Its middle section follows the model:
// ready-made presets while there is no card and no active connection, the build button
// while there is no card (or a build runs), else the two card editors with what the last
// build read and a link to the word list. The model's voice message shows in red under it.
// The section is made again only when it changes, so an editor keeps its state.
class VoiceStep final : public QWidget {
    Q_OBJECT

public:
    enum class Section {
        presets,
        build,
        cards,
    };

    explicit VoiceStep(OnboardingModel& model, QWidget* parent = nullptr);

    // The section the model's state calls for, decided in this order: no card and nothing
    // "active" → presets; no card or building → build; else cards.
    static Section sectionFor(const OnboardingModel& model);

    Section section() const { return m_section; }
    QWidget* sectionWidget() const { return m_sectionWidget; }
    // Null unless the section holds them.
    PresetColumn* presetColumn(const QString& lang) const;
    CardEditor* cardEditor(const QString& lang) const;
    PrimaryButton* buildButton() const;
    QWidget* buildingIndicator() const { return m_building; }
    TextLine* statsLine() const;
    QWidget* wordsRow() const { return m_wordsRow; }
    TextLine* wordsText() const;
    LinkButton* wordsLink() const;
    // Shown only while the model has a voice message.
    WrappingText* errorText() const { return m_error; }

private:
    void refresh();
    void showSection(Section section);
    QWidget* makePresets();
    QWidget* makeBuild();
    QWidget* makeCards();
    void refreshSection();

    OnboardingModel& m_model;
    Section m_section = Section::presets;
    QVBoxLayout* m_middle = nullptr;
    QPointer<QWidget> m_sectionWidget;
    QPointer<PrimaryButton> m_build;
    QPointer<QWidget> m_building;
    QPointer<TextLine> m_stats;
    QPointer<QWidget> m_statsHolder;
    QPointer<QWidget> m_wordsRow;
    QPointer<TextLine> m_words;
    QPointer<LinkButton> m_wordsLink;
    QWidget* m_errorHolder = nullptr;
    WrappingText* m_error = nullptr;
};
