// The onboarding model: what it starts with, the try-it text, the calendar gate, the
// relay of account changes, and the dictation settings it stores and hands to the engine.
#include "Pelmor_Voice/App/RecordingEngine.h"
#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "DictationEngine/EndPhrase.h"
#include "DictationEngine/LocalDictationTranscriber.h"
#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/fake/FakeKeyboardLayout.h"
#include "Platform/fake/FakePermissionProbe.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Tests for OnboardingModel, which reads the dictation settings from a Defaults store, writes them
// back, and passes them to the engine. Each model is built over an auth harness, a fake permission
// probe, a RecordingEngine and a fake keyboard layout. make() sets up the auth service, APIClient
// and PermissionMonitor on its first call only. After that, every call builds a new model over the
// same store, so a later model reads what an earlier one wrote. Tests call setters and then check
// three things: the model's own getters, the stored values, and what the RecordingEngine received.
constexpr quint32 kControlOption = TidyShortcut::modifierControl | TidyShortcut::modifierOption;
// Both shortcuts use the same modifier mask and differ only in key, so tests use them as two
// distinct tidy shortcuts that compare unequal.
const TidyShortcut controlOptionT { 17, kControlOption };
const TidyShortcut controlOptionK { 40, kControlOption };

// f5 is a key trigger in bilingual mode and middleButton a mouse trigger in English mode, so
// filtering by mode separates them.
const TriggerKind f5 = TriggerKind::key(96, 0, DictationMode::bilingual);
const TriggerKind middleButton = TriggerKind::mouseButton(2, DictationMode::english);

// Test transcriber with one meaningful property, the ready flag given at construction: transcribe
// yields an empty string, and prewarm and unload finish at once.
class ReadinessTranscriber final : public LocalDictationTranscriber {
public:
    explicit ReadinessTranscriber(bool ready)
        : m_ready(ready)
    {
    }
    QString backendID() const override { return QStringLiteral("test"); }
    bool isReady() const override { return m_ready; }
    QCoro::Task<QString> transcribe(QByteArray, DictationMode, QStringList, CancellationToken) override
    {
        co_return QString();
    }
    QCoro::Task<void> prewarm() override { co_return; }
    QCoro::Task<void> unload() override { co_return; }

private:
    bool m_ready;
};

class OnboardingModelTest : public ::testing::Test {
protected:
    // Sets the language setting to "en" in the scope's defaults before any model exists, so
    // localized() calls resolve against one known language.
    OnboardingModelTest() { language.defaults().setString(Localization::settingKey(), QStringLiteral("en")); }

    // The harness's Defaults is the one store that models, StoredEngineSettings and TidyShortcut
    // helpers all read and write, which is how two models see each other's changes.
    Defaults& store() { return *auth.defaults; }

    // Each call replaces model with a new OnboardingModel and destroys the previous one, so a
    // reference returned earlier is invalid after the next make() unless the pointer was moved out
    // first.
    OnboardingModel& make()
    {
        if (!started) {
            auth.start();
            api = std::make_unique<APIClient>(auth.service());
            // Permission events are ignored here; tests read permission state through
            // monitor->state().
            monitor = std::make_unique<PermissionMonitor>(probe, auth.scheduler, [](Permission) {}, nullptr);
            started = true;
        }
        model = std::make_unique<OnboardingModel>(auth.service(), *api, *monitor, engine, store(), layout);
        OnboardingModel::Callbacks callbacks;
        // Records every batch the model registers and reports as failed those shortcuts listed in
        // takenElsewhere; the model is expected to react to the failed list it gets back.
        callbacks.applyTidyKeys = [this](const QList<TidyShortcut>& shortcuts) {
            tidyRegistrations.append(shortcuts);
            QList<TidyShortcut> failed;
            for (const TidyShortcut& shortcut : shortcuts) {
                if (takenElsewhere.contains(shortcut))
                    failed.append(shortcut);
            }
            return failed;
        };
        model->setCallbacks(std::move(callbacks));
        return *model;
    }

    ShellTestSupport::LanguageScope language;
    AuthServiceHarness auth;
    FakePermissionProbe probe;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingEngine engine { log };
    std::shared_ptr<FakeKeyboardLayout> layout = std::make_shared<FakeKeyboardLayout>();
    std::unique_ptr<APIClient> api;
    std::unique_ptr<PermissionMonitor> monitor;
    // Members are destroyed in reverse order, so model goes before monitor, api, engine and auth,
    // which it was built over.
    std::unique_ptr<OnboardingModel> model;
    bool started = false;

    // One entry per applyTidyKeys call, holding exactly the list passed; clearing it before an
    // action isolates that action's registrations.
    QList<QList<TidyShortcut>> tidyRegistrations;
    // Shortcuts the registration callback reports as failed.
    QList<TidyShortcut> takenElsewhere;
};

} // namespace

// ---- creation

TEST_F(OnboardingModelTest, AFreshStoreGivesTheDefaults)
{
    // With the microphone unauthorized, the permission check shows the model's state comes from
    // the monitor rather than being assumed granted.
    probe.setMicrophoneAuthorized(false);
    OnboardingModel& m = make();
    EXPECT_EQ(m.step(), OnboardingStep::signIn);
    EXPECT_EQ(m.permissions(), monitor->state());
    EXPECT_NE(m.permissions().microphone, MicrophoneStatus::authorized);
    EXPECT_EQ(m.triggers(), TriggerKind::defaultTriggers());
    EXPECT_FALSE(m.autoEnterBilingual());
    EXPECT_FALSE(m.autoEnterEnglish());
    EXPECT_TRUE(m.sendByVoiceEnabled());
    EXPECT_EQ(m.sendByVoicePhrasesText(), EndPhrase::defaultSendPhrasesText());
    EXPECT_FALSE(m.sendByVoiceAllApps());
    EXPECT_EQ(m.tidyKeys(), TidyShortcut::defaultList());
    // Both connection entries start as "not_connected".
    EXPECT_EQ(m.connections(), (QMap<QString, QString> { { "gmail", "not_connected" }, { "slack", "not_connected" } }));
    EXPECT_TRUE(m.cards().isEmpty());
    EXPECT_EQ(m.keyTest(), KeyTestState {});
    EXPECT_FALSE(m.capturing());
    EXPECT_FALSE(m.keyMessage());
    EXPECT_TRUE(m.tryText().isEmpty());
    EXPECT_EQ(m.generation(), 0u);
    EXPECT_FALSE(m.isPreview());
}

// Each case clears the store, writes one key, and builds a new model. A value stored under the
// wrong type is ignored: the string "true" for a bool gives false, integer 0 keeps send-by-voice
// on, and integer 1 keeps all-apps off.
TEST_F(OnboardingModelTest, StoredValuesAreTakenOnlyWhenOfTheirType)
{
    const QList<TriggerKind> custom { f5, middleButton };
    struct Case {
        const char* name;
        std::function<void(Defaults&)> store;
        std::function<bool(const OnboardingModel&)> holds;
    };
    // An empty stored trigger list stays empty, while undecodable data or a plain string falls
    // back to the default triggers.
    const Case cases[] = {
        { "triggers stored", [&](Defaults& d) { StoredEngineSettings::saveTriggers(custom, d); },
          [&](const OnboardingModel& m) { return m.triggers() == custom; } },
        { "an empty trigger list stays empty", [](Defaults& d) { StoredEngineSettings::saveTriggers({}, d); },
          [](const OnboardingModel& m) { return m.triggers().isEmpty(); } },
        { "undecodable triggers", [](Defaults& d) { d.setData("triggers", "[{\"key\":{}}]"); },
          [](const OnboardingModel& m) { return m.triggers() == TriggerKind::defaultTriggers(); } },
        { "triggers of another type", [](Defaults& d) { d.setString("triggers", "F5"); },
          [](const OnboardingModel& m) { return m.triggers() == TriggerKind::defaultTriggers(); } },
        { "auto-enter on",
          [](Defaults& d) {
              d.setBool("autoEnterBilingual", true);
              d.setBool("autoEnterEnglish", true);
          },
          [](const OnboardingModel& m) { return m.autoEnterBilingual() && m.autoEnterEnglish(); } },
        { "auto-enter as text", [](Defaults& d) { d.setString("autoEnterBilingual", "true"); },
          [](const OnboardingModel& m) { return !m.autoEnterBilingual(); } },
        { "send by voice off", [](Defaults& d) { d.setBool("sendByVoiceEnabled", false); },
          [](const OnboardingModel& m) { return !m.sendByVoiceEnabled(); } },
        { "send by voice as a number", [](Defaults& d) { d.setInteger("sendByVoiceEnabled", 0); },
          [](const OnboardingModel& m) { return m.sendByVoiceEnabled(); } },
        { "phrases as typed", [](Defaults& d) { d.setString("sendByVoicePhrasesText", " Go ,GO"); },
          [](const OnboardingModel& m) { return m.sendByVoicePhrasesText() == " Go ,GO"; } },
        { "phrases not a string", [](Defaults& d) { d.setStringList("sendByVoicePhrasesText", { "go" }); },
          [](const OnboardingModel& m) { return m.sendByVoicePhrasesText() == EndPhrase::defaultSendPhrasesText(); } },
        { "all apps on", [](Defaults& d) { d.setBool("sendByVoiceAllApps", true); },
          [](const OnboardingModel& m) { return m.sendByVoiceAllApps(); } },
        { "all apps as a number", [](Defaults& d) { d.setInteger("sendByVoiceAllApps", 1); },
          [](const OnboardingModel& m) { return !m.sendByVoiceAllApps(); } },
        { "tidy keys stored", [](Defaults& d) { TidyShortcut::saveAll({ controlOptionK }, d); },
          [](const OnboardingModel& m) { return m.tidyKeys() == QList<TidyShortcut> { controlOptionK }; } },
    };
    // Every key is removed first so a value from an earlier case can't change the outcome of a
    // later one.
    for (const Case& c : cases) {
        for (const QString& key : store().keys())
            store().remove(key);
        c.store(store());
        EXPECT_TRUE(c.holds(make())) << c.name;
    }
}

TEST_F(OnboardingModelTest, TheOnDeviceModelIsReadyOnlyWhenTheEnginesTranscriberSaysSo)
{
    // The engine has no transcriber yet, so readiness is false before either fake is installed.
    EXPECT_FALSE(make().localModelReady()) << "no transcriber";
    engine.transcriber = std::make_shared<ReadinessTranscriber>(false);
    EXPECT_FALSE(make().localModelReady());
    engine.transcriber = std::make_shared<ReadinessTranscriber>(true);
    EXPECT_TRUE(make().localModelReady());
}

TEST_F(OnboardingModelTest, FnUsageIsTheLayoutsClaimOnTheHeldKeysOfTheTriggers)
{
    // The defaults hold Control, and Control with Shift.
    EXPECT_EQ(make().fnUsage(), FnKeyUsage::nothing);
    layout->setLayoutCount(2); // two layouts alone claim nothing
    EXPECT_EQ(make().fnUsage(), FnKeyUsage::nothing);
    layout->addClaimedHold({ 59, 56 }); // a Control+Shift layout switch
    EXPECT_EQ(make().fnUsage(), FnKeyUsage::inputSource);
    // An unreadable layout gives nothing even though a claimed hold is still registered.
    layout->setReadable(false);
    EXPECT_EQ(make().fnUsage(), FnKeyUsage::nothing);

    // Raw values map 0, 1 and 3 to usages; values outside the mapping, such as 4 and -1, give no
    // usage.
    const std::pair<qint64, std::optional<FnKeyUsage>> raw[] = {
        { 0, FnKeyUsage::nothing }, { 1, FnKeyUsage::inputSource }, { 3, FnKeyUsage::dictation },
        { 4, std::nullopt },        { -1, std::nullopt },
    };
    for (const auto& [value, usage] : raw)
        EXPECT_EQ(fnKeyUsageFromRawValue(value), usage) << value;
}

// ---- try-it, calendar access and the account relay

TEST_F(OnboardingModelTest, TryTextJoinsTranscriptsWithOneSpace)
{
    struct Case {
        const char* name;
        QStringList deliveries;
        QString expected;
    };
    // Each text is trimmed and joined to the earlier text with one space. A blank text adds
    // nothing, and a blank first text leaves no leading space.
    const Case cases[] = {
        { "blanks around the first", { QStringLiteral(" \n Hello there.\t ") }, QStringLiteral("Hello there.") },
        { "a second text", { QStringLiteral("Hello."), QStringLiteral("  Again.") }, QStringLiteral("Hello. Again.") },
        { "blank only", { QStringLiteral("Hello."), QStringLiteral(" \n\t ") }, QStringLiteral("Hello.") },
        { "blank first", { QStringLiteral("   "), QStringLiteral("Hi") }, QStringLiteral("Hi") },
        { "Korean", { QStringLiteral("안녕하세요."), QStringLiteral("반가워요.") }, QStringLiteral("안녕하세요. 반가워요.") },
    };
    // A new model per case, so one case's text never carries into the next.
    for (const Case& c : cases) {
        OnboardingModel& m = make();
        for (const QString& delivery : c.deliveries)
            m.appendTryText(delivery);
        EXPECT_EQ(m.tryText(), c.expected) << c.name;
    }

    // One change per text that adds something.
    OnboardingModel& m = make();
    // tryTextChanged fires once per append that adds text, and not at all for a blank one.
    QSignalSpy changes(&m, &OnboardingModel::tryTextChanged);
    m.appendTryText(QStringLiteral("One"));
    EXPECT_EQ(changes.size(), 1);
    m.appendTryText(QStringLiteral("   "));
    EXPECT_EQ(changes.size(), 1) << "blank text changes nothing";
}

TEST_F(OnboardingModelTest, CalendarsAreAllowedOnlyToASignedInUserWithConsent)
{
    OnboardingModel& m = make();
    EXPECT_FALSE(m.googleCalendarAllowed()) << "signed out";

    // The spy is attached before sign-in because changed arrives only after the account change
    // settles, which spinUntil waits for.
    QSignalSpy changes(&m, &OnboardingModel::changed);
    // This reply carries no consent object, and the service then reports consent as required, so
    // calendars stay denied although the user is signed in.
    auth.signInWith(AuthServiceHarness::tokenReply("a1", "r1", AuthServiceHarness::userJson("u1")));
    ASSERT_TRUE(auth.service().isSignedIn());
    ASSERT_TRUE(auth.service().consentRequired());
    EXPECT_FALSE(m.googleCalendarAllowed()) << "consent pending";
    // The account's changes reach the views after the change has settled.
    EXPECT_TRUE(auth.spinUntil([&] { return !changes.isEmpty(); }));

    // The second reply marks consent as not required, which is the case that allows calendars.
    auth.signInWith(AuthServiceHarness::tokenReply("a2", "r2", AuthServiceHarness::userJson("u1"),
                                                   QJsonObject { { "version", "V1" }, { "required", false } }));
    EXPECT_TRUE(m.googleCalendarAllowed());
}

TEST_F(OnboardingModelTest, TheStepsKeepTheirOrderAndTitles)
{
    // Titles listed in step order; the loop checks that each step's enum value equals its
    // position.
    const char* titles[] = { "ob.step.signin",  "ob.step.permissions", "ob.step.mic", "ob.step.keys", "ob.step.localModel",
                             "ob.step.connect", "ob.step.voice",       "ob.step.try", "ob.step.done" };
    ASSERT_EQ(allOnboardingSteps().size(), std::size(titles));
    for (size_t i = 0; i < allOnboardingSteps().size(); ++i) {
        EXPECT_EQ(int(allOnboardingSteps()[i]), int(i));
        EXPECT_EQ(titleKey(allOnboardingSteps()[i]), QString::fromLatin1(titles[i]));
        // In both languages the localized title must differ from its key, which fails if a
        // translation is missing and the key is shown instead.
        for (const char* language : { "en", "ko" }) {
            Localization::setUILanguage(QString::fromLatin1(language));
            EXPECT_NE(localized(titleKey(allOnboardingSteps()[i])), QString::fromLatin1(titles[i])) << language;
        }
    }
}

// ---- dictation settings

TEST_F(OnboardingModelTest, TriggersAreStoredAppliedAndClearTheKeyMessage)
{
    OnboardingModel& m = make();
    // Only the second default trigger is in English mode.
    EXPECT_EQ(m.triggersFor(DictationMode::english),
              (QList<TriggerKind> { TriggerKind::defaultTriggers().at(1) }))
        << "the English default is the Control+Shift hold alone";

    // A tidy key another application holds leaves a message in the keys views.
    takenElsewhere = { controlOptionK };
    // The model saves the list and registers both keys; controlOptionK fails, which sets the key
    // message.
    m.setTidyKeys({ controlOptionT, controlOptionK });
    m.applyTidyShortcuts();
    ASSERT_TRUE(m.keyMessage());

    // Spies attached after the message is set, so each should record exactly one change from
    // saving the triggers.
    QSignalSpy triggerChanges(&m, &OnboardingModel::triggersChanged);
    QSignalSpy messageChanges(&m, &OnboardingModel::keyMessageChanged);
    m.setTriggers({ f5, middleButton });
    m.saveAndApplyTriggers();
    EXPECT_EQ(triggerChanges.size(), 1);
    EXPECT_EQ(messageChanges.size(), 1);
    EXPECT_FALSE(m.keyMessage());
    EXPECT_EQ(StoredEngineSettings::triggers(store()), (QList<TriggerKind> { f5, middleButton }));
    EXPECT_EQ(engine.updatedTriggers, (QList<TriggerKind> { f5, middleButton }));
    // f5 is bilingual, so the English filter leaves middleButton alone.
    EXPECT_EQ(m.triggersFor(DictationMode::english), (QList<TriggerKind> { middleButton }));
    // This make() destroys the model behind m, so m is not used after this line.
    EXPECT_EQ(make().triggers(), (QList<TriggerKind> { f5, middleButton })) << "a new window reads them back";
}

TEST_F(OnboardingModelTest, RemovingATriggerRemovesEveryCopy)
{
    // Same key as f5 but in English mode, which counts as a separate trigger.
    const TriggerKind f5English = f5.withMode(DictationMode::english);
    StoredEngineSettings::saveTriggers({ f5, middleButton, f5, f5English }, store());
    OnboardingModel& m = make();
    // From {f5, middleButton, f5, f5English}, both f5 copies go, leaving {middleButton,
    // f5English}, which is stored and sent to the engine.
    m.removeTrigger(f5);
    const QList<TriggerKind> left { middleButton, f5English };
    EXPECT_EQ(m.triggers(), left) << "the same gesture in the other mode is another trigger";
    EXPECT_EQ(StoredEngineSettings::triggers(store()), left);
    EXPECT_EQ(engine.updatedTriggers, left);
}

TEST_F(OnboardingModelTest, RestoringTheDefaultsKeepsAutoEnterAndSendByVoice)
{
    // Written straight to the store; restoring the default keys must leave it untouched.
    store().setStringList("autoEnterExtraBundleIDs", { "org.gnome.Terminal" });
    OnboardingModel& m = make();
    m.setAutoEnter(true, DictationMode::english);
    m.setSendByVoiceEnabled(false);
    m.setSendByVoicePhrasesText(QStringLiteral("ship it"));
    m.setSendByVoiceAllApps(true);
    m.setTriggers({ f5 });
    m.saveAndApplyTriggers();
    m.setTidyKeys({ controlOptionK });
    m.applyTidyShortcuts();
    // Pending reset confirmation, which the restore is expected to clear.
    m.setConfirmingReset(true);
    // Cleared so the check below sees only the registration the restore makes.
    tidyRegistrations.clear();

    m.restoreDefaultKeys();
    EXPECT_EQ(m.triggers(), TriggerKind::defaultTriggers());
    EXPECT_EQ(StoredEngineSettings::triggers(store()), TriggerKind::defaultTriggers());
    EXPECT_EQ(engine.updatedTriggers, TriggerKind::defaultTriggers());
    EXPECT_EQ(m.tidyKeys(), TidyShortcut::defaultList());
    EXPECT_EQ(TidyShortcut::loadAll(store()), TidyShortcut::defaultList());
    // Exactly one registration, of the default tidy list.
    EXPECT_EQ(tidyRegistrations, (QList<QList<TidyShortcut>> { TidyShortcut::defaultList() }));
    EXPECT_FALSE(m.confirmingReset());
    EXPECT_FALSE(m.pendingMove());

    // Auto-enter, send-by-voice and the extra application list keep the values set above after the
    // key restore.
    EXPECT_TRUE(m.autoEnterEnglish());
    EXPECT_TRUE(store().boolValue("autoEnterEnglish"));
    EXPECT_FALSE(m.sendByVoiceEnabled());
    EXPECT_EQ(store().stringValue("sendByVoicePhrasesText"), QStringLiteral("ship it"));
    EXPECT_TRUE(store().boolValue("sendByVoiceAllApps"));
    EXPECT_EQ(store().stringListValue("autoEnterExtraBundleIDs"), QStringList { "org.gnome.Terminal" });
}

TEST_F(OnboardingModelTest, EnglishAutoEnterAloneGivesTheEngineEnglishWithTheExtraApplications)
{
    // Stored before the model is built; the model passes them to the engine as a set.
    store().setStringList("autoEnterExtraBundleIDs", { "org.gnome.Terminal", "kitty" });
    OnboardingModel& m = make();
    QSignalSpy englishChanges(&m, &OnboardingModel::autoEnterEnglishChanged);
    m.setAutoEnter(true, DictationMode::english);
    EXPECT_EQ(englishChanges.size(), 1);
    EXPECT_TRUE(m.autoEnter(DictationMode::english));
    EXPECT_FALSE(m.autoEnter(DictationMode::bilingual));
    // The engine gets the set of modes with auto-enter on, here English only.
    EXPECT_EQ(engine.autoEnterModes, (std::set<DictationMode> { DictationMode::english }));
    EXPECT_EQ(engine.autoEnterExtraBundleIDs, (QSet<QString> { "org.gnome.Terminal", "kitty" }));
    EXPECT_TRUE(store().boolValue("autoEnterEnglish"));
    // Only the changed mode's key is written; the bilingual key is still absent.
    EXPECT_FALSE(store().contains("autoEnterBilingual"));

    m.setAutoEnter(true, DictationMode::bilingual);
    EXPECT_EQ(engine.autoEnterModes, (std::set<DictationMode> { DictationMode::bilingual, DictationMode::english }));
    m.setAutoEnter(false, DictationMode::english);
    EXPECT_EQ(engine.autoEnterModes, (std::set<DictationMode> { DictationMode::bilingual }));
    // The fallback of true means a missing key would fail this check, so it must be stored as
    // false.
    EXPECT_FALSE(store().boolValue("autoEnterEnglish", true));
}

TEST_F(OnboardingModelTest, PhrasesAreStoredAsTypedAndParsedOnEveryApply)
{
    OnboardingModel& m = make();
    // Raw text with extra spaces, a newline and an empty piece between two commas; the store keeps
    // it exactly as typed.
    const QString typed = QStringLiteral("  Send  It ,\nGO· go ,, ");
    m.setSendByVoicePhrasesText(typed);
    EXPECT_EQ(store().stringValue("sendByVoicePhrasesText"), typed);
    EXPECT_EQ(m.sendByVoicePhrasesText(), typed);
    ASSERT_TRUE(engine.sendByVoice);
    EXPECT_EQ(engine.sendByVoice->phrases, (QStringList { "Send It", "GO" }));
    // The expected list is checked both literally and against EndPhrase::phrases, so the model
    // must use that parser.
    EXPECT_EQ(engine.sendByVoice->phrases, EndPhrase::phrases(typed));
    EXPECT_TRUE(engine.sendByVoice->enabled);

    m.setSendByVoiceAllApps(true);
    // The fields are enabled, phrases and all-apps; each setter sends the whole struct again with
    // its one field changed.
    EXPECT_EQ(*engine.sendByVoice, (RecordingEngine::SendByVoice { true, { "Send It", "GO" }, true }));
    EXPECT_TRUE(store().boolValue("sendByVoiceAllApps"));
    m.setSendByVoiceEnabled(false);
    EXPECT_EQ(*engine.sendByVoice, (RecordingEngine::SendByVoice { false, { "Send It", "GO" }, true }));
    EXPECT_FALSE(store().boolValue("sendByVoiceEnabled", true));
    m.setSendByVoicePhrasesText(QStringLiteral("done"));
    EXPECT_EQ(*engine.sendByVoice, (RecordingEngine::SendByVoice { false, { "done" }, true }));
    // A new model reads the last typed text back from the store.
    EXPECT_EQ(make().sendByVoicePhrasesText(), QStringLiteral("done"));
}

TEST_F(OnboardingModelTest, ATidyKeyHeldElsewhereIsDroppedAndTheRestRegisteredAgain)
{
    OnboardingModel& m = make();
    m.setTidyKeys({ controlOptionT, controlOptionK });
    m.applyTidyShortcuts();
    EXPECT_FALSE(m.keyMessage()) << "nothing failed";
    EXPECT_EQ(TidyShortcut::loadAll(store()), (QList<TidyShortcut> { controlOptionT, controlOptionK }));

    // controlOptionT is now taken. The model registers both keys, drops the failed one, and
    // registers the remaining list again.
    takenElsewhere = { controlOptionT };
    tidyRegistrations.clear();
    m.applyTidyShortcuts();
    // Two batches: the full list, then controlOptionK alone.
    EXPECT_EQ(tidyRegistrations, (QList<QList<TidyShortcut>> { { controlOptionT, controlOptionK }, { controlOptionK } }));
    EXPECT_EQ(m.tidyKeys(), QList<TidyShortcut> { controlOptionK });
    EXPECT_EQ(TidyShortcut::loadAll(store()), QList<TidyShortcut> { controlOptionK });
    EXPECT_EQ(m.keyMessage(), localized(QStringLiteral("settings.tidy.taken")));

    // Every key taken: the list is stored empty, which means no tidy key at all.
    takenElsewhere = { controlOptionK };
    // The current list is only controlOptionK, which now fails, so nothing remains.
    m.applyTidyShortcuts();
    EXPECT_TRUE(m.tidyKeys().isEmpty());
    EXPECT_TRUE(TidyShortcut::loadAll(store()).isEmpty());
}

TEST_F(OnboardingModelTest, ReloadingReadsWhatAnotherWindowStored)
{
    make();
    // Moving the first model out keeps it alive, so two models share the store and each keeps its
    // own copy of the settings.
    std::unique_ptr<OnboardingModel> settingsWindow = std::move(model);
    OnboardingModel& onboardingWindow = make();
    onboardingWindow.setAutoEnter(true, DictationMode::bilingual);
    onboardingWindow.setTriggers({ f5 });
    onboardingWindow.saveAndApplyTriggers();
    onboardingWindow.setSendByVoicePhrasesText(QStringLiteral("over"));
    EXPECT_FALSE(settingsWindow->autoEnterBilingual()) << "each window keeps its own copy";

    QSignalSpy changes(settingsWindow.get(), &OnboardingModel::changed);
    // Reload reads the store again and emits changed once for each setting that differs: bilingual
    // auto-enter, triggers and phrases.
    settingsWindow->reloadStoredSettings();
    EXPECT_TRUE(settingsWindow->autoEnterBilingual());
    EXPECT_EQ(settingsWindow->triggers(), QList<TriggerKind> { f5 });
    EXPECT_EQ(settingsWindow->sendByVoicePhrasesText(), QStringLiteral("over"));
    EXPECT_EQ(changes.size(), 3) << "one change for each setting that differed";
}
