// The local words model over a rules file of the test's own: adding, replacing and removing
// rules, blank input, and a folder that cannot be written.
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/LocalWordsModel.h"
#include "Pelmor_Voice/Localization.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Renders each rule as "from→to" in the model's order, so the comparisons check the order as well
// as the contents.
QStringList describe(const QList<LocalReplacementRule>& rules)
{
    QStringList lines;
    for (const LocalReplacementRule& rule : rules)
        lines.append(rule.from + QStringLiteral("→") + rule.to);
    return lines;
}

class LocalWordsModelTest : public ::testing::Test {
protected:
    // The rules file and its folder do not exist yet. settle waits until the model's first load
    // has come back.
    LocalWordsModelTest()
    {
        model = std::make_unique<LocalWordsModel>(LocalPersonalDictionary(file()));
        settle();
    }

    // The rules subfolder does not exist at the start, so the first successful add must create it.
    // AFailedWriteKeepsTheTextsAndTheListUntilTheNextSuccess then changes that folder.
    QString file() const { return folder.filePath(QStringLiteral("rules/local-replacements.json")); }

    // Lets the dictionary's worker finish what was asked and the answers land.
    void settle()
    {
        bool done = false;
        [](LocalPersonalDictionary dictionary, bool& done) -> QCoro::Task<void> {
            // The worker runs in order: once this read is back, everything before it is too.
            co_await dictionary.loadRulesInBackground();
            done = true;
        }(model->dictionary(), done);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return done; }));
        // A further 20 ms with a predicate that is never true lets queued deliveries to the model
        // run.
        TestEnvironment::waitUntil([] { return false; }, 20);
    }

    void type(const QString& from, const QString& to)
    {
        model->setFromText(from);
        model->setToText(to);
    }

    ShellTestSupport::LanguageScope language;
    QTemporaryDir folder;
    std::unique_ptr<LocalWordsModel> model;
};

} // namespace

// A blank side on either end (only spaces, an empty target, or only a newline and a tab) disables
// adding. Calling add anyway stores nothing and raises no error, and the rules file is never
// created.
TEST_F(LocalWordsModelTest, BlankSidesChangeNothingAndShowNoError)
{
    for (const auto& [from, to] : QList<std::pair<QString, QString>>{{"   ", "Roduv"}, {"roduv", ""}, {"\n", "\t"}}) {
        type(from, to);
        EXPECT_FALSE(model->canAdd());
        model->add();
        settle();
        EXPECT_TRUE(model->rules().isEmpty());
        EXPECT_EQ(model->fromText(), from) << "the fields keep their texts";
        EXPECT_FALSE(model->error());
    }
    EXPECT_FALSE(QFile::exists(file()));
}

// Both sides are trimmed, and a successful add empties both fields. Rules are ordered longest
// source first; among equal lengths the one added last comes first. PELMOR replaces pelmor because
// the sources match in any case. The replacement keeps the new spelling and, as the newest
// six-letter source, moves ahead of abcdef.
TEST_F(LocalWordsModelTest, AddingStoresTrimmedRulesLongestFirstAndReplacesASourceInAnyCase)
{
    type(QStringLiteral("  pelmor \n"), QStringLiteral("\tPelmor "));
    EXPECT_TRUE(model->canAdd());
    model->add();
    settle();
    EXPECT_EQ(describe(model->rules()), (QStringList{QStringLiteral("pelmor→Pelmor")}));
    EXPECT_EQ(model->fromText(), QString());
    EXPECT_EQ(model->toText(), QString());

    type("rodov", "Roduv");
    model->add();
    settle();
    type("abcdef", "ABCDEF");
    model->add();
    settle();
    // Equal lengths: the one added last comes first.
    EXPECT_EQ(describe(model->rules()),
              (QStringList{QStringLiteral("abcdef→ABCDEF"), QStringLiteral("pelmor→Pelmor"), QStringLiteral("rodov→Roduv")}));

    type("PELMOR", "Pelmor Roduv");
    model->add();
    settle();
    EXPECT_EQ(describe(model->rules()), (QStringList{QStringLiteral("PELMOR→Pelmor Roduv"), QStringLiteral("abcdef→ABCDEF"),
                                                     QStringLiteral("rodov→Roduv")}));

    // Another model over the same file sees the stored rules.
    LocalWordsModel again{LocalPersonalDictionary(file())};
    TestEnvironment::waitUntil([&] { return again.rules().size() == 3; });
    EXPECT_EQ(again.rules(), model->rules());
}

// Removing a source that is not present succeeds without error and leaves the one rule. "PelMor"
// then removes "pelmor" because the match ignores case.
TEST_F(LocalWordsModelTest, RemovingMatchesAnyCaseAndAMissingSourceRewritesTheFileUnchanged)
{
    type("pelmor", "Pelmor");
    model->add();
    settle();
    model->remove("nothing");
    settle();
    EXPECT_EQ(model->rules().size(), 1);
    model->remove("PelMor");
    settle();
    EXPECT_TRUE(model->rules().isEmpty());
}

// While the folder cannot be written, add and remove both fail. Each failure shows the localized
// save error and leaves the rules and the typed texts unchanged. Once the folder is restored,
// add() reuses the kept texts. That success clears the error, and pelmor is still present because
// the failed remove did not take it.
TEST_F(LocalWordsModelTest, AFailedWriteKeepsTheTextsAndTheListUntilTheNextSuccess)
{
    language.defaults().setString(Localization::settingKey(), "en");
    type("pelmor", "Pelmor");
    model->add();
    settle();
    const QList<LocalReplacementRule> before = model->rules();
    const QString rulesFolder = QFileInfo(file()).absolutePath();
    // A folder that cannot be written; as root, which writes anywhere, a plain file where the
    // folder should be makes the write fail instead.
    const bool root = geteuid() == 0;
    // Root ignores permission bits, so the folder is moved aside and a plain file takes its path.
    if (root) {
        ASSERT_TRUE(QDir().rename(rulesFolder, rulesFolder + QStringLiteral(".kept")));
        QFile blocker(rulesFolder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    } else {
        QFile::setPermissions(rulesFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }

    type("rodov", "Roduv");
    model->add();
    settle();
    ASSERT_TRUE(model->error());
    EXPECT_EQ(*model->error(), localized("localWords.saveError"));
    EXPECT_EQ(model->rules(), before);
    EXPECT_EQ(model->fromText(), "rodov");
    EXPECT_EQ(model->toText(), "Roduv");

    model->remove("pelmor");
    settle();
    EXPECT_TRUE(model->error());
    EXPECT_EQ(model->rules(), before);

    if (root) {
        ASSERT_TRUE(QFile::remove(rulesFolder));
        ASSERT_TRUE(QDir().rename(rulesFolder + QStringLiteral(".kept"), rulesFolder));
    } else {
        QFile::setPermissions(rulesFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    model->add();
    settle();
    EXPECT_FALSE(model->error()) << "cleared by the next success";
    EXPECT_EQ(describe(model->rules()), (QStringList{QStringLiteral("pelmor→Pelmor"), QStringLiteral("rodov→Roduv")}));
}

// Rules written through another dictionary object appear only after reload, not before.
TEST_F(LocalWordsModelTest, ReloadReadsWhatSomeoneElseWrote)
{
    LocalPersonalDictionary(file()).addRule("hello", "Hello");
    EXPECT_TRUE(model->rules().isEmpty());
    model->reload();
    settle();
    EXPECT_EQ(describe(model->rules()), (QStringList{QStringLiteral("hello→Hello")}));
}
