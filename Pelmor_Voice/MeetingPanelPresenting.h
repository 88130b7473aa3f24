#pragma once

class MeetingCoordinator;

// What the meeting coordinator asks of the floating meeting panel: show the card for its
// published `panelKind`, or take the window off the screen. Main thread only; the
// presenter is registered with the coordinator and must outlive it or unregister first.
class MeetingPanelPresenting {
public:
    virtual ~MeetingPanelPresenting() = default;

    // Shows the panel with the coordinator's current card. `activate` true makes it the
    // key window and activates the application; false only orders it to the front.
    virtual void showMeetingPanel(MeetingCoordinator& coordinator, bool activate) = 0;
    // Orders the window out and drops its content; the window stays for the next show.
    virtual void hideMeetingPanel() = 0;
};
