/*
 * Tests a dictionary of text replacement rules, each a `from` and a `to`, kept as a JSON array in
 * one private file. A fixture gives each test a fresh temporary folder and a dictionary whose file
 * lies two folders down, so saving must create both. The tests cover several areas: loading that
 * filters, orders and deduplicates rules and rejects malformed or oversized files; saving that
 * trims, drops blanks, sets permissions and sets a bad file aside first; adding and removing
 * rules; applying rules and the built-in cleanup; and choosing prompt terms. Background variants
 * are driven to completion on the event loop by `awaited`, and logged events are checked through
 * `TestLogSink`.
 */
#include "DictationEngine/LocalPersonalDictionary.h"

#include "Platform/AppPaths.h"
#include "Platform/BuildSettings.h"
#include "Platform/PrivateFiles.h"
#include "Platform/fake/TestLogSink.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Rules = QList<LocalReplacementRule>;

// Builds a rule with `from` first and `to` second, the same order as the JSON keys in the files
// below.
LocalReplacementRule rule(const QString& from, const QString& to) { return LocalReplacementRule { from, to }; }

// Each test gets its own temporary folder, deleted with the fixture, so files written by one test
// never reach another.
class LocalPersonalDictionaryTest : public ::testing::Test {
protected:
    // Stops the test before any step runs against a folder that could not be created.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // A path two folders down, so saving has to create them.
    QString rulesPath() const { return folder.path() + QStringLiteral("/support/PelmorVoice/local-replacements.json"); }

    // Plants raw bytes directly, bypassing the dictionary, so tests can present malformed, damaged
    // or duplicate content that save would never produce. It creates the parent folders itself
    // because nothing has saved yet.
    void writeFile(const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(rulesPath()).absolutePath());
        QFile file(rulesPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Returns an empty array when the file is missing or cannot be opened, so a missing file
    // compares equal to no bytes instead of failing here.
    QByteArray fileBytes(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Keeps the permission bits plus the setuid, setgid and sticky bits, so 0600 and 0700
    // comparisons ignore the file-type bits. The stat result is unchecked, so a missing path gives
    // 0 from the zero-initialised struct.
    static mode_t modeOf(const QString& path)
    {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 07777;
    }

    // Runs a background operation to its end on the event loop.
    template<typename T>
    T awaited(QCoro::Task<T> task)
    {
        // Stays empty until the wrapped task yields a value; after a timeout the caller can tell
        // only from the failed expectation below.
        std::optional<T> result;
        std::exception_ptr error;
        bool done = false;
        // The lambda takes the task by value so its coroutine frame owns it, and records the value
        // or the exception into the caller's locals by reference. It starts at once but finishes
        // only as the event loop advances.
        [](QCoro::Task<T> running, std::optional<T>& into, std::exception_ptr& failure, bool& finished) -> QCoro::Task<void> {
            try {
                into.emplace(co_await running);
            } catch (...) {
                failure = std::current_exception();
            }
            finished = true;
        }(std::move(task), result, error, done);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return done; }, 10000));
        // A failure inside the task is rethrown here, so a test awaiting a background operation
        // sees the same exception a direct call would throw.
        if (error)
            std::rethrow_exception(error);
        // With no value, as after a timeout, a default-constructed T is returned.
        return result.value_or(T());
    }

    QTemporaryDir folder;
    // Declared after `folder`, so the folder is constructed first and `rulesPath()` already names
    // a real temporary path when the dictionary is initialised.
    LocalPersonalDictionary dictionary { rulesPath() };
};

TEST_F(LocalPersonalDictionaryTest, WithoutAFileThereAreNoRulesButApplyStillCleans)
{
    EXPECT_TRUE(dictionary.loadRules().isEmpty());
    EXPECT_TRUE(dictionary.promptTerms(16).isEmpty());
    // The built-in cleanup runs even with no rules: outer spaces are trimmed, the leading filler
    // word and its comma are dropped, the first letter is capitalised, and the Korean words are
    // rewritten as shown.
    EXPECT_EQ(dictionary.apply(QStringLiteral("  Um, 애즈 리포트 세시에 보내  ")), QStringLiteral("Ads report 세 시에 보내"));
    // Checking the parent folder, not just the file, shows that none of the three calls above
    // created either folder.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(rulesPath()).absolutePath())) << "reading must not create folders";
}

TEST_F(LocalPersonalDictionaryTest, LoadKeepsNonEmptyRulesLongestFromFirst)
{
    // Lengths in UTF-16 units: the emoji counts 2, like "bb" and "cc", and keeps file order.
    writeFile(R"([{"from":"a","to":"1"},{"from":"bb","to":"2"},{"from":"","to":"x"},{"from":"cc","to":""},
                 {"from":"😀","to":"3"},{"from":" dd ","to":"4","note":"extra"},{"from":"ee","to":"5"}])");
    // Trace: the empty `from` and the empty `to` of "cc" drop two rules. " dd " is kept untrimmed
    // at length 4, and its extra "note" key is ignored. The order is then by length 4, 2, 2, 2, 1,
    // with "bb", the emoji and "ee" tied at 2 and left in file order.
    EXPECT_EQ(dictionary.loadRules(), (Rules { rule(QStringLiteral(" dd "), QStringLiteral("4")),
                                               rule(QStringLiteral("bb"), QStringLiteral("2")),
                                               rule(QStringLiteral("😀"), QStringLiteral("3")),
                                               rule(QStringLiteral("ee"), QStringLiteral("5")),
                                               rule(QStringLiteral("a"), QStringLiteral("1")) }));
}

TEST_F(LocalPersonalDictionaryTest, OneMalformedElementMakesTheFileUnreadable)
{
    // Each case breaks the file differently: a missing, null or numeric `to`, an element that is
    // not an object, an object instead of an array, and truncated JSON. In every case the valid
    // first rule is lost as well.
    const QByteArray cases[] = {
        R"([{"from":"a","to":"b"},{"from":"c"}])",
        R"([{"from":"a","to":"b"},{"from":"c","to":null}])",
        R"([{"from":"a","to":"b"},{"from":"c","to":3}])",
        R"([{"from":"a","to":"b"},"c"])",
        R"({"from":"a","to":"b"})",
        R"([{"from":"a","to":"b"})",
    };
    // The same dictionary reads each case in turn, so an empty result also shows that nothing is
    // carried over from the previous read.
    for (const QByteArray& bytes : cases) {
        writeFile(bytes);
        EXPECT_TRUE(dictionary.loadRules().isEmpty()) << bytes.data();
        // Loading never moves or rewrites a bad file; setting it aside happens only on the next
        // save, as later tests check.
        EXPECT_EQ(fileBytes(rulesPath()), bytes) << "loading leaves the file alone";
    }
}

TEST_F(LocalPersonalDictionaryTest, SaveWritesAPrivateSortedPrettyFile)
{
    // Trace: both sides are trimmed, so "  gpt " becomes "gpt" and " GPT\n" becomes "GPT". "x" is
    // dropped because its `to` trims to nothing. "GPT" is dropped as a repeat of "gpt" differing
    // only in case, the earlier rule winning. The two left are written longest `from` first.
    dictionary.save({ rule(QStringLiteral("  gpt "), QStringLiteral(" GPT\n")), rule(QStringLiteral("x"), QStringLiteral(" ")),
                      rule(QStringLiteral("GPT"), QStringLiteral("other")), rule(QStringLiteral("한국"), QStringLiteral("Korea")) });

    const QByteArray bytes = fileBytes(rulesPath());
    EXPECT_EQ(QJsonDocument::fromJson(bytes).array(),
              (QJsonArray { QJsonObject { { "from", "gpt" }, { "to", "GPT" } },
                            QJsonObject { { "from", "한국" }, { "to", "Korea" } } }));
    // Four spaces after a newline show the JSON is indented rather than compact.
    EXPECT_TRUE(bytes.contains("\n    ")) << "pretty-printed";
    EXPECT_LT(bytes.indexOf("\"from\""), bytes.indexOf("\"to\"")) << "keys sorted";
    // The file is readable only by its owner, and both folders that save had to create get 0700.
    EXPECT_EQ(modeOf(rulesPath()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(rulesPath()).absolutePath()), 0700u);
    EXPECT_EQ(modeOf(folder.path() + QStringLiteral("/support")), 0700u);
    // Nothing but the file itself is left in the folder (no temporary files).
    EXPECT_EQ(QDir(QFileInfo(rulesPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList { QStringLiteral("local-replacements.json") });
}

TEST_F(LocalPersonalDictionaryTest, AddReplacesAnyCaseAndPutsTheRuleFirst)
{
    dictionary.addRule(QStringLiteral("gpt"), QStringLiteral("GPT"));
    dictionary.addRule(QStringLiteral("ai"), QStringLiteral("AI"));
    // " GPT " is trimmed and matches the stored "gpt" regardless of case, so the rule is replaced
    // rather than added and the list keeps two entries.
    const Rules rules = dictionary.addRule(QStringLiteral(" GPT "), QStringLiteral("GPT-4"));

    EXPECT_EQ(rules, (Rules { rule(QStringLiteral("GPT"), QStringLiteral("GPT-4")), rule(QStringLiteral("ai"), QStringLiteral("AI")) }));
    // The replacing rule keeps the caller's casing "GPT" and sits first in the file, not in the
    // old rule's place.
    EXPECT_EQ(QJsonDocument::fromJson(fileBytes(rulesPath())).array().first().toObject().value("from"), QStringLiteral("GPT"));
    // Another dictionary on the same file sees the change at once.
    EXPECT_EQ(LocalPersonalDictionary(rulesPath()).loadRules(), rules);
}

TEST_F(LocalPersonalDictionaryTest, AddWithABlankSideWritesNothing)
{
    // A `to` that trims to nothing is refused before any write: the result is empty and the file
    // is not even created.
    EXPECT_TRUE(dictionary.addRule(QStringLiteral("gpt"), QStringLiteral("  ")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(rulesPath()));

    dictionary.addRule(QStringLiteral("gpt"), QStringLiteral("GPT"));
    const QByteArray before = fileBytes(rulesPath());
    // With an empty `from` the call returns the rules already stored, and the byte comparison
    // shows the file was not rewritten.
    EXPECT_EQ(dictionary.addRule(QString(), QStringLiteral("x")), (Rules { rule(QStringLiteral("gpt"), QStringLiteral("GPT")) }));
    EXPECT_EQ(fileBytes(rulesPath()), before);
}

TEST_F(LocalPersonalDictionaryTest, RemoveMatchesAnyCaseAndAlwaysSaves)
{
    dictionary.save({ rule(QStringLiteral("GPT"), QStringLiteral("GPT-4")), rule(QStringLiteral("한국어"), QStringLiteral("Korean")) });
    // "gpt" removes the stored "GPT", matching regardless of case, and the call returns what
    // remains.
    EXPECT_EQ(dictionary.removeRule(QStringLiteral("gpt")), (Rules { rule(QStringLiteral("한국어"), QStringLiteral("Korean")) }));
    // The given text is not trimmed.
    EXPECT_EQ(dictionary.removeRule(QStringLiteral(" 한국어")).size(), 1);

    // With the file gone there is nothing to remove, yet the call still writes a file holding an
    // empty array.
    QFile::remove(rulesPath());
    EXPECT_TRUE(dictionary.removeRule(QStringLiteral("nothing")).isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(fileBytes(rulesPath())).array(), QJsonArray()) << "saved even when nothing went";
}

TEST_F(LocalPersonalDictionaryTest, ApplyUsesLongerRulesFirstAndCaseSensitively)
{
    // Saving puts "open ai" (7 units) ahead of "ai" (2), so the longer phrase is replaced before
    // "ai" can split it.
    dictionary.save({ rule(QStringLiteral("ai"), QStringLiteral("AI")), rule(QStringLiteral("open ai"), QStringLiteral("OpenAI")),
                      rule(QStringLiteral("한국"), QStringLiteral("Korea")), rule(QStringLiteral("café"), QStringLiteral("Cafe")) });
    // "Open ai" misses the case-sensitive "open ai" and only "ai" changes. "said" becomes "sAId"
    // because matches are not limited to whole words. The fourth case combines cleanup with a
    // rule. The last two match decomposed Hangul, and an e followed by a combining acute accent,
    // against the composed spellings.
    const struct {
        QString transcript;
        QString expected;
    } cases[] = {
        { QStringLiteral("open ai and ai"), QStringLiteral("OpenAI and AI") },
        { QStringLiteral("Open ai"), QStringLiteral("Open AI") },
        { QStringLiteral("said"), QStringLiteral("sAId") },
        { QStringLiteral("  um, 애즈 리포트 ai  "), QStringLiteral("Ads report AI") },
        // Canonically equivalent spellings match: decomposed Hangul and accents.
        { QStringLiteral("한국").normalized(QString::NormalizationForm_D) + QStringLiteral(" 😀"), QStringLiteral("Korea 😀") },
        { QStringLiteral("cafe\u0301 time"), QStringLiteral("Cafe time") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(dictionary.apply(c.transcript), c.expected) << c.transcript.toStdString();
}

TEST_F(LocalPersonalDictionaryTest, RulesThatFeedEachOtherStayWithinTheBound)
{
    // Each rule multiplies the previous one's output by 30: "aaa" would become 81,000 characters.
    writeFile(QJsonDocument(QJsonArray { QJsonObject { { "from", "a" }, { "to", QString(30, u'b') } },
                                         QJsonObject { { "from", "b" }, { "to", QString(30, u'c') } },
                                         QJsonObject { { "from", "c" }, { "to", QString(30, u'd') } } })
                  .toJson());
    // Installed before apply, so the cut event is captured.
    auto sink = TestLogSink::install();
    // Trace: "aaa" becomes 90 b's, then 2,700 c's. The third rule would give 81,000 d's, over
    // maxAppliedLength(3), so that step is skipped and the 2,700 c's are returned.
    const QString applied = dictionary.apply(QStringLiteral("aaa"));
    EXPECT_LE(applied.size(), LocalPersonalDictionary::maxAppliedLength(3));
    EXPECT_EQ(applied, QString(2700, u'c')) << "the rules before the cut still apply";
    // The cut is logged as local_replacements_cut in the engine category.
    EXPECT_TRUE(sink->contains(QStringLiteral("local_replacements_cut"), QStringLiteral("engine")));

    // Within the bound nothing is cut.
    sink->clear();
    // "x" matches no rule, so the output stays one character and no cut is logged.
    EXPECT_EQ(dictionary.apply(QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_FALSE(sink->contains(QStringLiteral("local_replacements_cut"), QStringLiteral("engine")));
}

TEST_F(LocalPersonalDictionaryTest, OnlyTheFirstRuleOfEachFromIsLoaded)
{
    // "A" and the second "a" both repeat the first `from` regardless of case, so only a→aa and b→B
    // survive.
    writeFile(R"([{"from":"a","to":"aa"},{"from":"A","to":"x"},{"from":"a","to":"aaa"},{"from":"b","to":"B"}])");
    EXPECT_EQ(dictionary.loadRules(), (Rules { rule(QStringLiteral("a"), QStringLiteral("aa")),
                                               rule(QStringLiteral("b"), QStringLiteral("B")) }));
    // Each rule replaces its matches once: the "aa" it produced is not matched again by the same
    // rule.
    EXPECT_EQ(dictionary.apply(QStringLiteral("a b")), QStringLiteral("aa B"));
}

TEST_F(LocalPersonalDictionaryTest, AnOversizedFileIsNotReadAndIsKeptAsideBeforeTheNextSave)
{
    writeFile("[]");
    // truncate grows the two-byte file to 1 GiB; the added space reads as zeros and is sparse, so
    // it takes little real disk.
    ASSERT_EQ(::truncate(QFile::encodeName(rulesPath()).constData(), off_t(1) << 30), 0); // sparse: 1 GiB of zeros
    auto sink = TestLogSink::install();
    // The size alone makes the file unreadable: no rules come back, and
    // local_replacements_unreadable is logged.
    EXPECT_TRUE(dictionary.loadRules().isEmpty());
    EXPECT_TRUE(sink->contains(QStringLiteral("local_replacements_unreadable"), QStringLiteral("engine")));
    // The first save afterwards moves the whole file to the corrupt path, as its full 1 GiB size
    // there shows, and then writes the new rule.
    dictionary.addRule(QStringLiteral("ai"), QStringLiteral("AI"));
    EXPECT_EQ(QFileInfo(PrivateFiles::corruptPath(rulesPath())).size(), qint64(1) << 30);
    EXPECT_EQ(dictionary.loadRules(), (Rules { rule(QStringLiteral("ai"), QStringLiteral("AI")) }));
}

TEST_F(LocalPersonalDictionaryTest, PromptTermsAreBoundedAndDistinct)
{
    const QString family = QStringLiteral("👨‍👩‍👧"); // one character of five scalars
    QString forty;
    for (int i = 0; i < 40; ++i)
        forty += family;
    // Save orders these by `from` length, 12, 12, 8, 6, 6, 6, 5, keeping ties in the given order,
    // and terms follow that order.
    dictionary.save({ rule(QStringLiteral("gpt four"), QStringLiteral(" GPT ")),
                      rule(QStringLiteral("g p t"), QStringLiteral("gpt")),
                      rule(QStringLiteral("family emoji"), forty),
                      rule(QStringLiteral("too long one"), forty + family),
                      rule(QStringLiteral("single"), QStringLiteral("X")),
                      rule(QStringLiteral("thumbs"), QStringLiteral("👍👍")),
                      rule(QStringLiteral("hangul"), QStringLiteral("펠모르")) });
    // Trace: the terms are the trimmed `to` sides in rule order. Three are left out: the run of 41
    // family emoji, the one-character "X", and "gpt", a repeat of "GPT" differing only in case.
    // That leaves 40 families, "GPT", two thumbs and the Hangul word.
    EXPECT_EQ(dictionary.promptTerms(16), (QStringList { forty, QStringLiteral("GPT"), QStringLiteral("👍👍"), QStringLiteral("펠모르") }));
    // The count caps the list and keeps the first terms in order; 0 gives none.
    EXPECT_EQ(dictionary.promptTerms(2), (QStringList { forty, QStringLiteral("GPT") }));
    EXPECT_TRUE(dictionary.promptTerms(0).isEmpty());
}

TEST_F(LocalPersonalDictionaryTest, ADamagedFileIsKeptAsideBeforeTheNextSave)
{
    // The second element lacks `to`, which makes the whole file unreadable.
    const QByteArray damaged = R"([{"from":"gpt","to":"GPT"},{"from":"ai"}])";
    writeFile(damaged);
    auto sink = TestLogSink::install();

    // The unreadable file counts as no rules, so only the new rule is returned. Before it is
    // written, the old bytes are moved unchanged to the corrupt path and
    // local_replacements_kept_aside is logged.
    EXPECT_EQ(dictionary.addRule(QStringLiteral("open ai"), QStringLiteral("OpenAI")),
              (Rules { rule(QStringLiteral("open ai"), QStringLiteral("OpenAI")) }));
    EXPECT_EQ(fileBytes(PrivateFiles::corruptPath(rulesPath())), damaged);
    EXPECT_TRUE(sink->contains(QStringLiteral("local_replacements_kept_aside"), QStringLiteral("engine")));

    // A good file is replaced without being kept aside.
    sink->clear();
    // Removing the earlier copy ensures the existence check below sees only what this save does.
    QFile::remove(PrivateFiles::corruptPath(rulesPath()));
    dictionary.addRule(QStringLiteral("ai"), QStringLiteral("AI"));
    EXPECT_FALSE(QFileInfo::exists(PrivateFiles::corruptPath(rulesPath())));
    EXPECT_FALSE(sink->contains(QStringLiteral("local_replacements_kept_aside"), QStringLiteral("engine")));
}

TEST_F(LocalPersonalDictionaryTest, SaveFailuresAreReported)
{
    // A file stands where the folder should be.
    QFile blocker(folder.path() + QStringLiteral("/support"));
    // A plain file named "support" stops the dictionary from creating its folder, so every write
    // fails.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Each of the three writing calls surfaces the failure as SaveError, while loading, which only
    // reads, returns no rules without throwing.
    EXPECT_THROW(dictionary.save({ rule(QStringLiteral("a"), QStringLiteral("b")) }), LocalPersonalDictionary::SaveError);
    EXPECT_THROW(dictionary.addRule(QStringLiteral("a"), QStringLiteral("b")), LocalPersonalDictionary::SaveError);
    EXPECT_THROW(dictionary.removeRule(QStringLiteral("a")), LocalPersonalDictionary::SaveError);
    EXPECT_TRUE(dictionary.loadRules().isEmpty());
}

TEST_F(LocalPersonalDictionaryTest, BackgroundOperationsRunInOrder)
{
    // Started together, the changes land in the order they were asked for.
    auto first = dictionary.addRuleInBackground(QStringLiteral("gpt"), QStringLiteral("GPT"));
    auto second = dictionary.addRuleInBackground(QStringLiteral("ai"), QStringLiteral("AI"));
    auto third = dictionary.removeRuleInBackground(QStringLiteral("GPT"));
    // All three tasks are started before any is awaited. The final list is right only if they run
    // in that order: add gpt, add ai, then remove GPT, matching regardless of case.
    awaited(std::move(first));
    awaited(std::move(second));
    EXPECT_EQ(awaited(std::move(third)), (Rules { rule(QStringLiteral("ai"), QStringLiteral("AI")) }));

    // The read-only background calls see the same file: one term "AI", and apply still matches
    // inside a word.
    EXPECT_EQ(awaited(dictionary.loadRulesInBackground()), (Rules { rule(QStringLiteral("ai"), QStringLiteral("AI")) }));
    EXPECT_EQ(awaited(dictionary.promptTermsInBackground(16)), QStringList { QStringLiteral("AI") });
    EXPECT_EQ(awaited(dictionary.applyInBackground(QStringLiteral("said"))), QStringLiteral("sAId"));
}

TEST_F(LocalPersonalDictionaryTest, BackgroundSaveFailureReachesTheCaller)
{
    QFile blocker(folder.path() + QStringLiteral("/support"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    bool failed = false;
    bool done = false;
    // Only SaveError is caught, so any other exception type escapes the lambda and the test does
    // not pass.
    [](QCoro::Task<void> saving, bool& failure, bool& finished) -> QCoro::Task<void> {
        try {
            co_await saving;
        } catch (const LocalPersonalDictionary::SaveError&) {
            failure = true;
        }
        finished = true;
    }(dictionary.saveInBackground({ rule(QStringLiteral("a"), QStringLiteral("b")) }), failed, done);
    // ASSERT here, because checking `failed` means nothing if the task never finished.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return done; }, 10000));
    EXPECT_TRUE(failed);
}

TEST(LocalPersonalDictionary, DefaultFileIsInTheApplicationSupportFolder)
{
    // Uses the default constructor outside the fixture; only paths are compared.
    const LocalPersonalDictionary dictionary;
    // The expected folder is the home folder's ".local/share" plus the folder name for the current
    // build identifier.
    const QString expectedFolder = QDir::homePath() + QStringLiteral("/.local/share/")
        + AppPaths::folderName(BuildSettings::current().identifier);
    EXPECT_EQ(dictionary.filePath(), expectedFolder + QStringLiteral("/local-replacements.json"));
    // The static defaultFilePath() names the same file as a default-constructed dictionary.
    EXPECT_EQ(LocalPersonalDictionary::defaultFilePath(), dictionary.filePath());
}

} // namespace
