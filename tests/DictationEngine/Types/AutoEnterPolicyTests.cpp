/*
 * Checks how AutoEnterPolicy::allowsReturn decides whether Return may be sent to a target, and
 * what EngineConfiguration fixes or derives. The table puts the rules in order. A missing or blank
 * identifier, or one beginning with the engine's own identifier, refuses first. The excluded and
 * terminal entries refuse next, even with allApps. Chat entries and the caller's extras then
 * allow, and allApps decides the rest. Targets are trimmed before matching and compared
 * case-sensitively, while the extras are used exactly as given. The configuration tests check that
 * the recording cap and warning lead come out fixed, and that the preroll byte count keeps only
 * whole samples.
 */
#include "DictationEngine/AutoEnterPolicy.h"
#include "DictationEngine/EngineConfiguration.h"

#include <gtest/gtest.h>

TEST(AutoEnterPolicy, DecidesInTheRuleOrder)
{
    // The third extra keeps its spaces, showing that extras are not trimmed.
    const QSet<QString> extras { QStringLiteral("org.example.Chat"), QStringLiteral("thunderbird"),
                                 QStringLiteral(" padded.app ") };
    struct Case {
        const char* name;
        std::optional<QString> identifier;
        bool allApps;
        bool allowed;
    };
    const Case cases[] = {
        { "absent", std::nullopt, true, false },
        { "empty", QString(), true, false },
        { "blank", QStringLiteral(" \t\n "), true, false },
        { "own identifier", QStringLiteral("ca.pelmorable.pelmor-voice"), true, false },
        { "own identifier continued", QStringLiteral("ca.pelmorable.pelmor-voice.dev"), true, false },
        { "own identifier after blanks", QStringLiteral("  ca.pelmorable.pelmor-voice-helper"), true, false },
        { "excluded beats allApps", QStringLiteral("thunderbird"), true, false },
        { "excluded beats extras", QStringLiteral("thunderbird"), false, false },
        { "terminal", QStringLiteral("org.gnome.Terminal"), true, false },
        { "terminal window class", QStringLiteral("XTerm"), true, false },
        { "chat", QStringLiteral("com.slack.Slack"), false, true },
        { "chat trimmed first", QStringLiteral(" org.telegram.desktop\n"), false, true },
        { "chat with allApps", QStringLiteral("signal-desktop"), true, true },
        { "chat compared exactly", QStringLiteral("COM.SLACK.SLACK"), false, false },
        { "neither list", QStringLiteral("org.example.Editor"), false, false },
        { "neither list with allApps", QStringLiteral("org.example.Editor"), true, true },
        { "extra", QStringLiteral("org.example.Chat"), false, true },
        { "extra matched after trimming the target", QStringLiteral("\torg.example.Chat "), false, true },
        // The extras themselves are not trimmed.
        { "untrimmed extra", QStringLiteral("padded.app"), false, false },
        // Case matters: this spelling is in neither list.
        { "excluded spelled differently", QStringLiteral("LibreOffice-Writer"), false, false },
        { "excluded spelled differently with allApps", QStringLiteral("LibreOffice-Writer"), true, true },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // allowsReturn takes the optional target, the caller's extras and the allApps switch.
        EXPECT_EQ(AutoEnterPolicy::allowsReturn(entry.identifier, extras, entry.allApps), entry.allowed);
    }
}

TEST(AutoEnterPolicy, ListsDoNotOverlap)
{
    // An identifier in both lists would be refused although listed as a chat.
    for (const QString& identifier : AutoEnterPolicy::chatBundleIDs()) {
        EXPECT_FALSE(AutoEnterPolicy::excludedBundleIDs().contains(identifier)) << identifier.toStdString();
        // Entries must be stored trimmed: targets are trimmed before the exact comparison, so an
        // untrimmed entry could never match.
        EXPECT_EQ(identifier, identifier.trimmed());
    }
}

TEST(EngineConfiguration, InitialiserFixesTheRecordingCap)
{
    // Whatever the positional arguments, the cap comes out as 600 seconds with a 30-second warning
    // lead; the 48,000 preroll bytes equal one second at the rate the next test implies.
    const EngineConfiguration configuration(
        QUrl(QStringLiteral("https://api.example/v1")), TriggerKind::defaultTriggers(), true, 0.1, 1.0, true, false,
        false, { DictationMode::english }, { QStringLiteral("org.example.Chat") }, true,
        { QStringLiteral("send it") }, false, true);
    EXPECT_EQ(configuration.maximumRecordingSeconds, 600.0);
    EXPECT_EQ(configuration.recordingWarningLeadSeconds, 30.0);
    EXPECT_EQ(configuration.triggers, TriggerKind::defaultTriggers());
    EXPECT_TRUE(configuration.autoEnterModes.contains(DictationMode::english));
    EXPECT_FALSE(configuration.autoEnterModes.contains(DictationMode::bilingual));
    EXPECT_TRUE(configuration.keepTranscriptOnClipboard);
    EXPECT_EQ(configuration.prerollMaxBytes(), 48'000);
}

TEST(EngineConfiguration, PrerollLimitCountsWholeSamples)
{
    // The numbers fit 24,000 two-byte samples a second, floored to whole samples: 0.00005 s is 1.2
    // samples, giving 2 bytes, and 0.00004 s is 0.96, giving 0. Zero, negative and NaN seconds
    // give 0.
    const std::pair<double, qint64> cases[] = {
        { 1.0, 48'000 }, { 0.1, 4'800 }, { 0.00005, 2 }, { 0.00004, 0 }, { 0, 0 }, { -1, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
    };
    for (const auto& [seconds, bytes] : cases) {
        EngineConfiguration configuration;
        configuration.prerollMaxSeconds = seconds;
        EXPECT_EQ(configuration.prerollMaxBytes(), bytes) << seconds;
    }
}
