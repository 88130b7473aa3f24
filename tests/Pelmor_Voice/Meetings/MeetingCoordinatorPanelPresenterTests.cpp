/*
 * Checks how MeetingCoordinator hands its panel to a presenter. present publishes a kind and then
 * asks the presenter to show it. showPanel chooses the kind from the service phase and from
 * whether the coordinator owns the audio. dismissPanel, suspend and shutdown take the panel away.
 * A journaling presenter turns each show and hide into one string, reading the kind back from the
 * coordinator during the call, so the tests compare the exact sequence. The fixture builds the
 * coordinator lazily with no detector or calendars.
 */
#include "Pelmor_Voice/MeetingCoordinator.h"

#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/MeetingPanelPresenting.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class JournalingPanelPresenter final : public MeetingPanelPresenting {
public:
    void showMeetingPanel(MeetingCoordinator& coordinator, bool activate) override
    {
        const std::optional<MeetingPanelKind> kind = coordinator.panelKind();
        // -1 marks a missing kind; otherwise the enum's integer value is written, in the same
        // format that shown() produces, so the lines compare by string equality.
        journal << QStringLiteral("show kind=%1 activate=%2").arg(kind ? int(*kind) : -1).arg(activate);
    }
    void hideMeetingPanel() override { journal << QStringLiteral("hide"); }

    QStringList journal;
};

class MeetingCoordinatorPanelPresenterTest : public testing::Test {
protected:
    MeetingCoordinatorPanelPresenterTest()
        : defaults(folder.filePath(QStringLiteral("settings.json")))
    {
    }

    MeetingCoordinator& coordinator(bool presentsPanels = true)
    {
        if (!m_coordinator) {
            MeetingCoordinator::Collaborators c{service, defaults, permissions, scheduler};
            c.presentsPanels = presentsPanels;
            m_coordinator = std::make_unique<MeetingCoordinator>(std::move(c));
            m_coordinator->setPanelPresenter(&presenter);
        }
        return *m_coordinator;
    }

    QTemporaryDir folder;
    Defaults defaults;
    FakeScheduler scheduler;
    FakeMeetingService service;
    std::shared_ptr<FakePermissionProbe> permissions = std::make_shared<FakePermissionProbe>();
    JournalingPanelPresenter presenter;

private:
    std::unique_ptr<MeetingCoordinator> m_coordinator;
};

// Builds the journal line the presenter writes for a show, so expectations and the journal match
// by plain string comparison.
QString shown(MeetingPanelKind kind, bool activate)
{
    return QStringLiteral("show kind=%1 activate=%2").arg(int(kind)).arg(activate);
}

} // namespace

TEST_F(MeetingCoordinatorPanelPresenterTest, APresentationPublishesTheKindBeforeThePanelShowsIt)
{
    MeetingCoordinator& meetings = coordinator();
    // Each present leads to exactly one show with its own activate flag, and the last kind
    // presented stays published.
    meetings.present(MeetingPanelKind::recording, false);
    meetings.present(MeetingPanelKind::result, true);
    EXPECT_EQ(presenter.journal, (QStringList{shown(MeetingPanelKind::recording, false),
                                              shown(MeetingPanelKind::result, true)}));
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::result);
}

TEST_F(MeetingCoordinatorPanelPresenterTest, WithoutPanelsOrWhileShuttingDownNothingIsShown)
{
    // With panels turned off, present still publishes the kind but never reaches the presenter.
    MeetingCoordinator& gallery = coordinator(false);
    gallery.present(MeetingPanelKind::setup, true);
    EXPECT_EQ(gallery.panelKind(), MeetingPanelKind::setup) << "the kind is still published";
    EXPECT_TRUE(presenter.journal.isEmpty());

    // Once shutdown has begun, neither present nor showPanel changes the published kind.
    gallery.beginShutdownForTesting();
    gallery.present(MeetingPanelKind::recording, false);
    gallery.showPanel();
    EXPECT_EQ(gallery.panelKind(), MeetingPanelKind::setup) << "nothing changes once shutting down";
}

TEST_F(MeetingCoordinatorPanelPresenterTest, ShowingByHandOpensTheCardThatFitsAndMakesItActive)
{
    MeetingCoordinator& meetings = coordinator();
    int manual = 0;
    MeetingCoordinating::Hooks hooks;
    hooks.onManualPresentation = [&] { ++manual; };
    meetings.setHooks(hooks);

    // Before any phase is set, a manual show picks the invitation card. The preparing phase picks
    // setup, and recording with owned audio picks recording. Every manual show activates the panel
    // and fires onManualPresentation once, three in all.
    meetings.showPanel();
    service.setPhase(MeetingPhase::preparing);
    meetings.showPanel();
    meetings.setOwnsAudioForTesting(true);
    service.setPhase(MeetingPhase::recording);
    meetings.showPanel();
    EXPECT_EQ(presenter.journal, (QStringList{shown(MeetingPanelKind::invitation, true),
                                              shown(MeetingPanelKind::setup, true),
                                              shown(MeetingPanelKind::recording, true)}));
    EXPECT_EQ(manual, 3);
}

TEST_F(MeetingCoordinatorPanelPresenterTest, DismissingHidesTheCardExceptDuringTheCoordinatorsOwnRecording)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.present(MeetingPanelKind::recording, false);
    meetings.setOwnsAudioForTesting(true);
    // While the coordinator owns the audio of a recording, dismissing keeps the recording card
    // published and calls no hide.
    meetings.dismissPanel();
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::recording);

    meetings.setOwnsAudioForTesting(false);
    // Without owned audio, the same call clears the kind and hides the panel.
    meetings.dismissPanel();
    EXPECT_FALSE(meetings.panelKind());
    EXPECT_EQ(presenter.journal.last(), QStringLiteral("hide"));
}

TEST_F(MeetingCoordinatorPanelPresenterTest, SuspendingAndShuttingDownTakeThePanelAway)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.present(MeetingPanelKind::invitation, false);
    // suspend is a coroutine; waitFor blocks until it has finished, so the checks below see its
    // result.
    QCoro::waitFor(meetings.suspend());
    EXPECT_FALSE(meetings.panelKind());
    EXPECT_EQ(presenter.journal.last(), QStringLiteral("hide"));

    // A panel presented after the suspend is taken away again by shutdown.
    meetings.present(MeetingPanelKind::result, false);
    QCoro::waitFor(meetings.shutdown());
    EXPECT_FALSE(meetings.panelKind());
    EXPECT_EQ(presenter.journal.last(), QStringLiteral("hide"));
}
