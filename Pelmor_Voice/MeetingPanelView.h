#pragma once

#include "LocalMeetingEngine/MeetingPhase.h"
#include "Pelmor_Voice/MeetingCardContent.h"
#include "Pelmor_Voice/MeetingPanelKind.h"
#include "Platform/Scheduler.h"

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <optional>

class MeetingCardFrame;
class MeetingCardRows;
class MeetingCoordinator;
class MeetingRecordingPill;

// The content of the floating meeting panel. It reads the coordinator's published state and
// shows one of two faces: the recording pill while a recording runs quietly, else the
// expanded card (header, then the rows of the card on screen). The view owns when the card
// stays open over a quiet recording: for 3 s after the recording got going (the
// introduction), while the pointer rests on it (after 0.45 s over the pill), and once the
// user clicked the pill (pinned) until the card is minimised. Texts in English or Korean by
// the interface language, rebuilt when it switches; colours by the view's scheme. Both
// waits run on the injected scheduler. Main thread only.
class MeetingPanelView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 10;
    static constexpr double introductionSeconds = 3.0;
    static constexpr double hoverDelaySeconds = 0.45;

    MeetingPanelView(MeetingCoordinator& coordinator, Scheduler& scheduler, bool skipIntroduction,
                     QWidget* parent = nullptr);
    ~MeetingPanelView() override;

    // The pill, rather than the card, is shown: a quiet recording (its card on screen, the
    // phase recording, no end-of-call countdown) that nothing keeps open.
    bool isCollapsed() const;
    static bool collapsedFor(std::optional<MeetingPanelKind> kind, MeetingPhase phase, bool countdown,
                             bool introducing, bool pinned, bool hovering);
    // Minimise: back to the pill at once when the recording is quiet.
    void collapse();
    // Stops the coordinator's recording in a task of its own; the outcome shows in its state.
    void stopFromPanel();
    // The pointer entered (true) or left (false) the content.
    void handleHover(bool inside);
    // What a card button asks for, carried out on the coordinator.
    void perform(MeetingCardAction action);
    // Ends the call-ended countdown and lets the end policy learn the call afresh.
    void keepRecording();
    // The settings while nothing runs; while something does, its card instead.
    void openMeetingSettings();

    bool introducing() const { return m_introducing; }
    bool pinned() const { return m_pinned; }
    bool hovering() const { return m_hovering; }

    // Without a compositor there is nothing to blend a shadow with: the panel clips itself
    // to the face instead.
    void setDrawsShadow(bool draws);
    bool drawsShadow() const { return m_drawsShadow; }
    // The visible face's outline, in the view's coordinates.
    QPainterPath facePath() const;

    QWidget* content() const { return m_content; }
    MeetingRecordingPill* pill() const { return m_pill; }
    MeetingCardFrame* card() const { return m_card; }
    MeetingCardRows* cardRows() const { return m_rows; }

Q_SIGNALS:
    // The face changed (pill or card), so its outline did too.
    void faceChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void restartIntroduction();
    void cancelHoverWait();
    void cancelIntroductionWait();

    QPointer<MeetingCoordinator> m_coordinator;
    Scheduler& m_scheduler;
    bool m_introducing;
    bool m_pinned = false;
    bool m_hovering = false;
    bool m_drawsShadow = true;
    std::optional<Scheduler::TimerId> m_hoverWork;
    std::optional<Scheduler::TimerId> m_introductionWork;
    std::optional<bool> m_shownCollapsed;

    QWidget* m_content;
    MeetingRecordingPill* m_pill;
    MeetingCardFrame* m_card;
    MeetingCardRows* m_rows;
};
