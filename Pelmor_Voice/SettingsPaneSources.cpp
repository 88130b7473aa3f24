/*
 * `installIn` registers a pane factory with the view for each supplied function and skips absent
 * ones. The factories wrap the supplied functions so the panes' links write to the shared
 * navigation. Each factory captures copies of the functions and raw pointers to the model and
 * navigation, which must outlive the view's use of them. Every call to a factory builds a new
 * pane, reading its dependencies at that moment.
 */
#include "Pelmor_Voice/SettingsPaneSources.h"

#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/SettingsNavigation.h"
#include "Pelmor_Voice/SettingsView.h"

void SettingsPaneSources::installIn(SettingsView& view, OnboardingModel& model, SettingsNavigation& navigation) const
{
    // Raw pointers are captured because the view may call the factories long after this returns.
    OnboardingModel* shared = &model;
    SettingsNavigation* panes = &navigation;
    // The hands-free page is reached through its links only; it scrolls by itself.
    if (handsFree) {
        // The trailing true marks the page as scrolling itself, so the view adds no scroll area
        // around it.
        view.setPaneSource(SettingsView::Pane::handsFree,
                           { [services = handsFree, shared, panes] {
                                HandsFreePane::Services made = services();
                                // Replaces whatever `onOpenKeys` the supplied services held with a
                                // switch to the keys pane.
                                made.onOpenKeys = [panes] { panes->setPane(SettingsNavigation::Pane::keys); };
                                return new HandsFreePane(shared, HandsFreeCursorBridge::shared(), std::move(made));
                            },
                             true });
    }
    // Captured as a value at install time: the general pane's link to meetings depends on whether
    // meetings was supplied then.
    const bool hasMeetings = bool(meetings);
    if (general) {
        view.setPaneSource(SettingsView::Pane::general, { [dependencies = general, hasMeetings, panes] {
                               GeneralPaneDependencies made = dependencies();
                               if (hasMeetings)
                                   made.onOpenMeetings = [panes] { panes->setPane(SettingsNavigation::Pane::meetings); };
                               return new GeneralPane(std::move(made));
                           } });
    }
    // An absent meetings function installs nothing here and removes nothing already in the view.
    if (meetings) {
        view.setPaneSource(SettingsView::Pane::meetings,
                           { [dependencies = meetings] { return new MeetingSettingsView(dependencies()); } });
    }
}
