// Who the application is, and whether this copy may open at login.
#include "ShellTestSupport.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Platform/BuildSettings.h"

#include <gtest/gtest.h>

namespace {

// Installed path used as both the executable path and the program argument of the eligible
// baseline case.
const QString kInstalled = QStringLiteral("/usr/bin/pelmor-voice");
// Release identifier of the baseline case; the identifier rows vary it by suffix, case or blanks.
const QString kRelease = QStringLiteral("ca.pelmorable.pelmor-voice");
// HOME for the user-prefix rows: a ".local/bin" path is eligible only under this folder.
const QHash<QString, QString> kEnvironment{{QStringLiteral("HOME"), QStringLiteral("/home/ana")}};
const QStringList kArguments{kInstalled};

} // namespace

TEST(LoginItemEligibility, OnlyAnInstalledReleaseCopyRunNormallyIsEligible)
{
    // One row gives the four inputs of isLoginItemEligibleBuild and the expected answer; name
    // labels a failure.
    struct Case {
        const char* name;
        QString identifier;
        QString path;
        QHash<QString, QString> environment;
        QStringList arguments;
        bool eligible;
    };
    // The expected path rules: /usr/bin, /opt and HOME/.local paths are eligible, and a trailing
    // slash on HOME is accepted. Without HOME the user prefix is refused. Paths compare
    // case-sensitively and by whole folder, so /usrlocal does not count as /usr. A
    // test-configuration variable in the environment, even an empty one, rules a copy out, as do
    // --gallery, --mock-engine and --tryit-check. A switch counts even as the first argument, but
    // one carrying "=value" is no switch.
    const Case cases[] = {
        {"installed release", kRelease, kInstalled, kEnvironment, kArguments, true},
        {"under /opt", kRelease, "/opt/pelmor/bin/pelmor-voice", kEnvironment, kArguments, true},
        {"user prefix", kRelease, "/home/ana/.local/bin/pelmor-voice", kEnvironment, kArguments, true},
        {"user prefix, HOME with a slash", kRelease, "/home/ana/.local/bin/pelmor-voice",
         {{"HOME", "/home/ana/"}}, kArguments, true},
        {"another user's prefix", kRelease, "/home/bo/.local/bin/pelmor-voice", kEnvironment, kArguments, false},
        {"no HOME", kRelease, "/home/ana/.local/bin/pelmor-voice", {}, kArguments, false},
        {"build folder", kRelease, "/home/ana/src/pelmor/build/Pelmor_Voice/pelmor-voice", kEnvironment, kArguments, false},
        {"path differs in case", kRelease, "/USR/bin/pelmor-voice", kEnvironment, kArguments, false},
        {"a folder merely starting like /usr", kRelease, "/usrlocal/pelmor-voice", kEnvironment, kArguments, false},
        {"test run", kRelease, kInstalled, {{"HOME", "/home/ana"}, {"XCTestConfigurationFilePath", ""}}, kArguments, false},
        {"gallery run", kRelease, kInstalled, kEnvironment, {kInstalled, "--gallery"}, false},
        {"mock engine run", kRelease, kInstalled, kEnvironment, {kInstalled, "--mock-engine"}, false},
        {"switch with a value is no switch", kRelease, kInstalled, kEnvironment, {kInstalled, "--gallery=1"}, true},
        {"program path equal to a switch", kRelease, kInstalled, kEnvironment, {"--tryit-check"}, false},
        {"no identifier", "", kInstalled, kEnvironment, kArguments, false},
        {"blank identifier", "  \n", kInstalled, kEnvironment, kArguments, false},
        {".dev", "ca.pelmorable.pelmor-voice.dev", kInstalled, kEnvironment, kArguments, false},
        {".DEV with a blank", "CA.Pelmorable.Pelmor-Voice.DEV ", kInstalled, kEnvironment, kArguments, false},
        {"continues past .dev", "ca.pelmorable.pelmor-voice.devices", kInstalled, kEnvironment, kArguments, true},
        {".debug", "ca.pelmorable.app.debug", kInstalled, kEnvironment, kArguments, false},
        {".tests", "ca.pelmorable.app.tests", kInstalled, kEnvironment, kArguments, false},
        {".testrun", "ca.pelmorable.app.testrun", kInstalled, kEnvironment, kArguments, false},
        {"-qa", "ca.pelmorable.app-qa", kInstalled, kEnvironment, kArguments, false},
        {"-qa2", "ca.pelmorable.app-qa2", kInstalled, kEnvironment, kArguments, false},
        {"-qa3", "ca.pelmorable.app-qa3", kInstalled, kEnvironment, kArguments, true},
        {"-qa- inside", "ca.pelmorable.app-qa-build", kInstalled, kEnvironment, kArguments, false},
        {".qa inside", "ca.pelmorable.qa.app", kInstalled, kEnvironment, kArguments, false},
        {"-audit- inside", "ca.pelmorable.app-audit-7", kInstalled, kEnvironment, kArguments, false},
    };
    // The expected identifier rules: identifiers are trimmed and compared without case. Endings
    // .dev, .debug, .tests, .testrun, -qa and -qa2 rule a copy out, as do -qa-, .qa or -audit-
    // inside. Longer endings such as .devices and -qa3 stay eligible. Empty or blank identifiers
    // are refused.
    for (const Case& c : cases)
        EXPECT_EQ(AppIdentity::isLoginItemEligibleBuild(c.identifier, c.path, c.environment, c.arguments), c.eligible)
            << c.name;
}

// displayName takes the first non-empty value of the settings' displayName, the second argument
// and the third. urlScheme takes the first non-empty value of the settings' urlScheme, the
// identifier, then "app".
TEST(AppIdentity, NameAndSchemeFallBackInOrder)
{
    BuildSettings settings;
    settings.displayName = QStringLiteral("Pelmor Roduv");
    settings.urlScheme = QStringLiteral("pelmorvoice");
    settings.identifier = kRelease;
    EXPECT_EQ(AppIdentity::displayName(settings, "app-name", "process"), QStringLiteral("Pelmor Roduv"));
    EXPECT_EQ(AppIdentity::urlScheme(settings), QStringLiteral("pelmorvoice"));

    settings.displayName.clear();
    settings.urlScheme.clear();
    EXPECT_EQ(AppIdentity::displayName(settings, "app-name", "process"), QStringLiteral("app-name"));
    EXPECT_EQ(AppIdentity::displayName(settings, "", "process"), QStringLiteral("process"));
    EXPECT_EQ(AppIdentity::urlScheme(settings), kRelease);
    settings.identifier.clear();
    EXPECT_EQ(AppIdentity::urlScheme(settings), QStringLiteral("app"));
}

TEST(AppIdentity, ThisBuildAnswersFromItsSettings)
{
    // When the build settings give an empty name, the comparison holds for any result. Only a
    // non-empty configured name is actually checked against appDisplayName.
    EXPECT_EQ(appDisplayName(), BuildSettings::current().displayName.isEmpty() ? appDisplayName()
                                                                               : BuildSettings::current().displayName);
    EXPECT_FALSE(appURLScheme().isEmpty());
    // Must match the settings' value, including when the build has none.
    EXPECT_EQ(apiBaseURL(), BuildSettings::current().apiBaseURL());
    EXPECT_FALSE(appIconImage().isNull());
    // The test binary is not installed: never eligible.
    EXPECT_FALSE(AppIdentity::isLoginItemEligibleBuild());
}
