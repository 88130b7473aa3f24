/*
 * Builds the onboarding model over a real dictation engine whose microphone, input tap and hot
 * keys are fakes, all on the account harness's scheduler, so time passes only when a test advances
 * it. The engine keeps its settings in a file of its own, while the model reads and writes the
 * harness's defaults, where stored() looks for saved triggers. Tests feed input through send(),
 * which stamps each event with the virtual time, hands it to the newest tap's handler and then
 * runs whatever the scheduler has queued. flags(), key(), holdControl() and controlOptionKey()
 * build modifier and key sequences on top of send().
 */
#pragma once

// The onboarding model over the real engine with a fake input tap and fake hot keys, in
// the virtual time of the account harness: what the keys screen's tests capture through.
#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "DictationEngine/DictationEngine.h"
#include "DictationEngine/fake/FakeMicrophone.h"
#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/FakeEngineServices.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakeGlobalHotKeys.h"
#include "Platform/fake/FakeInputEventTap.h"
#include "Platform/fake/FakePermissionProbe.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace KeysTest {

constexpr qint64 kLeftControl = 59;
constexpr qint64 kLeftShift = 56;
constexpr qint64 kKeyA = 0;
constexpr qint64 kKeyJ = 38;
constexpr qint64 kKeyT = 17;
constexpr qint64 kEscape = 53;
// The two modifier bits together, for triggers that need both Control and Option.
constexpr quint32 kControlOption = TriggerKind::modifierControl | TriggerKind::modifierOption;

// The dictation mode's modifier hold on Control, and below it the English mode's hold on Control
// and Shift.
const TriggerKind controlHold = TriggerKind::modifierHold({ ModifierKey::control }, DictationMode::bilingual, 180);
const TriggerKind controlShiftHold
    = TriggerKind::modifierHold({ ModifierKey::control, ModifierKey::shift }, DictationMode::english, 180);

} // namespace KeysTest

class KeysTestRig {
public:
    KeysTestRig()
    {
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        auth.start();
        api = std::make_unique<APIClient>(auth.service());
        // The permission callback does nothing: these tests only need a monitor for the model to
        // hold.
        monitor = std::make_unique<PermissionMonitor>(probe, auth.scheduler, [](Permission) {}, nullptr);

        EngineServices services = FakeEngineServices::make(auth.scheduler, *engineDefaults);
        // Every microphone the engine asks for is this one shared fake, so tests can reach it
        // through the member.
        services.makeMicrophone = [this]() -> std::shared_ptr<EngineMicrophone> { return microphone; };
        // Each tap the engine makes leaves its record in taps, in the order made; send() always
        // uses the last one.
        services.makeInputTap = [this] {
            auto tap = std::make_unique<FakeInputEventTap>();
            taps.append(tap->record());
            return tap;
        };
        services.hotKeys = hotKeys;
        engine = std::make_unique<DictationEngine>(auth.scheduler, std::move(services));
        // The queued start-up work runs before the model is built, so the model sees a started
        // engine with the default triggers.
        FakeEngineServices::startWithDefaultTriggers(*engine);
        auth.scheduler.runPending();

        model = std::make_unique<OnboardingModel>(auth.service(), *api, *monitor, *engine, store(), nullptr);
        OnboardingModel::Callbacks callbacks;
        // Every set of tidy shortcuts the model applies is recorded in tidyRegistrations, and the
        // call answers an empty list.
        callbacks.applyTidyKeys = [this](const QList<TidyShortcut>& shortcuts) {
            tidyRegistrations.append(shortcuts);
            return QList<TidyShortcut>();
        };
        model->setCallbacks(std::move(callbacks));
    }
    ~KeysTestRig() 
    {
        // The model goes first, so it is gone before the engine it refers to is stopped.
        model.reset();
        engine->stop();
    }

    using Mode = DictationMode;

    Defaults& store() { return *auth.defaults; }
    bool stored() const { return auth.defaults->contains(QStringLiteral("triggers")); }

    void send(InputEvent event)
    {
        // Both checks fail the current test instead of calling a handler that isn't there.
        ASSERT_FALSE(taps.isEmpty());
        event.timestamp = auth.scheduler.now();
        ASSERT_TRUE(taps.last()->handler) << "the engine's tap is installed";
        taps.last()->handler(event);
        // Work the event queued runs now, so the model's state is settled when send() returns.
        auth.scheduler.runPending();
    }
    void flags(qint64 keyCode, quint64 flags)
    {
        InputEvent event;
        event.type = InputEvent::Type::flagsChanged;
        event.keyCode = keyCode;
        event.flags = flags;
        send(event);
    }
    void key(qint64 keyCode, quint64 flags = 0)
    {
        InputEvent down;
        down.type = InputEvent::Type::keyDown;
        down.keyCode = keyCode;
        down.flags = flags;
        send(down);
        InputEvent up = down;
        up.type = InputEvent::Type::keyUp;
        send(up);
    }
    // Holds Control (and Shift) and lets go: a modifier hold.
    void holdControl(bool withShift = false)
    {
        flags(KeysTest::kLeftControl, InputEvent::flagControl);
        if (withShift) {
            // Shift goes down and comes up while Control stays held, so Control alone is released
            // last.
            flags(KeysTest::kLeftShift, InputEvent::flagControl | InputEvent::flagShift);
            flags(KeysTest::kLeftShift, InputEvent::flagControl);
        }
        // Control stays down for 0.3 seconds of virtual time before its release.
        auth.scheduler.advance(0.3);
        flags(KeysTest::kLeftControl, 0);
    }
    void controlOptionKey(qint64 keyCode)
    {
        flags(KeysTest::kLeftControl, InputEvent::flagControl);
        // Key code 58 adds the Option bit to Control before the key is pressed, and the modifiers
        // are released in reverse order.
        flags(58, InputEvent::flagControl | InputEvent::flagOption);
        key(keyCode, InputEvent::flagControl | InputEvent::flagOption);
        flags(58, InputEvent::flagControl);
        flags(KeysTest::kLeftControl, 0);
    }
    // The empty string stands for no message.
    QString message() const { return model->keyMessage().value_or(QString()); }

    ShellTestSupport::LanguageScope language;
    AuthServiceHarness auth;
    FakePermissionProbe probe;
    std::unique_ptr<APIClient> api;
    std::unique_ptr<PermissionMonitor> monitor;
    QTemporaryDir folder;
    // This relies on folder being declared above it, since members are built in declaration order.
    std::unique_ptr<Defaults> engineDefaults = std::make_unique<Defaults>(folder.filePath(QStringLiteral("engine.json")));
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
    std::shared_ptr<FakeGlobalHotKeys> hotKeys = std::make_shared<FakeGlobalHotKeys>();
    QList<std::shared_ptr<FakeInputEventTap::Record>> taps;
    std::unique_ptr<DictationEngine> engine;
    std::unique_ptr<OnboardingModel> model;
    QList<QList<TidyShortcut>> tidyRegistrations;
};


