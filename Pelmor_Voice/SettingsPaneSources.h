#pragma once

#include "Pelmor_Voice/GeneralPane.h"
#include "Pelmor_Voice/HandsFreePane.h"
#include "Pelmor_Voice/MeetingSettingsView.h"

#include <functional>

class OnboardingModel;
class SettingsNavigation;
class SettingsView;

// The settings panes that come from outside the settings view (the hands-free page, the
// general pane and the meetings pane), made from what their owner supplies. The application's settings window and
// the screenshot gallery install them through here alike, so a pane added here shows in both.
// Main thread only.
struct SettingsPaneSources {
    // The hands-free page's services; absent: no hands-free page. Its link to the trigger
    // keys is the view's own.
    std::function<HandsFreePane::Services()> handsFree;
    // The general pane's dependencies, read each time the pane is made; absent: no general pane.
    std::function<GeneralPaneDependencies()> general;
    // The meetings pane's dependencies, read each time the pane is made; absent: no meetings
    // pane, and the general pane has no link to it.
    std::function<MeetingSettingsDependencies()> meetings;

    // Supplies every pane above to `view`, over the window's model and navigation.
    void installIn(SettingsView& view, OnboardingModel& model, SettingsNavigation& navigation) const;
};
