#include "Pelmor_Voice/SettingsPaneSources.h"

#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/SettingsNavigation.h"
#include "Pelmor_Voice/SettingsView.h"

void SettingsPaneSources::installIn(SettingsView& view, OnboardingModel& model, SettingsNavigation& navigation) const
{
    OnboardingModel* shared = &model;
    SettingsNavigation* panes = &navigation;
    // The hands-free page is reached through its links only; it scrolls by itself.
    if (handsFree) {
        view.setPaneSource(SettingsView::Pane::handsFree,
                           { [services = handsFree, shared, panes] {
                                HandsFreePane::Services made = services();
                                made.onOpenKeys = [panes] { panes->setPane(SettingsNavigation::Pane::keys); };
                                return new HandsFreePane(shared, HandsFreeCursorBridge::shared(), std::move(made));
                            },
                             true });
    }
    if (general)
        view.setPaneSource(SettingsView::Pane::general, { [dependencies = general] { return new GeneralPane(dependencies()); } });
}
