// The interface language, the string tables and the lookup of texts by key.
#include "ShellTestSupport.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/UILanguageObserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Writes the object as <folder>/<code>.json, truncating any earlier table so a test can replace
// one; if the file won't open, the ASSERT ends the helper early and nothing is written.
void writeTable(const QTemporaryDir& folder, const QString& code, const QJsonObject& table)
{
    QFile file(folder.filePath(code + QStringLiteral(".json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(table).toJson());
}

// Reads from the Qt resource tree rather than the test folder; a missing or unreadable resource
// gives an empty object, which the key check below turns into a failure.
QJsonObject shippedTable(const QString& code)
{
    QFile file(QStringLiteral(":/strings/") + code + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

class LocalizationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The English table holds onlyEnglish and the Korean one does not, which the fallback rows
        // depend on; both tables hold an empty text and a bare percent sign.
        writeTable(tables, QStringLiteral("en"),
                   {{"greeting", "Hello"},
                    {"empty", ""},
                    {"percent", "100% sure"},
                    {"seconds", "%d seconds"},
                    {"version", "Version %@"},
                    {"onlyEnglish", "English only"}});
        writeTable(tables, QStringLiteral("ko"),
                   {{"greeting", "안녕하세요"},
                    {"empty", ""},
                    {"percent", "100% 확실"},
                    {"seconds", "%d초"},
                    {"version", "%@ 버전"}});
        // Every lookup in these tests reads from this temporary folder instead of the shipped
        // tables.
        Localization::setTableFolder(tables.path());
    }

    ShellTestSupport::LanguageScope language;
    QTemporaryDir tables;
};

} // namespace

TEST(UILanguage, TheSettingAndPreferredLanguagesGiveEnOrKo)
{
    struct Case {
        const char* setting;
        QStringList preferred;
        const char* expected;
    };
    // Matching is by prefix: "ko_KR.UTF-8" and "ko-KR" count as Korean, while "KO", "C", "fr" and
    // an empty setting give "en"; with "system", the list is walked for the first language that
    // has a table.
    const Case cases[] = {
        {"system", {"en-US", "ko-KR"}, "en"},
        {"system", {"ko-KR", "en-US"}, "ko"},
        {"system", {"ko_KR.UTF-8"}, "ko"},
        {"system", {"fr-FR", "de", "ko"}, "ko"}, // the first language we have
        {"system", {"fr-FR"}, "en"},
        {"system", {}, "en"},
        {"system", {"C"}, "en"},
        {"en", {"ko-KR"}, "en"},
        {"ko", {"en-US"}, "ko"},
        {"ko-KR", {}, "ko"},
        {"KO", {"ko"}, "en"}, // a case-sensitive prefix
        {"fr", {"ko"}, "en"},
        {"", {"ko"}, "en"},
    };
    // languageCode is handed both inputs directly, so this test needs no settings or tables.
    for (const Case& c : cases)
        EXPECT_EQ(Localization::languageCode(QString::fromLatin1(c.setting), c.preferred), QString::fromLatin1(c.expected))
            << c.setting << " / " << qPrintable(c.preferred.join(u','));
}

TEST_F(LocalizationTest, CurrentLanguageReadsTheSettingOnEveryCall)
{
    language.setPreferredLanguages({QStringLiteral("ko-KR")});
    EXPECT_EQ(currentUILanguageCode(), "ko"); // absent means "system"

    const struct {
        const char* stored;
        const char* expected;
    } cases[] = {{"system", "ko"}, {"en", "en"}, {"ko", "ko"}, {"ko-KR", "ko"}, {"KO", "en"}, {"fr", "en"}};
    for (const auto& c : cases) {
        language.defaults().setString(Localization::settingKey(), QString::fromLatin1(c.stored));
        EXPECT_EQ(currentUILanguageCode(), QString::fromLatin1(c.expected)) << c.stored;
    }
    // A value of another type reads as the default, "system".
    language.defaults().setInteger(Localization::settingKey(), 3);
    // The integer 3 is not a string, so the setting reads as "system" and the preferred "ko-KR"
    // decides.
    EXPECT_EQ(currentUILanguageCode(), "ko");
}

TEST_F(LocalizationTest, LookupFollowsTheTablesAndTheirFallbacks)
{
    struct Case {
        const char* language;
        const char* key;
        QList<FormatArgument> arguments;
        const char* expected;
    };
    // Arguments are filled in only when some are given, so "100% sure" survives unformatted; a
    // missing key is returned as is, yet is still formatted, so "missing.%d" with 4 gives
    // "missing.4".
    const Case cases[] = {
        {"en", "greeting", {}, "Hello"},
        {"ko", "greeting", {}, "안녕하세요"},
        {"en", "missing.key", {}, "missing.key"},       // no table holds it: the key
        {"ko", "missing.%d", {4}, "missing.4"},         // the key, formatted with the arguments
        {"en", "empty", {}, ""},                        // an empty text is a text, not the key
        {"ko", "empty", {}, ""},
        {"en", "percent", {}, "100% sure"},             // no arguments: no formatting
        {"ko", "percent", {}, "100% 확실"},
        {"en", "seconds", {}, "%d seconds"},
        {"en", "seconds", {3}, "3 seconds"},
        {"ko", "seconds", {3}, "3초"},
        {"en", "version", {"2.0"}, "Version 2.0"},
        {"ko", "version", {"2.0"}, "2.0 버전"},
        {"ko", "onlyEnglish", {}, "onlyEnglish"},       // Korean table lacks it: the key
    };
    for (const Case& c : cases) {
        setUILanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(Localization::lookup(QString::fromUtf8(c.key), c.arguments), QString::fromUtf8(c.expected))
            << c.language << " " << c.key;
    }
    // A stored "ko-KR" works as "ko" through the same prefix rule, and the case-sensitive "KO"
    // falls back to English.
    language.defaults().setString(Localization::settingKey(), QStringLiteral("ko-KR"));
    EXPECT_EQ(localized(QStringLiteral("greeting")), QStringLiteral("안녕하세요"));
    language.defaults().setString(Localization::settingKey(), QStringLiteral("KO"));
    EXPECT_EQ(localized(QStringLiteral("greeting")), QStringLiteral("Hello"));
    // setUILanguage queues its announcements on the main loop; draining them here keeps them from
    // reaching a later test.
    QCoreApplication::processEvents();
}

TEST_F(LocalizationTest, AMissingTableFallsBackToTheEnglishTableThenToTheKey)
{
    // With no Korean file, lookups go to the English table, formatting still applies ("seconds"
    // with 5 gives "5 seconds"), and a key found in neither table comes back unchanged.
    QFile::remove(tables.filePath(QStringLiteral("ko.json")));
    language.defaults().setString(Localization::settingKey(), QStringLiteral("ko"));
    EXPECT_EQ(localized(QStringLiteral("greeting")), QStringLiteral("Hello"));
    EXPECT_EQ(localized(QStringLiteral("seconds"), 5), QStringLiteral("5 seconds"));
    EXPECT_EQ(localized(QStringLiteral("nowhere")), QStringLiteral("nowhere"));
}

TEST_F(LocalizationTest, ATableThatFailedIsReadAgainAndALoadedOneNeverIs)
{
    language.defaults().setString(Localization::settingKey(), QStringLiteral("ko"));
    // Not a table of texts: it does not load, and the key shows.
    writeTable(tables, QStringLiteral("ko"), {{"greeting", 5}});
    EXPECT_EQ(localized(QStringLiteral("greeting")), QStringLiteral("greeting"));

    // A table that failed is read again on the next lookup, so the valid file is picked up.
    writeTable(tables, QStringLiteral("ko"), {{"greeting", "반가워요"}});
    EXPECT_EQ(localized(QStringLiteral("greeting")), QStringLiteral("반가워요"));

    // The loaded table is cached, so the rewritten file is never read and the older text stays.
    writeTable(tables, QStringLiteral("ko"), {{"greeting", "바뀐 글"}});
    EXPECT_EQ(localized(QStringLiteral("greeting")), QStringLiteral("반가워요"));
}

TEST_F(LocalizationTest, AnEmptyTableCountsAsNoTable)
{
    // An empty object gives the same result as the malformed table above: the key shows, not the
    // English text.
    writeTable(tables, QStringLiteral("ko"), QJsonObject{});
    language.defaults().setString(Localization::settingKey(), QStringLiteral("ko"));
    EXPECT_EQ(localized(QStringLiteral("greeting")), QStringLiteral("greeting"));
}

TEST_F(LocalizationTest, SwitchingAppliesAtOnceAndAnnouncesLaterOnTheMainThread)
{
    UILanguageObserver& observer = UILanguageObserver::shared();
    QList<QString> events;
    const auto revisionConnection = QObject::connect(&observer, &UILanguageObserver::revisionChanged, [&](int) {
        events.append(QStringLiteral("revision"));
    });
    const auto noticeConnection = QObject::connect(&observer, &UILanguageObserver::uiLanguageDidChange, [&] {
        events.append(QStringLiteral("notification"));
    });
    const int before = observer.revision();

    // The setting is stored and lookups change at once, but the revision bump and the signals wait
    // for the main loop.
    setUILanguage(QStringLiteral("ko"));
    EXPECT_EQ(language.defaults().stringValue(Localization::settingKey()), QStringLiteral("ko"));
    EXPECT_EQ(localized(QStringLiteral("greeting")), QStringLiteral("안녕하세요"));
    EXPECT_EQ(observer.revision(), before) << "views hear of it only from the main loop";
    EXPECT_TRUE(events.isEmpty());

    QCoreApplication::processEvents();
    EXPECT_EQ(observer.revision(), before + 1);
    // Each switch raises the revision by one, and revisionChanged reaches listeners before
    // uiLanguageDidChange.
    EXPECT_EQ(events, (QList<QString>{QStringLiteral("revision"), QStringLiteral("notification")}));

    setUILanguage(QStringLiteral("en"));
    QCoreApplication::processEvents();
    EXPECT_EQ(observer.revision(), before + 2);
    EXPECT_EQ(localized(QStringLiteral("greeting")), QStringLiteral("Hello"));

    // The observer is shared and outlives the test, while these lambdas capture locals by
    // reference, so they must be disconnected before returning.
    QObject::disconnect(revisionConnection);
    QObject::disconnect(noticeConnection);
}

TEST_F(LocalizationTest, SwitchingFromAnotherThreadStillAnnouncesOnTheMainThread)
{
    UILanguageObserver& observer = UILanguageObserver::shared();
    QThread* announcedOn = nullptr;
    const auto connection = QObject::connect(&observer, &UILanguageObserver::uiLanguageDidChange,
                                             [&] { announcedOn = QThread::currentThread(); });
    // The switch is made and finished on a plain std::thread; the lookup then already sees Korean,
    // and the announcement reaches the main thread only when its queue is run.
    std::thread worker([] { setUILanguage(QStringLiteral("ko")); });
    worker.join();
    EXPECT_EQ(localized(QStringLiteral("greeting")), QStringLiteral("안녕하세요"));
    QCoreApplication::processEvents();
    EXPECT_EQ(announcedOn, QCoreApplication::instance()->thread());
    QObject::disconnect(connection);
}

TEST_F(LocalizationTest, ASystemLanguageChangeSwitchesTablesWhileTheFallbackStaysUntilTheNextSwitch)
{
    language.defaults().setString(Localization::settingKey(), QStringLiteral("system"));
    language.setPreferredLanguages({QStringLiteral("ko-KR")});
    EXPECT_EQ(localized(QStringLiteral("greeting")), QStringLiteral("안녕하세요"));
    // The Korean table lacks this key; the fallback filled now is the Korean table too.
    EXPECT_EQ(localized(QStringLiteral("onlyEnglish")), QStringLiteral("onlyEnglish"));

    // Only the preferred list changes here, with no setUILanguage call, yet lookups move to the
    // English table.
    language.setPreferredLanguages({QStringLiteral("en-GB")});
    EXPECT_EQ(localized(QStringLiteral("greeting")), QStringLiteral("Hello"));

    // The fallback is refilled by a switch.
    language.setPreferredLanguages({QStringLiteral("ko-KR")});
    // This switch refills the fallback; the Korean file is then removed and caches reset, so
    // "onlyEnglish" is found through the fallback in the English table.
    setUILanguage(QStringLiteral("system"));
    QFile::remove(tables.filePath(QStringLiteral("ko.json")));
    Localization::resetCaches();
    EXPECT_EQ(localized(QStringLiteral("onlyEnglish")), QStringLiteral("English only"));
    QCoreApplication::processEvents();
}

TEST_F(LocalizationTest, LookupsFromManyThreadsAtOnceAgree)
{
    language.defaults().setString(Localization::settingKey(), QStringLiteral("ko"));
    // Eight threads of 200 lookups each, 1600 in all, update one counter, so it is atomic.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (localized(QStringLiteral("seconds"), i) != QString::number(i) + QStringLiteral("초"))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ShippedStringTables, BothLanguagesHoldTheSameKeysWithTheSamePlaceholders)
{
    const QJsonObject english = shippedTable(QStringLiteral("en"));
    const QJsonObject korean = shippedTable(QStringLiteral("ko"));
    ASSERT_FALSE(english.isEmpty());
    EXPECT_EQ(english.keys(), korean.keys());

    // The pattern matches printf-style placeholders, including an optional positional "n$", flags,
    // width, precision, a length and a conversion letter or "@".
    const QRegularExpression placeholder(QStringLiteral("%(\\d+\\$)?[-+ 0#]*\\d*(\\.\\d+)?(hh|h|ll|l|q|z)?[diuxXofFeEgGs@c]"));
    const auto placeholders = [&](const QString& text) {
        QStringList found;
        for (auto match = placeholder.globalMatch(text); match.hasNext();)
            found.append(match.next().captured(0));
        // Sorting lets a translation reorder positional placeholders: "%1$@ of %2$d" and "%2$d,
        // %1$@" both give ["%1$@", "%2$d"].
        std::sort(found.begin(), found.end());
        return found;
    };
    for (const QString& key : english.keys()) {
        ASSERT_TRUE(english.value(key).isString()) << qPrintable(key);
        ASSERT_TRUE(korean.value(key).isString()) << qPrintable(key);
        // An empty Korean text is refused, even though lookup would accept it as a text.
        EXPECT_FALSE(korean.value(key).toString().isEmpty()) << qPrintable(key);
        EXPECT_EQ(placeholders(english.value(key).toString()), placeholders(korean.value(key).toString()))
            << qPrintable(key);
    }
}

TEST(ShippedStringTables, HoldEveryHUDText)
{
    ShellTestSupport::LanguageScope language;
    const QStringList keys{
        "hud.connecting", "hud.preparing", "hud.speak", "hud.processing", "hud.processing.elapsed",
        "hud.processing.progress", "hud.updated", "hud.done", "hud.copied", "hud.pending", "hud.tidying",
        "hud.tidied", "hud.tidyUnchanged", "hud.tidyRestored", "hud.diagnosticsNotice", "hud.button.whatsNew",
        "hud.button.paste", "hud.button.discard", "hud.button.undo", "hud.button.settings", "hud.button.gotIt",
        "hud.button.reconnect", "hud.button.openSettings", "hud.button.retryTranscription", "hud.button.setupModel",
        "hud.mode.bilingual", "hud.mode.english", "menu.pasteLast",
    };
    for (const char* code : {"en", "ko"}) {
        language.defaults().setString(Localization::settingKey(), QString::fromLatin1(code));
        // A lookup returns the key itself when no table holds it, so an answer differing from the
        // key proves that the text exists in that language.
        for (const QString& key : keys)
            EXPECT_NE(localized(key), key) << code << " " << qPrintable(key);
    }
    language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
    // These checks confirm that the shipped texts also take their arguments: a number for progress
    // and elapsed time, and a string for the version.
    EXPECT_EQ(localized(QStringLiteral("hud.processing.progress"), 50), QStringLiteral("Writing… 50%"));
    EXPECT_EQ(localized(QStringLiteral("hud.updated"), QStringLiteral("2.1")), QStringLiteral("Updated to 2.1"));
    language.defaults().setString(Localization::settingKey(), QStringLiteral("ko"));
    EXPECT_EQ(localized(QStringLiteral("hud.processing.elapsed"), 3), QStringLiteral("글로 옮기는 중… 3초"));
}
