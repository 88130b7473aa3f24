#pragma once

#include "LocalMeetingEngine/MeetingTranscriptionState.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class MeetingCoordinator;
class MeetingProgressBar;
class TextLine;
class WrappingText;

// The meetings pane's block about saved recordings: nothing while no transcription is
// due, a sentence while recordings wait for the speech models or could not be
// transcribed, and a title with a progress bar and the progress figures while they are
// transcribed. It follows the coordinator's changes and the interface language.
//
// Main thread only; the coordinator must outlive it.
class MeetingTranscriptionStatus final : public QWidget {
    Q_OBJECT

public:
    enum class Form { none, waiting, failed, running };

    explicit MeetingTranscriptionStatus(MeetingCoordinator& coordinator, QWidget* parent = nullptr);

    // ---- what is shown, for the pane and the tests
    Form form() const { return m_form; }
    // The sentence or the title of the form shown (empty for none).
    QString titleText() const;
    // While running.
    MeetingProgressBar* progressBar() const { return m_bar; }
    // The figure ("37% · 03:42 / 10:00"), hidden when empty, and the time-left phrase.
    TextLine* figureLabel() const { return m_figure; }
    TextLine* phraseLabel() const { return m_phrase; }

    // The progress the bar and the figures show for a running transcription: its detailed
    // report, else the bare fraction held to 0...1.
    static MeetingTranscriptionProgress shownProgress(const MeetingTranscriptionState::Running& running);

protected:
    bool event(QEvent* event) override;

private:
    void refresh();

    QPointer<MeetingCoordinator> m_coordinator;
    Form m_form = Form::none;
    WrappingText* m_sentence = nullptr;
    QWidget* m_running = nullptr;
    TextLine* m_runningTitle = nullptr;
    MeetingProgressBar* m_bar = nullptr;
    TextLine* m_figure = nullptr;
    TextLine* m_phrase = nullptr;
};
