/*
 * Tests the panel controller as the presenter a MeetingCoordinator drives. Each present or dismiss
 * on the coordinator reaches the controller, which creates one MeetingPanel on the first show,
 * swaps in a fresh content view per card, and drops the view on hide. A fake panel window system
 * counts how often the window is marked floating and how often compositing is re-read. It can also
 * switch compositing on, which changes the window's mask and the view's shadow. Placement is
 * checked against the primary screen's available area.
 */
#include "Pelmor_Voice/MeetingPanelController.h"

#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/MeetingCardFrame.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingPanel.h"
#include "Pelmor_Voice/MeetingPanelPlacement.h"
#include "Pelmor_Voice/MeetingPanelView.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakePanelWindowSystem.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class MeetingPanelControllerTest : public testing::Test {
protected:
    // Settings live in a file inside the temporary folder. The controller is installed as
    // presenter, so each coordinator call below goes through it.
    MeetingPanelControllerTest()
        : defaults(folder.filePath(QStringLiteral("settings.json")))
        , coordinator(MeetingCoordinator::Collaborators{service, defaults, permissions, scheduler})
        , controller(scheduler, windowSystem)
    {
        ShellTestSupport::registerFontsOnce();
        coordinator.setPanelPresenter(&controller);
    }

    // Valid only after a first show, because panel() is null before then.
    int resizeObservers() const
    {
        return controller.panel()->resizeObservers();
    }

    // Members are built in this order, so the service, defaults, permissions and scheduler exist
    // before the coordinator that takes them. The window system likewise exists before the
    // controller.
    ShellTestSupport::LanguageScope language;
    QTemporaryDir folder;
    Defaults defaults;
    FakeScheduler scheduler;
    FakeMeetingService service;
    std::shared_ptr<FakePermissionProbe> permissions = std::make_shared<FakePermissionProbe>();
    MeetingCoordinator coordinator;
    // Starts without compositing; the mask test turns it on later.
    FakePanelWindowSystem windowSystem{false};
    MeetingPanelController controller;
};

} // namespace

TEST_F(MeetingPanelControllerTest, TwoShowsReuseOneWindowAndOneObserverWithFreshContent)
{
    EXPECT_EQ(controller.panel(), nullptr) << "no window before the first show";
    coordinator.present(MeetingPanelKind::invitation, false);
    MeetingPanel* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    QPointer<MeetingPanelView> first = panel->contentView();
    ASSERT_TRUE(first);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Meeting transcription"));
    // The window was marked once, for its first mapping.
    EXPECT_EQ(windowSystem.marked().size(), 1) << "marked floating before it was mapped";

    coordinator.present(MeetingPanelKind::recording, false);
    EXPECT_EQ(controller.panel(), panel);
    EXPECT_NE(panel->contentView(), first.data());
    EXPECT_EQ(resizeObservers(), 1);
    // Runs pending deferred deletions, so a view that was scheduled for deletion on replacement is
    // destroyed and the QPointer goes null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "the old card is gone";
    EXPECT_EQ(windowSystem.marked().size(), 1) << "still mapped: nothing to mark again";
    // Two shows, so two refreshes.
    EXPECT_EQ(windowSystem.refreshes(), 2) << "the compositing answer is read again on every show";

    // Anchored at the left edge of the screen, centred on its available area.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(controller.anchorFrame(), QRectF(available));
    EXPECT_EQ(panel->x(), available.left() + 12);
    // Centres may differ by 1 px when the height difference is odd.
    EXPECT_LE(std::abs(panel->geometry().center().y() - available.center().y()), 1);
}

TEST_F(MeetingPanelControllerTest, HidingDropsTheCardAndAShowBringsTheSameWindowBack)
{
    coordinator.present(MeetingPanelKind::invitation, false);
    MeetingPanel* panel = controller.panel();
    coordinator.dismissPanel();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->contentView(), nullptr);
    EXPECT_FALSE(coordinator.panelKind());

    coordinator.present(MeetingPanelKind::result, false);
    EXPECT_EQ(controller.panel(), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_NE(panel->contentView(), nullptr);
    // Hiding unmapped the window, so the next show marks it again: two marks in total.
    EXPECT_EQ(windowSystem.marked().size(), 2) << "marked again for the new mapping";
}

TEST_F(MeetingPanelControllerTest, ThePanelFollowsTheFaceAndKeepsItsLeftEdgeAndCentre)
{
    service.setPhase(MeetingPhase::recording);
    coordinator.present(MeetingPanelKind::recording, false);
    MeetingPanel* panel = controller.panel();
    MeetingPanelView* view = panel->contentView();
    const QRect card = panel->geometry();
    // The card's width plus the view's padding on both sides.
    EXPECT_EQ(card.width(), MeetingCardFrame::cardWidth + 2 * MeetingPanelView::padding);

    view->collapse();
    // Lets the collapse's resize reach the panel before its geometry is read.
    QCoreApplication::processEvents();
    const QRect pill = panel->geometry();
    EXPECT_LT(pill.width(), card.width());
    EXPECT_LT(pill.height(), card.height());
    EXPECT_EQ(pill.left(), card.left());
    EXPECT_LE(std::abs(pill.center().y() - card.center().y()), 1);
    EXPECT_EQ(panel->size(), view->size());
}

TEST_F(MeetingPanelControllerTest, WithoutACompositorTheWindowIsClippedToTheFaceAndWithOneItIsNot)
{
    coordinator.present(MeetingPanelKind::invitation, false);
    MeetingPanel* panel = controller.panel();
    EXPECT_FALSE(panel->mask().isEmpty());
    EXPECT_FALSE(panel->mask().contains(QPoint(2, 2))) << "the shadow margin is cut away";
    EXPECT_TRUE(panel->mask().contains(panel->rect().center()));
    // The mask cuts a 10 px margin on every side and keeps everything inside it.
    EXPECT_EQ(panel->mask().boundingRect(), panel->rect().adjusted(10, 10, -10, -10)) << "the whole face shows";
    EXPECT_FALSE(panel->contentView()->drawsShadow());

    // The pill's outline follows when the face shrinks.
    service.setPhase(MeetingPhase::recording);
    coordinator.present(MeetingPanelKind::recording, false);
    panel->contentView()->collapse();
    EXPECT_EQ(panel->mask().boundingRect(), panel->rect().adjusted(10, 10, -10, -10));

    // Switching compositing on updates an already visible panel at once: the mask goes and the
    // view draws its own shadow.
    windowSystem.setCompositing(true);
    EXPECT_TRUE(panel->mask().isEmpty());
    EXPECT_TRUE(panel->contentView()->drawsShadow());
}
