#pragma once

class MeetingCoordinator;

// What shows the coordinator's meeting card on screen: the application registers one
// (the panel controller) with the coordinator; without one a presentation only publishes
// the card's kind. Main thread only.
class MeetingPanelPresenting {
public:
    virtual ~MeetingPanelPresenting() = default;

    // Installs a fresh card for `coordinator`, sizes and anchors the panel and orders it
    // front; with `activate` the panel also becomes the active window with the keyboard
    // focus, otherwise the application the user works in keeps it. Also while shown.
    virtual void showMeetingPanel(MeetingCoordinator& coordinator, bool activate) = 0;
    // Orders the panel out and drops its card; the window stays for the next show.
    virtual void hideMeetingPanel() = 0;
};
