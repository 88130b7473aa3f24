/*
 * Builds a MeetingCoordinator on first use over a fake meeting service, fake scheduler, fake
 * permission probe and fake sound player, with the detector and both calendar doubles writing into
 * one shared journal. The panel double records every show together with the kind the coordinator
 * had published at that moment, plus a count of hides. The transcript open and reveal callbacks
 * and the coordinator hooks feed plain lists and counters, and a dictating flag decides whether
 * recording may start. settle pumps the fake scheduler until a test's condition holds, and spawn
 * runs a coroutine body as a task on that same scheduler.
 */
#pragma once

// A meeting coordinator over a fake service, with journaling collaborators, a panel that
// records what it was asked to show, counted cue sounds and recorded file openers.

#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingPanelPresenting.h"
#include "Pelmor_Voice/Meetings/MeetingTestDoubles.h"
#include "Platform/Defaults.h"
#include "Platform/OneShot.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSoundPlayer.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class RecordingMeetingPanel final : public MeetingPanelPresenting {
public:
    // One showMeetingPanel call: the kind read back from the coordinator at call time, empty when
    // none was published, and whether activation was asked; the defaulted equality lets a test
    // compare the whole vector at once.
    struct Show {
        std::optional<MeetingPanelKind> kind;
        bool activate = false;
        bool operator==(const Show&) const = default;
    };
    void showMeetingPanel(MeetingCoordinator& coordinator, bool activate) override
    {
        // Reading panelKind inside the call captures the kind as it stood when the coordinator
        // asked for the panel, so a test can see that the kind was published before the show.
        shows.push_back({coordinator.panelKind(), activate});
    }
    void hideMeetingPanel() override { ++hides; }

    std::vector<Show> shows;
    int hides = 0;
};

class MeetingControlFixture : public testing::Test {
protected:
    // The temporary folder is declared before defaults, and members initialize in declaration
    // order, so the folder exists when the settings path is built from it; transcripts are
    // directed into the same folder.
    MeetingControlFixture()
        : defaults(folder.filePath(QStringLiteral("settings.json")))
    {
        service.setTranscriptDirectory(folder.filePath(QStringLiteral("Meetings")));
    }

    MeetingCoordinator& coordinator(bool presentsPanels = true)
    {
        // The coordinator is built on the first call only, so presentsPanels counts only on that
        // call; a test that wants no panels must ask for that before anything else calls
        // coordinator().
        if (!m_coordinator) {
            MeetingCoordinator::Collaborators c{service, defaults, permissions, scheduler, &detector, &calendar, &google};
            c.presentsPanels = presentsPanels;
            c.sounds = &sounds;
            c.openTranscript = [this](const QString& path) { opened << path; };
            c.revealTranscript = [this](const QString& path) { revealed << path; };
            m_coordinator = std::make_unique<MeetingCoordinator>(std::move(c));
            m_coordinator->setPanelPresenter(&panel);
            MeetingCoordinating::Hooks hooks;
            // Recording may start only while the fixture's dictating flag is false, so a test sets
            // dictating to make a start get refused.
            hooks.canStartRecording = [this] { return !dictating; };
            hooks.onRecordingChanged = [this](bool started) { recordingChanges << started; };
            hooks.onManualPresentation = [this] { ++manualPresentations; };
            m_coordinator->setHooks(hooks);
        }
        return *m_coordinator;
    }

    // Runs the scheduler's posted work until `done` holds (coroutines held by a OneShot
    // resume through it).
    bool settle(const std::function<bool()>& done)
    {
        // Each poll first runs whatever work is pending on the fake scheduler and then checks
        // done, so continuations posted by that work are run before the condition is tested.
        return TestEnvironment::waitUntil([&] {
            scheduler.runPending();
            return done();
        });
    }

    template<typename Body>
    TaskHandle<void> spawn(Body body)
    {
        // The body is copied into the lambda so it outlives this call; the cancellation token is
        // ignored, and the body's task is awaited inside the spawned coroutine.
        return TaskHandle<void>::spawn(scheduler, [body](CancellationToken) -> QCoro::Task<void> {
            QCoro::Task<void> running = body();
            co_await std::move(running);
        });
    }

    // A call in the latest presence snapshot.
    static MeetingObservation observation(const QString& app, const QString& bundle, std::optional<QString> title = {})
    {
        MeetingObservation seen;
        seen.candidate = MeetingCandidate{app, bundle, std::move(title)};
        // The microphone owner is set to the same bundle, so the snapshot reads as that app
        // holding the microphone.
        seen.microphoneOwnerID = bundle;
        return seen;
    }

    QTemporaryDir folder;
    Defaults defaults;
    FakeScheduler scheduler;
    FakeMeetingService service;
    // Shared so that a test can keep changing the probe's answers after the coordinator has been
    // given it.
    std::shared_ptr<FakePermissionProbe> permissions = std::make_shared<FakePermissionProbe>();
    // The three journaling doubles write into this one list, so tests see the order of their calls
    // relative to each other.
    QStringList journal;
    JournalingMeetingDetector detector{journal};
    JournalingMeetingCalendar calendar{journal};
    JournalingGoogleCalendar google{journal};
    RecordingMeetingPanel panel;
    FakeSoundPlayer sounds;
    QStringList opened;
    QStringList revealed;
    QList<bool> recordingChanges;
    int manualPresentations = 0;
    bool dictating = false;

private:
    // Declared last and therefore destroyed first, before the doubles, lists and counters that its
    // collaborators and hook lambdas point at.
    std::unique_ptr<MeetingCoordinator> m_coordinator;
};
