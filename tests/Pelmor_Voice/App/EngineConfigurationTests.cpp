/*
 * Tests how stored settings become the engine's configuration, and how the application delegate
 * starts the engine and hands it later settings. Each test builds a fresh `Store`, a settings file
 * in its own temporary folder, writes values with the `Defaults` setters, and reads them back
 * through `StoredEngineSettings`. The typed readers fall back to their defaults whenever a stored
 * value has the wrong type, so a bad entry never leaks into the configuration. The `EngineStart`
 * cases go through `AppHarness` and vary sign-in, consent, local dictation and whether a backend
 * URL exists, then inspect what the fake engine was started with.
 */
#include "Pelmor_Voice/App/AppHarness.h"

#include "DictationEngine/EndPhrase.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/Defaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// `folder` is declared before `defaults`, so the temporary folder exists when `defaults` is built
// from a path inside it; the folder and its settings file go away with the `Store`.
struct Store {
    QTemporaryDir folder;
    Defaults defaults { folder.filePath(QStringLiteral("settings.json")) };
};

// Base URL passed into `configuration`; the tests check that it comes back unchanged as
// `apiBaseURL`.
const QUrl backend(QStringLiteral("https://api.example/v1"));

} // namespace

TEST(EngineConfiguration, DefaultsOfAnEmptyStore)
{
    Store store;
    // The third argument is false here and `localDictationEnabled` comes back false; the next test
    // passes true, stores nothing under that key, and gets it true.
    const std::optional<EngineConfiguration> configuration
        = StoredEngineSettings::configuration(store.defaults, backend, false);
    ASSERT_TRUE(configuration.has_value());
    EXPECT_EQ(configuration->apiBaseURL, backend);
    EXPECT_EQ(configuration->triggers, TriggerKind::defaultTriggers());
    EXPECT_TRUE(configuration->soundsEnabled);
    // Exact floating-point equality: these defaults are expected to be exactly 0.1 and 1.0
    // seconds, not values computed from other numbers.
    EXPECT_EQ(configuration->prerollLeadSeconds, 0.1);
    EXPECT_EQ(configuration->prerollMaxSeconds, 1.0);
    EXPECT_TRUE(configuration->useRecentContext);
    EXPECT_FALSE(configuration->useScreenContext);
    EXPECT_FALSE(configuration->localDictationEnabled);
    EXPECT_TRUE(configuration->autoEnterModes.empty());
    EXPECT_TRUE(configuration->autoEnterExtraBundleIDs.isEmpty());
    EXPECT_TRUE(configuration->sendByVoiceEnabled);
    EXPECT_EQ(configuration->sendByVoicePhrases, EndPhrase::phrases(EndPhrase::defaultSendPhrasesText()));
    EXPECT_FALSE(configuration->sendByVoicePhrases.isEmpty());
    EXPECT_FALSE(configuration->sendByVoiceAllApps);
    EXPECT_EQ(configuration->maximumRecordingSeconds, 600);
    EXPECT_EQ(configuration->recordingWarningLeadSeconds, 30);
    EXPECT_TRUE(configuration->keepTranscriptOnClipboard);
}

TEST(EngineConfiguration, StoredSettingsReplaceTheDefaults)
{
    Store store;
    // A single stored trigger, the last of the defaults, written as JSON bytes so the reader must
    // parse it instead of using its default list.
    const QList<TriggerKind> oneTrigger { TriggerKind::defaultTriggers().constLast() };
    store.defaults.setData("triggers", TriggerKind::listToJsonBytes(oneTrigger));
    store.defaults.setBool("soundsEnabled", false);
    store.defaults.setBool("useRecentContext", false);
    store.defaults.setBool("useScreenContext", true);
    store.defaults.setBool("autoEnterBilingual", true);
    store.defaults.setBool("autoEnterEnglish", true);
    // "kitty" is stored twice but appears once in the resulting `QSet`, so duplicates in the
    // stored list collapse.
    store.defaults.setStringList("autoEnterExtraBundleIDs", { "kitty", "org.gnome.gedit", "kitty" });
    store.defaults.setBool("sendByVoiceEnabled", false);
    // The text "over, OVER · go now" must read as {"over", "go now"}: it is split at the comma and
    // at the middle dot, and "OVER" is dropped as a case-insensitive repeat of "over", which keeps
    // its first spelling.
    store.defaults.setString("sendByVoicePhrasesText", "over, OVER · go now");
    store.defaults.setBool("sendByVoiceAllApps", true);
    store.defaults.setBool("keepTranscriptOnClipboard", false);

    const std::optional<EngineConfiguration> configuration
        = StoredEngineSettings::configuration(store.defaults, backend, true);
    ASSERT_TRUE(configuration.has_value());
    EXPECT_EQ(configuration->triggers, oneTrigger);
    EXPECT_FALSE(configuration->soundsEnabled);
    EXPECT_FALSE(configuration->useRecentContext);
    EXPECT_TRUE(configuration->useScreenContext);
    EXPECT_TRUE(configuration->localDictationEnabled);
    // The two separate booleans `autoEnterBilingual` and `autoEnterEnglish` turn into one set of
    // modes.
    EXPECT_EQ(configuration->autoEnterModes, (std::set<DictationMode> { DictationMode::bilingual, DictationMode::english }));
    EXPECT_EQ(configuration->autoEnterExtraBundleIDs, (QSet<QString> { "kitty", "org.gnome.gedit" }));
    EXPECT_FALSE(configuration->sendByVoiceEnabled);
    EXPECT_EQ(configuration->sendByVoicePhrases, (QStringList { "over", "go now" }));
    EXPECT_TRUE(configuration->sendByVoiceAllApps);
    EXPECT_FALSE(configuration->keepTranscriptOnClipboard);
}

// Each value has the wrong form: a string for a boolean, an integer for a boolean, an integer for
// text, and a JSON array whose object has no trigger fields. Every reader answers with its
// default.
TEST(EngineConfiguration, StoredValuesOfTheWrongFormReadAsDefaults)
{
    Store store;
    store.defaults.setString("soundsEnabled", "no");
    store.defaults.setInteger("useScreenContext", 1);
    store.defaults.setInteger("sendByVoicePhrasesText", 3);
    store.defaults.setData("triggers", QByteArray("[{\"nonsense\":1}]"));
    EXPECT_TRUE(StoredEngineSettings::soundsEnabled(store.defaults));
    EXPECT_FALSE(StoredEngineSettings::useScreenContext(store.defaults));
    EXPECT_EQ(StoredEngineSettings::sendByVoicePhrasesText(store.defaults), EndPhrase::defaultSendPhrasesText());
    EXPECT_EQ(StoredEngineSettings::triggers(store.defaults), TriggerKind::defaultTriggers());

    // An empty list is the user's choice and stays empty.
    store.defaults.setData("triggers", QByteArray("[]"));
    // A parsable but empty array is kept as no triggers, unlike the unreadable array above, which
    // fell back to the defaults.
    EXPECT_TRUE(StoredEngineSettings::triggers(store.defaults).isEmpty());
}

// Each Boolean reader: its default when absent and when the stored value is of another
// type, the stored value otherwise.
TEST(StoredSettings, BooleanReadersTakeOnlyBooleans)
{
    // One row per reader: the key it reads, the reader function, and the value it returns when the
    // key is absent.
    struct Reader {
        const char* key;
        bool (*read)(const Defaults&);
        bool whenAbsent;
    };
    const Reader readers[] = {
        { "soundsEnabled", StoredEngineSettings::soundsEnabled, true },
        { "openAtLogin", StoredEngineSettings::openAtLogin, true },
        { "automaticUpdates", StoredEngineSettings::automaticUpdates, true },
        { "useRecentContext", StoredEngineSettings::useRecentContext, true },
        { "keepTranscriptOnClipboard", StoredEngineSettings::keepTranscriptOnClipboard, true },
        { "sendByVoiceEnabled", StoredEngineSettings::sendByVoiceEnabled, true },
        { "useScreenContext", StoredEngineSettings::useScreenContext, false },
        { "localDictationEnabled", StoredEngineSettings::localDictationEnabled, false },
    };
    // The table spells this key as a literal, so this check ties the literal to the key the code
    // really uses.
    ASSERT_EQ(StoredEngineSettings::automaticUpdatesKey(), QStringLiteral("automaticUpdates"));
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.key);
        Store store;
        const QString key = QString::fromLatin1(reader.key);
        EXPECT_EQ(reader.read(store.defaults), reader.whenAbsent);
        // For `soundsEnabled`, whose default is true: the string "false" still reads true, the
        // integer 0 still reads true, and only `setBool(false)` makes it read false. Readers that
        // default to false get the mirror of this.
        store.defaults.setString(key, reader.whenAbsent ? "false" : "true");
        EXPECT_EQ(reader.read(store.defaults), reader.whenAbsent);
        store.defaults.setInteger(key, reader.whenAbsent ? 0 : 1);
        EXPECT_EQ(reader.read(store.defaults), reader.whenAbsent);
        store.defaults.setBool(key, !reader.whenAbsent);
        EXPECT_EQ(reader.read(store.defaults), !reader.whenAbsent);
    }
    // The shared reader of switches that are on unless turned off.
    Store store;
    // `flag` answers true for any key that was never stored and false only once false was stored.
    EXPECT_TRUE(StoredEngineSettings::flag(store.defaults, "anything"));
    store.defaults.setBool("anything", false);
    EXPECT_FALSE(StoredEngineSettings::flag(store.defaults, "anything"));
}

TEST(EngineConfiguration, BaseURLRules)
{
    Store store;
    const std::optional<EngineConfiguration> local = StoredEngineSettings::configuration(store.defaults, std::nullopt, true);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->apiBaseURL, QUrl("https://localhost"));
    EXPECT_EQ(local->apiBaseURL.scheme(), "https");
    EXPECT_FALSE(StoredEngineSettings::configuration(store.defaults, std::nullopt, false).has_value());

    // `isLocalMode` takes the signed-in flag first: signed out is always local, and signed in is
    // local only when `localDictationEnabled` is stored true.
    EXPECT_TRUE(StoredEngineSettings::isLocalMode(false, store.defaults)) << "nobody signed in";
    EXPECT_FALSE(StoredEngineSettings::isLocalMode(true, store.defaults));
    store.defaults.setBool("localDictationEnabled", true);
    EXPECT_TRUE(StoredEngineSettings::isLocalMode(true, store.defaults));
}

// The start itself: the gate refuses silently, and a signed-out start is local.
TEST(EngineStart, GateAndConfiguration)
{
    // Each case gives the inputs and the expected result: whether the engine starts and, if it
    // does, whether it runs locally.
    struct Case {
        const char* name;
        bool signedIn;
        bool consentGiven;
        bool localDictation;
        bool hasBaseURL;
        bool starts;
        bool local;
    };
    const Case cases[] = {
        { "signed out, no base URL: local with the placeholder", false, false, false, false, true, true },
        { "signed in, cloud, no base URL: nothing", true, true, false, false, false, false },
        { "signed in, local dictation, no base URL: local", true, true, true, false, true, true },
        { "signed in, consent owed: refused", true, false, false, true, false, false },
        { "signed in, cloud", true, true, false, true, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case, so no stored setting or engine state carries over from the
        // case before.
        AppHarness app;
        if (c.signedIn)
            app.storeSignedInSession(c.consentGiven, !c.consentGiven);
        app.auth.defaults->setBool("localDictationEnabled", c.localDictation);
        // Resetting `baseURL` models an application that has no backend address.
        if (!c.hasBaseURL)
            app.baseURL.reset();
        app.make();
        app.delegate->startEngine();
        EXPECT_EQ(app.engine->started.has_value(), c.starts);
        EXPECT_TRUE(app.onboardingShown.isEmpty()) << "a refusal shows nothing";
        if (!app.engine->started)
            continue;
        EXPECT_EQ(app.engine->started->localDictationEnabled, c.local);
        // A started engine gets the harness's base URL when one exists, and otherwise the
        // localhost placeholder.
        EXPECT_EQ(app.engine->started->apiBaseURL, c.hasBaseURL ? app.auth.baseURL() : QUrl("https://localhost"));
    }
}

TEST(EngineStart, ApplyingSettingsHandsTheRunningEngineTriggersAndAutoEnter)
{
    AppHarness app;
    app.auth.defaults->setBool("autoEnterEnglish", true);
    app.auth.defaults->setStringList("autoEnterExtraBundleIDs", { "kitty" });
    app.make();
    // `applyEngineSettings` reads the stored settings again and passes triggers, auto-enter modes
    // and extra bundle IDs to the running engine; English is the only mode turned on, so it is the
    // only one in the set.
    app.delegate->applyEngineSettings();
    EXPECT_EQ(app.engine->updatedTriggers, TriggerKind::defaultTriggers());
    EXPECT_EQ(app.engine->autoEnterModes, std::set<DictationMode> { DictationMode::english });
    EXPECT_EQ(app.engine->autoEnterExtraBundleIDs, QSet<QString> { "kitty" });

    // During a meeting capture nothing starts.
    app.delegate->flags().meetingCaptureActive = true;
    // With the meeting-capture flag set, `startEngine` returns without starting anything, even
    // though the settings would allow a start.
    app.delegate->startEngine();
    EXPECT_FALSE(app.engine->started.has_value());
}
