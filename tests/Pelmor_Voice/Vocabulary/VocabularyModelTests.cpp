// The vocabulary model against the loopback backend: the word list, the change requests and
// the reloads that follow them, the refresh from connected accounts, the search, and the
// import of candidates from a history scan.
#include "Pelmor_Voice/APIClientHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/VocabularyModel.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A backend vocabulary entry with fixed type, count and source, and with the enabled flag and
// variants set by the caller.
QJsonObject entryJson(const QString& term, bool enabled = true, QStringList variants = {})
{
    return QJsonObject{{"term", term},       {"type", "name"},  {"count", 3},    {"sources", QJsonArray{"gmail"}},
                       {"enabled", enabled}, {"manual", false}, {"hint", false}, {"variants", QJsonArray::fromStringList(variants)}};
}

// Wraps entries in the list layout, with stats.total equal to the number of entries.
QJsonObject listJson(const QList<QJsonObject>& entries)
{
    QJsonArray terms;
    for (const QJsonObject& entry : entries)
        terms.append(entry);
    return QJsonObject{{"terms", terms},
                       {"stats", QJsonObject{{"total", terms.size()}, {"hints", 0}, {"replacements", 0}}}};
}

VocabEntry entry(const QString& term, bool enabled = true, QStringList variants = {})
{
    return VocabEntry::fromJson(entryJson(term, enabled, std::move(variants)));
}

// A scan candidate whose only form is its own term and whose last field is empty; count defaults
// to 2.
LocalHistoryImporter::Candidate candidate(const QString& term, double score, qint64 count = 2)
{
    return {term, count, score, {term}, std::nullopt};
}

class VocabularyModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        t.startSignedIn();
        model = std::make_unique<VocabularyModel>(t.client());
    }

    // The requests recorded for a path, filtered by HTTP method.
    QList<RecordedRequest> requests(const QString& method, const QString& path = QStringLiteral("api/vocab")) const
    {
        QList<RecordedRequest> matching;
        for (const RecordedRequest& request : t.backend.requests(path)) {
            if (request.method == method)
                matching.append(request);
        }
        return matching;
    }
    qsizetype loads() const { return requests("GET").size(); }
    // The reply lands after the request is recorded, so the wait also gives the reply time to be
    // processed.
    bool waitForLoads(qsizetype count)
    {
        // The reply lands after the request is recorded; give it the event loop too.
        return t.h.spinUntil([&] { return loads() >= count; }) && settle();
    }
    // Always spins the event loop for 50 ms and always returns true, so it can sit at the end of a
    // condition joined with &&.
    bool settle()
    {
        t.h.spinUntil([] { return false; }, 50);
        return true;
    }
    // Runs one load coroutine to completion, however the backend answers.
    void loadNow()
    {
        bool done = false;
        [](VocabularyModel& model, bool& done) -> QCoro::Task<void> {
            co_await model.load();
            done = true;
        }(*model, done);
        ASSERT_TRUE(t.h.spinUntil([&] { return done; }));
    }

    ShellTestSupport::LanguageScope language;
    APIClientHarness t;
    std::unique_ptr<VocabularyModel> model;
};

} // namespace

// Surrounding spaces and tabs are trimmed, but a leading newline is sent as typed. Only blank text
// sends nothing and stays in the field. A word already present is still sent. Each change is a
// PATCH with all four arrays, and a reload follows it.
TEST_F(VocabularyModelTest, AddingSendsTheTrimmedWordAndEmptiesTheFieldButNeverSendsBlankText)
{
    struct Case {
        QString typed;
        std::optional<QString> sent;
        QString fieldAfter;
    };
    const QList<Case> cases = {
        {QStringLiteral("  word\t"), QStringLiteral("word"), QString()},
        {QStringLiteral("  \t "), std::nullopt, QStringLiteral("  \t ")},
        {QStringLiteral("\nword"), QStringLiteral("\nword"), QString()},
        {QStringLiteral("Pelmor"), QStringLiteral("Pelmor"), QString()}, // already in the list: sent all the same
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.typed.toStdString());
        const qsizetype changesBefore = requests("PATCH").size();
        const qsizetype loadsBefore = loads();
        model->setNewWord(row.typed);
        model->add();
        EXPECT_EQ(model->newWord(), row.fieldAfter);
        if (!row.sent) {
            settle();
            EXPECT_EQ(requests("PATCH").size(), changesBefore);
            continue;
        }
        ASSERT_TRUE(waitForLoads(loadsBefore + 1)) << "a reload follows the change";
        const QList<RecordedRequest> changes = requests("PATCH");
        ASSERT_EQ(changes.size(), changesBefore + 1);
        EXPECT_EQ(changes.last().json().object(),
                  (QJsonObject{{"add", QJsonArray{*row.sent}}, {"remove", QJsonArray{}}, {"enable", QJsonArray{}},
                               {"disable", QJsonArray{}}}));
    }
}

// Toggling an enabled entry sends it under disable, and toggling a disabled one sends it under
// enable. Removing sends it under remove whatever its state. The other three arrays stay empty,
// and the body goes as JSON.
TEST_F(VocabularyModelTest, ToggleAndRemoveSendTheEntryUnderTheirOwnKeyOnly)
{
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(VocabularyModel&)> act;
        QString key;
    };
    const QList<Case> cases = {
        {"enabled entry", [](VocabularyModel& m) { return m.toggle(entry("Roduv", true)); }, "disable"},
        {"disabled entry", [](VocabularyModel& m) { return m.toggle(entry("Roduv", false)); }, "enable"},
        {"remove", [](VocabularyModel& m) { return m.remove(entry("Roduv", false)); }, "remove"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const qsizetype loadsBefore = loads();
        row.act(*model);
        ASSERT_TRUE(waitForLoads(loadsBefore + 1));
        QJsonObject expected{{"add", QJsonArray{}}, {"remove", QJsonArray{}}, {"enable", QJsonArray{}},
                             {"disable", QJsonArray{}}};
        expected.insert(row.key, QJsonArray{"Roduv"});
        EXPECT_EQ(requests("PATCH").last().json().object(), expected);
        EXPECT_EQ(requests("PATCH").last().header("Content-Type"), "application/json");
    }
}

// A 500 on the change sets no error, yet the reload still runs and the list shows what the backend
// returned.
TEST_F(VocabularyModelTest, AFailedChangeIsSilentAndTheReloadShowsTheBackendsList)
{
    t.backend.answer("PATCH", "api/vocab", {AppBackendRoutes::failure(500, "server_error")});
    t.backend.answer("GET", "api/vocab", {ScriptedResponse::json(200, listJson({entryJson("Kept")}))});
    model->toggle(entry("Kept"));
    ASSERT_TRUE(waitForLoads(1));
    ASSERT_TRUE(t.h.spinUntil([&] { return model->list().has_value(); }));
    EXPECT_EQ(model->list()->terms.value(0).term, "Kept");
    EXPECT_FALSE(model->error().has_value());
}

// The three scripted GET answers are used in order. The failed load keeps "First" and sets the
// error, and the next success replaces the list and clears the error. That makes errorChanged fire
// twice, once when the error is set and once when it is cleared.
TEST_F(VocabularyModelTest, AFailedLoadKeepsTheListAndALaterSuccessReplacesItAndClearsTheError)
{
    t.backend.answer("GET", "api/vocab",
                     {ScriptedResponse::json(200, listJson({entryJson("First")})),
                      AppBackendRoutes::failure(503, "unavailable"),
                      ScriptedResponse::json(200, listJson({entryJson("Second")}))});
    loadNow();
    ASSERT_TRUE(model->list());
    int errorSignals = 0;
    QObject::connect(model.get(), &VocabularyModel::errorChanged, [&] { ++errorSignals; });

    loadNow();
    EXPECT_EQ(model->list()->terms.value(0).term, "First");
    ASSERT_TRUE(model->error());
    EXPECT_EQ(*model->error(), "http(503, \"unavailable\")") << "the error's own rendering";

    loadNow();
    EXPECT_EQ(model->list()->terms.value(0).term, "Second");
    EXPECT_FALSE(model->error()) << "the backend answers again";
    EXPECT_EQ(errorSignals, 2);
}

// busy carries the localized refreshing text and is cleared whether or not the refresh works. A
// failed refresh sets the error and causes no reload. A successful one clears the error and
// reloads. busyChanged fires once on and once off per refresh, which makes four in all.
TEST_F(VocabularyModelTest, ARefreshAlwaysEndsBusyAndReloadsOnlyWhenItWorked)
{
    language.defaults().setString(Localization::settingKey(), "en");
    t.backend.answer("POST", "api/voice/refresh", {AppBackendRoutes::failure(502, "upstream")});
    QList<std::optional<QString>> busy;
    QObject::connect(model.get(), &VocabularyModel::busyChanged, [&] { busy.append(model->busy()); });
    model->refresh();
    ASSERT_TRUE(model->busy());
    EXPECT_EQ(*model->busy(), localized("vocab.refreshing"));
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->busy(); }));
    ASSERT_TRUE(model->error());
    EXPECT_EQ(*model->error(), "http(502, \"upstream\")");
    settle();
    EXPECT_EQ(loads(), 0) << "no reload after a failed refresh";

    t.backend.answer("POST", "api/voice/refresh", {ScriptedResponse::json(200, AppBackendRoutes::voiceRefresh())});
    model->refresh();
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->busy(); }));
    ASSERT_TRUE(waitForLoads(1));
    EXPECT_FALSE(model->error());
    EXPECT_EQ(busy.size(), 4);
}

// The query is trimmed and matched as a case-insensitive substring of the term only. A blank or
// empty query shows every term in list order, and text found only in a variant matches nothing.
TEST_F(VocabularyModelTest, TheSearchMatchesTheTermOnlyIgnoringCaseAndSurroundingSpaces)
{
    EXPECT_TRUE(model->filteredTerms().isEmpty()) << "no list yet";
    VocabList list;
    list.terms = {entry("xaby"), entry("Pelmor", true, {"pellmore"}), entry("ROD")};
    model->setList(list);
    struct Case {
        QString query;
        QStringList terms;
    };
    const QList<Case> cases = {
        {QStringLiteral("  "), {"xaby", "Pelmor", "ROD"}},
        {QString(), {"xaby", "Pelmor", "ROD"}},
        {QStringLiteral("AB"), {"xaby"}},
        {QStringLiteral(" rod\t"), {"ROD"}},
        {QStringLiteral("pellm"), {}}, // a variant only
    };
    for (const Case& row : cases) {
        model->setQuery(row.query);
        QStringList terms;
        for (const VocabEntry& shown : model->filteredTerms())
            terms.append(shown.term);
        EXPECT_EQ(terms, row.terms) << row.query.toStdString();
    }
}

// Latin i scores 1000 − i, and Hangul j scores 999.5 − 2j. The best 300 are therefore Latin0 to
// Latin199 (down to 801) and 한글0 to 한글99 (down to 801.5). So 한글0 is ticked and Latin699 (301) is
// not. Unticking two leaves 298.
TEST_F(VocabularyModelTest, AScanTicksOnlyTheListedCandidatesAndTheUploadSendsTheTickedOnesWithTheirCounts)
{
    LocalHistoryImporter::Result scan;
    scan.messages = 4000;
    for (int i = 0; i < 700; ++i) {
        const QString term = QStringLiteral("Latin%1").arg(i);
        scan.latin.append(candidate(term, 1000 - i));
        scan.latinCounts.insert(term.toLower(), 5);
    }
    for (int i = 0; i < 300; ++i) {
        const QString term = QStringLiteral("한글%1").arg(i);
        // The half point keeps every Hangul score off the integer Latin scores, so no two scores
        // tie.
        scan.hangul.append(candidate(term, 1000 - 2 * i - 0.5));
        scan.hangulCounts.insert(term, 7);
    }
    scan.latinCounts.insert("the", 9000);
    // The scan runs off the main thread; it waits until the test lets it finish.
    QSemaphore release;
    Qt::HANDLE scanThread = nullptr;
    // The scanner blocks on the semaphore, so the test can change the stage while the scan is
    // still running.
    model->setScanner([&] {
        scanThread = QThread::currentThreadId();
        release.acquire();
        return scan;
    });

    model->setImportStage(VocabularyModel::ImportStage::consent());
    model->startScan();
    EXPECT_EQ(model->importStage(), VocabularyModel::ImportStage::scanning());
    // Dismissing the sheet while it scans; the scan still ends in the preview.
    model->setImportStage(VocabularyModel::ImportStage::idle());
    release.release();
    ASSERT_TRUE(t.h.spinUntil(
        [&] { return model->importStage() == VocabularyModel::ImportStage::preview(); }));
    EXPECT_NE(scanThread, QThread::currentThreadId());

    const QList<LocalHistoryImporter::Candidate> listed = VocabularyModel::listedCandidates(*model->scan());
    ASSERT_EQ(listed.size(), 300);
    QSet<QString> listedTerms;
    for (const auto& shown : listed)
        listedTerms.insert(shown.term);
    EXPECT_EQ(model->keep(), listedTerms) << "only what the sheet lists starts ticked";
    EXPECT_TRUE(model->keep().contains(QStringLiteral("한글0")));
    EXPECT_FALSE(model->keep().contains("Latin699"));

    model->setKept("Latin0", false);
    model->setKept(QStringLiteral("한글1"), false);
    t.backend.answer("POST", "api/vocab/import",
                     {AppBackendRoutes::failure(500, "busy"),
                      ScriptedResponse::json(200, AppBackendRoutes::importStats(4000, 298, 41))});
    // The first import answer fails: the stage goes back to preview with the ticks intact and an
    // error set. The second succeeds, reaches done with 41 taken from the import stats, clears the
    // error and reloads the list.
    model->startUpload();
    EXPECT_EQ(model->importStage(), VocabularyModel::ImportStage::uploading());
    ASSERT_TRUE(t.h.spinUntil(
        [&] { return model->importStage() == VocabularyModel::ImportStage::preview(); }));
    EXPECT_EQ(model->keep().size(), 298) << "the ticks survive a failed upload";
    ASSERT_TRUE(model->error());

    model->startUpload();
    ASSERT_TRUE(t.h.spinUntil(
        [&] { return model->importStage() == VocabularyModel::ImportStage::done(41); }));
    EXPECT_FALSE(model->error());
    ASSERT_TRUE(waitForLoads(1)) << "the list reloads after an import";

    const QJsonObject body = requests("POST", "api/vocab/import").last().json().object();
    const QJsonObject candidates = body.value("candidates").toObject();
    QSet<QString> sent;
    for (const QString& script : {QStringLiteral("latin"), QStringLiteral("hangul")}) {
        for (const QJsonValue& value : candidates.value(script).toArray())
            sent.insert(value.toObject().value("term").toString());
    }
    EXPECT_EQ(sent, model->keep());
    // Counts are sent only for the ticked terms, with Latin keys in lower case. So "the" and the
    // unticked latin0 are left out, and latin1 is sent.
    const QJsonObject latinCounts = body.value("latin_counts").toObject();
    const QJsonObject hangulCounts = body.value("hangul_counts").toObject();
    EXPECT_EQ(latinCounts.size() + hangulCounts.size(), 298);
    EXPECT_FALSE(latinCounts.contains("the"));
    EXPECT_FALSE(latinCounts.contains("latin0")) << "unticked";
    EXPECT_TRUE(latinCounts.contains("latin1"));
    EXPECT_EQ(body.value("messages").toInteger(), 4000);
}

// Without a scan result, startUpload leaves the stage idle and sends no import request.
TEST_F(VocabularyModelTest, UploadWithoutAScanDoesNothing)
{
    model->startUpload();
    EXPECT_EQ(model->importStage(), VocabularyModel::ImportStage::idle());
    settle();
    EXPECT_TRUE(requests("POST", "api/vocab/import").isEmpty());
}

// Candidates are ordered by score from highest to lowest. When scores are equal, Latin comes
// before Hangul (a before 가, both 5). Equal Latin scores keep their scan order (b before c, both
// 2).
TEST_F(VocabularyModelTest, TheListedCandidatesAreTheBestThreeHundredWithLatinFirstOnEqualScores)
{
    LocalHistoryImporter::Result scan;
    scan.latin = {candidate("b", 2), candidate("a", 5), candidate("c", 2)};
    scan.hangul = {candidate(QStringLiteral("가"), 5), candidate(QStringLiteral("나"), 9)};
    QStringList order;
    for (const auto& shown : VocabularyModel::listedCandidates(scan))
        order.append(shown.term);
    EXPECT_EQ(order, (QStringList{QStringLiteral("나"), "a", QStringLiteral("가"), "b", "c"}));
}
