/*
 * Builds one OnboardingModel over a fake auth service, permission probe and recording engine, with
 * microphone, accessibility and input monitoring granted and the model's free-disk reading taken
 * from the rig's freeBytes field. A test drives the on-device model status through report(), which
 * writes the SteeredModelSetup fields and fires its change notice. settle() then drains the
 * scheduler and Qt's event queues. show() builds the full window view on the model's current step,
 * and picture() and keep() render a widget and optionally save it.
 */
#pragma once

// What the local-model and try-it page tests share: an onboarding model over fakes whose
// on-device model status a test steers through a stand-in for the coordinator's model setup.
#include "Pelmor_Voice/App/RecordingEngine.h"
#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingModelSetup.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/OnboardingView.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/UserProfile.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Platform/fake/FakePermissionProbe.h"

#include <QApplication>
#include <QDir>
#include <QImage>

#include <memory>
#include <optional>

// The coordinator's model setup as the test sets it; a preparation ends at once.
class SteeredModelSetup final : public MeetingModelSetup {
public:
    bool modelReady() const override { return ready; }
    MeetingPhase phase() const override { return currentPhase; }
    double setupProgress() const override { return progress; }
    // Counts the call and copies readyAfterPreparing into ready without ever suspending, so the
    // awaiting caller sees the new readiness at once; the bool argument is ignored.
    QCoro::Task<void> prepareModels(bool) override
    {
        ++preparations;
        ready = readyAfterPreparing;
        co_return;
    }
    QMetaObject::Connection observeChanges(const QObject* context, std::function<void()> observer) override
    {
        // Observers hang off relay's objectNameChanged signal; using context as the receiver drops
        // the connection when context is destroyed.
        return QObject::connect(&relay, &QObject::objectNameChanged, context,
                                [observer = std::move(observer)](const QString&) { observer(); });
    }
    // Tells the observers that something changed.
    void announce() { relay.setObjectName(QString::number(++announcements)); }

    bool ready = false;
    MeetingPhase currentPhase = MeetingPhase::idle;
    double progress = 0;
    int preparations = 0;
    // What a preparation leaves.
    bool readyAfterPreparing = false;
    // Serves only as a signal source: objectNameChanged fires only when the name really changes,
    // which is why each announce() sets a new number.
    QObject relay;
    // Makes every name differ: the first announce sets "1", the next "2", and so on.
    int announcements = 0;
};

class OnboardingStepRig {
public:
    OnboardingStepRig()
    {
        ShellTestSupport::registerFontsOnce();
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        auth.start();
        api = std::make_unique<APIClient>(auth.service());
        // Permission-change callbacks are ignored; the grants below are set once and read through
        // refresh().
        monitor = std::make_unique<PermissionMonitor>(probe, auth.scheduler, [](Permission) {}, nullptr);
        probe.setMicrophoneAuthorized(true);
        probe.setAccessibilityTrusted(true);
        probe.setInputMonitoringAvailable(true);
        // Refreshes before the model is built, so the monitor already reports the grants when the
        // model first reads it.
        monitor->refresh();
        model = std::make_unique<OnboardingModel>(auth.service(), *api, *monitor, engine, *auth.defaults, nullptr);
        // Reads freeBytes on every call, so a test changes the reported free space just by
        // assigning the field.
        model->setDiskSpaceProvider([this] { return freeBytes; });
        model->attachMeetings(&setup);
    }
    ~OnboardingStepRig()
    {
        // Drops the view first because it refers to *model, then detaches the setup before
        // stopping the model.
        view.reset();
        model->attachMeetings(nullptr);
        model->stop();
    }

    void signIn(bool localDictation = false)
    {
        // Stores the local-dictation choice before the preview session is set, so it is already in
        // the defaults when the sign-in reaches the model.
        auth.defaults->setBool(StoredEngineSettings::localDictationKey(), localDictation);
        auth.service().setPreviewSession(
            UserProfile { QStringLiteral("u1"), QStringLiteral("ada@example.com"), {}, {}, std::nullopt });
    }

    // The model's status as the setup now reports it, after its change notice.
    void report(bool ready, bool downloading, double progress)
    {
        setup.ready = ready;
        // Downloading maps to the preparing phase and anything else to idle.
        setup.currentPhase = downloading ? MeetingPhase::preparing : MeetingPhase::idle;
        setup.progress = progress;
        setup.announce();
        settle();
    }
    // A refused download leaves its message in the model.
    void failForLowDisk()
    {
        // The download starts while only 1,000,000,000 bytes are reported free; the default
        // 50,000,000,000 is restored at once for later steps.
        freeBytes = 1'000'000'000;
        model->startLocalModelDownload();
        freeBytes = 50'000'000'000;
        settle();
    }

    void settle()
    {
        // Three rounds, because work run in one round can post more scheduler tasks or events.
        for (int round = 0; round < 3; ++round) {
            auth.scheduler.runPending();
            // Deferred deletions are sent explicitly, since processEvents() alone does not run
            // deleteLater outside an event loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // The whole window's view at the model's step, shown offscreen in `scheme`.
    OnboardingView& show(ColorScheme scheme = ColorScheme::light)
    {
        // Replaces any earlier view; the scheme is forced before show() so the first paint already
        // uses it.
        view = std::make_unique<OnboardingView>(*model, UILanguageObserver::shared());
        ViewEnvironment::forceColorScheme(view.get(), scheme);
        view->show();
        settle();
        return *view;
    }

    static QImage picture(QWidget& widget)
    {
        // Twice the logical size with a pixel ratio of 2 renders at double density in logical
        // coordinates; the black fill shows wherever the widget paints nothing.
        QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::black);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        return image;
    }
    // Keeps the picture when PV_VIEW_SNAPSHOT_DIR names a folder.
    static void keep(const QImage& image, const QString& name)
    {
        const QString folder = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
        // Unset or empty means no picture is written.
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    ShellTestSupport::LanguageScope language;
    AuthServiceHarness auth;
    FakePermissionProbe probe;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingEngine engine { log };
    std::unique_ptr<APIClient> api;
    std::unique_ptr<PermissionMonitor> monitor;
    SteeredModelSetup setup;
    qint64 freeBytes = 50'000'000'000;
    // Declared after everything it is built from, so it is destroyed before them.
    std::unique_ptr<OnboardingModel> model;
    std::unique_ptr<OnboardingView> view;
};
