// The words view and its import sheet, offscreen: both faces with sample lists, the empty
// states, the guest face, the local words face, the sheet in every stage, in English and
// Korean, light and dark; what an appearance loads; the window's minimum size.
#include "Pelmor_Voice/APIClientHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/ImportSheet.h"
#include "Pelmor_Voice/ListCard.h"
#include "Pelmor_Voice/LocalRuleRow.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MiniSwitch.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/VocabularyTermRow.h"
#include "Pelmor_Voice/VocabularyView.h"
#include "Pelmor_Voice/WordsWindow.h"

#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

VocabEntry sampleEntry(const QString& term, qint64 count, bool enabled, bool manual, bool hint, QStringList variants)
{
    return VocabEntry{term, QStringLiteral("name"), count, {QStringLiteral("gmail")}, enabled, manual, hint, variants};
}

VocabList sampleList()
{
    VocabList list;
    list.terms = {
        sampleEntry("Pelmor", 42, true, false, true, {"pelmor", "pel more", "pelmore", "pellmor"}),
        sampleEntry("Roduv", 0, true, true, false, {}),
        sampleEntry("QCoro", 7, false, false, false, {"q coro"}),
        sampleEntry(QStringLiteral("받아쓰기"), 12, true, false, false, {}),
    };
    list.stats = {4, 1, 3};
    return list;
}

LocalHistoryImporter::Result scanOf(int candidates)
{
    LocalHistoryImporter::Result result;
    result.messages = 812;
    for (int i = 0; i < candidates; ++i) {
        LocalHistoryImporter::Candidate candidate{QStringLiteral("Term%1").arg(i), 3 + i % 9, double(candidates - i),
                                                  {}, std::nullopt};
        (i % 3 == 0 ? result.hangul : result.latin).append(candidate);
    }
    return result;
}

class VocabularyViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShellTestSupport::registerFontsOnce();
        t.startSignedIn();
        model = std::make_unique<VocabularyModel>(t.client());
        setUILanguage("en");
    }

    VocabularyView& make(VocabularyView::Options options = {})
    {
        options.localWordsFile = rulesFile();
        view = std::make_unique<VocabularyView>(*model, options);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(680, 620);
        return *view;
    }
    QString rulesFile() const { return folder.filePath(QStringLiteral("local-replacements.json")); }

    qsizetype loads() const
    {
        qsizetype count = 0;
        for (const RecordedRequest& request : t.backend.requests("api/vocab"))
            count += request.method == "GET";
        return count;
    }
    void settle(int ms = 60) { t.h.spinUntil([] { return false; }, ms); }

    // The widget drawn at twice the scale on its own background; also kept as a file when
    // PV_VIEW_SNAPSHOT_DIR names a folder.
    QImage snapshot(QWidget& widget, const QString& name, bool dark)
    {
        const QColor background = dark ? QColor(10, 15, 30) : QColor(245, 243, 238);
        QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(background);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
        if (!keep.isEmpty()) {
            QDir().mkpath(keep);
            image.save(QDir(keep).filePath(name + QStringLiteral(".png")));
        }
        return image;
    }

    VocabularyTermRow* termRow(const QString& term) const
    {
        return static_cast<VocabularyTermRow*>(view->termList()->row(term.toLower()));
    }

    ShellTestSupport::LanguageScope language;
    APIClientHarness t;
    QTemporaryDir folder;
    std::unique_ptr<VocabularyModel> model;
    std::unique_ptr<VocabularyView> view;
};

} // namespace

TEST_F(VocabularyViewTest, TheServerFaceShowsEachTermAsTheListHasIt)
{
    model->setPreview(true);
    model->setList(sampleList());
    VocabularyView& shown = make();
    shown.show();
    ASSERT_FALSE(shown.showsLocalFace());
    EXPECT_TRUE(shown.showsStats());
    EXPECT_EQ(shown.statsText(), localized("vocab.stats", "4", "1", "3").toUpper());
    EXPECT_TRUE(shown.showsActions());
    EXPECT_EQ(shown.termList()->builtRowCount(), 4);

    const VocabularyTermRow* pelmor = termRow("Pelmor");
    ASSERT_NE(pelmor, nullptr);
    EXPECT_TRUE(pelmor->showsHint());
    EXPECT_EQ(pelmor->shownVariants(), QStringLiteral("← pelmor, pel more, pelmore")) << "three variants at most";
    EXPECT_EQ(pelmor->countText(), "42");
    const VocabularyTermRow* roduv = termRow("Roduv");
    EXPECT_FALSE(roduv->showsHint());
    EXPECT_EQ(roduv->countText(), localized("vocab.manual").toUpper());
    EXPECT_EQ(roduv->shownVariants(), QString()) << "no second line without variants";
    EXPECT_FALSE(termRow("QCoro")->toggleSwitch()->isChecked());
    EXPECT_TRUE(pelmor->toggleSwitch()->isChecked());
    EXPECT_EQ(pelmor->toggleSwitch()->accessibleName(), "Pelmor");
    EXPECT_EQ(pelmor->removeButton()->accessibleName(), "Remove Pelmor");
    EXPECT_EQ(pelmor->removeButton()->toolTip(), "Remove word");
    EXPECT_EQ(loads(), 0) << "a preview never loads";

    // A new list updates the kept rows in place.
    const QWidget* before = shown.termList()->row("pelmor");
    VocabList next = sampleList();
    next.terms[0].enabled = false;
    next.terms.removeAt(1);
    model->setList(next);
    EXPECT_EQ(shown.termList()->row("pelmor"), before);
    EXPECT_EQ(shown.termList()->row("roduv"), nullptr);
    EXPECT_FALSE(termRow("Pelmor")->toggleSwitch()->isChecked());
}

TEST_F(VocabularyViewTest, PicturesInBothLanguagesAndAppearances)
{
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Korean).isEmpty()) << "a Korean font is installed";
    model->setPreview(true);
    model->setList(sampleList());
    QList<QImage> pictures;
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("ko")}) {
        setUILanguage(code);
        for (const bool dark : {false, true}) {
            for (const bool local : {false, true}) {
                VocabularyView& shown = make({.isSignedOut = local});
                ViewEnvironment::forceColorScheme(&shown, dark ? ColorScheme::dark : ColorScheme::light);
                shown.show();
                const QString name =
                    QStringLiteral("words-%1-%2-%3").arg(local ? "local" : "server", code, dark ? "dark" : "light");
                const QImage image = snapshot(shown, name, dark);
                const QColor window = VocabularyView::windowColor(dark ? ColorScheme::dark : ColorScheme::light);
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, window), local ? 8000 : 20000)
                    << name.toStdString();
                pictures.append(image);
            }
        }
    }
    EXPECT_NE(pictures[0], pictures[4]) << "Korean differs from English";
    EXPECT_NE(pictures[0], pictures[2]) << "dark differs from light";
}

TEST_F(VocabularyViewTest, TheEmptyStatesFollowTheQueryTheAccountAndTheLanguage)
{
    struct Case {
        QString query;
        bool guest;
        QString icon;
        QString enTitle;
        QString koTitle;
    };
    const QList<Case> cases = {
        {QStringLiteral("zzz"), false, "magnifyingglass", "No matching words", QStringLiteral("검색 결과가 없어요")},
        {QStringLiteral("zzz"), true, "magnifyingglass", "No matching words", QStringLiteral("검색 결과가 없어요")},
        {QStringLiteral("   "), true, "character.book.closed", "No words yet", QStringLiteral("아직 등록된 단어가 없어요")},
        {QString(), false, "character.book.closed", "No words yet", QStringLiteral("아직 등록된 단어가 없어요")},
    };
    model->setPreview(true);
    int picture = 0;
    for (const Case& row : cases) {
        for (const bool korean : {false, true}) {
            setUILanguage(korean ? "ko" : "en");
            // A query that matches nothing, or no list at all.
            model->setList(row.query.trimmed().isEmpty() ? std::nullopt : std::optional<VocabList>(sampleList()));
            model->setQuery(row.query);
            VocabularyView& shown = make({.isGuest = row.guest});
            shown.show();
            const std::optional<VocabularyView::EmptyState> state = shown.shownEmptyState();
            ASSERT_TRUE(state) << row.query.toStdString();
            EXPECT_EQ(state->icon, row.icon);
            EXPECT_EQ(state->title, korean ? row.koTitle : row.enTitle);
            if (row.query.trimmed().isEmpty()) {
                EXPECT_EQ(state->body, row.guest ? localized("vocab.empty.guestBody")
                                                 : (korean ? QStringLiteral("위에서 단어를 직접 추가하거나 Gmail·Slack에서 가져올 수 있어요.")
                                                           : QStringLiteral("Add a word above or refresh from Gmail & Slack.")));
            }
            EXPECT_EQ(shown.showsStats(), model->list().has_value()) << "no statistics before the first load";
            EXPECT_EQ(shown.showsActions(), !row.guest) << "a guest has neither refresh nor import";
            snapshot(shown, QStringLiteral("words-empty-%1").arg(++picture), false);
        }
    }
}

TEST_F(VocabularyViewTest, EachAppearanceLoadsUnlessPreviewSignedOutOrLocalAndRereadsTheRules)
{
    struct Case {
        const char* name;
        VocabularyView::Options options;
        bool preview;
        qsizetype loadsPerAppearance;
    };
    const QList<Case> cases = {
        {"signed in", {}, false, 1},
        {"preview", {}, true, 0},
        {"signed out", {.isSignedOut = true}, false, 0},
        {"local mode", {.isLocalMode = true}, false, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        model->setPreview(row.preview);
        const qsizetype before = loads();
        VocabularyView& shown = make(row.options);
        shown.show();
        // A load may arrive late on a busy machine; wait for it, then make sure no second one follows.
        t.h.spinUntil([&] { return loads() - before >= row.loadsPerAppearance; }, 5000);
        settle(200);
        EXPECT_EQ(loads() - before, row.loadsPerAppearance);
        EXPECT_EQ(shown.showsLocalFace(), row.options.isSignedOut || row.options.isLocalMode);

        // Someone else writes a rule; the next appearance shows it.
        LocalPersonalDictionary(rulesFile()).addRule(row.name, "x");
        shown.hide();
        shown.show();
        t.h.spinUntil([&] { return loads() - before >= 2 * row.loadsPerAppearance; }, 5000);
        settle(200);
        EXPECT_EQ(loads() - before, 2 * row.loadsPerAppearance);
        EXPECT_NE(shown.ruleList()->row(row.name), nullptr);
    }
    ASSERT_TRUE(QFile::remove(rulesFile()));
}

TEST_F(VocabularyViewTest, SigningInUnderAnOpenViewShowsTheServerFaceAndLoadsIt)
{
    VocabularyView& shown = make({.isSignedOut = true});
    shown.show();
    settle();
    EXPECT_EQ(loads(), 0);
    shown.setAccountState(false, false, false);
    EXPECT_FALSE(shown.showsLocalFace());
    ASSERT_TRUE(t.h.spinUntil([&] { return termRow("Pelmor") != nullptr; }));
    EXPECT_EQ(loads(), 1);
    shown.setAccountState(true, false, false);
    EXPECT_FALSE(shown.showsActions()) << "a guest";
    settle();
    EXPECT_EQ(loads(), 1) << "the face did not change";
}

TEST_F(VocabularyViewTest, TheSwitchSendsTheOppositeOfWhatTheRowShowsAndFollowsTheNextList)
{
    t.backend.answer("GET", "api/vocab", {ScriptedResponse::json(200, sampleList().toJson())});
    VocabularyView& shown = make();
    shown.show();
    ASSERT_TRUE(t.h.spinUntil([&] { return termRow("QCoro") != nullptr; }));
    MiniSwitch* toggle = termRow("QCoro")->toggleSwitch();
    toggle->click();
    EXPECT_FALSE(toggle->isChecked()) << "the switch waits for the model";
    ASSERT_TRUE(t.h.spinUntil([&] { return loads() == 2; }));
    QJsonObject expected{{"add", QJsonArray{}}, {"remove", QJsonArray{}}, {"enable", QJsonArray{"QCoro"}},
                         {"disable", QJsonArray{}}};
    EXPECT_EQ(t.backend.lastRequest("api/vocab")->method, "GET");
    QList<RecordedRequest> changes;
    for (const RecordedRequest& request : t.backend.requests("api/vocab")) {
        if (request.method == "PATCH")
            changes.append(request);
    }
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].json().object(), expected);

    termRow("Pelmor")->removeButton()->click();
    ASSERT_TRUE(t.h.spinUntil([&] { return loads() == 3; }));
}

TEST_F(VocabularyViewTest, TheRefreshButtonShowsTheBusyTextWhileTheImportStaysUsable)
{
    t.backend.answer("POST", "api/voice/refresh", {AppBackendRoutes::failure(500, "later")});
    VocabularyView& shown = make();
    shown.show();
    shown.refreshButton()->click();
    EXPECT_FALSE(shown.refreshButton()->isEnabled());
    EXPECT_EQ(shown.refreshButton()->text(), localized("vocab.refreshing"));
    EXPECT_TRUE(shown.importButton()->isEnabled());
    ASSERT_TRUE(t.h.spinUntil([&] { return shown.refreshButton()->isEnabled(); }));
    EXPECT_EQ(shown.refreshButton()->text(), localized("vocab.refresh"));
    EXPECT_EQ(shown.errorText(), std::optional<QString>("http(500, \"later\")"));
}

TEST_F(VocabularyViewTest, TheLocalFaceAddsPicksAndRemovesRules)
{
    VocabularyView& shown = make({.isSignedOut = true});
    shown.show();
    settle();
    EXPECT_EQ(shown.ruleList()->builtRowCount(), 0);
    EXPECT_NE(shown.ruleList()->emptyState(), nullptr);
    EXPECT_FALSE(shown.localAddButton()->isEnabled());
    shown.fromField()->setFocus();
    shown.fromField()->insert("pelmor");
    EXPECT_FALSE(shown.localAddButton()->isEnabled()) << "both sides are needed";
    shown.toField()->insert("Pelmor");
    EXPECT_TRUE(shown.localAddButton()->isEnabled());
    shown.localAddButton()->click();
    ASSERT_TRUE(t.h.spinUntil([&] { return shown.ruleList()->builtRowCount() == 1; }));
    EXPECT_EQ(shown.fromField()->text(), QString());
    EXPECT_EQ(LocalPersonalDictionary(rulesFile()).loadRules().value(0).to, "Pelmor");

    auto* row = static_cast<LocalRuleRow*>(shown.ruleList()->row("pelmor"));
    row->pickButton()->click();
    EXPECT_EQ(shown.fromField()->text(), "pelmor");
    EXPECT_EQ(shown.toField()->text(), "Pelmor");
    shown.toField()->setText(QStringLiteral("Pelmor Roduv"));
    Q_EMIT shown.toField()->textEdited(shown.toField()->text());
    Q_EMIT shown.toField()->returnPressed();
    ASSERT_TRUE(t.h.spinUntil([&] {
        return LocalPersonalDictionary(rulesFile()).loadRules().value(0).to == QStringLiteral("Pelmor Roduv");
    }));
    EXPECT_EQ(LocalPersonalDictionary(rulesFile()).loadRules().size(), 1) << "the same source is replaced";

    static_cast<LocalRuleRow*>(shown.ruleList()->row("pelmor"))->removeButton()->click();
    ASSERT_TRUE(t.h.spinUntil([&] { return shown.ruleList()->builtRowCount() == 0; }));
    EXPECT_TRUE(LocalPersonalDictionary(rulesFile()).loadRules().isEmpty());
    EXPECT_FALSE(shown.localErrorText());
}

TEST_F(VocabularyViewTest, LongListsAreBuiltAsTheUserScrolls)
{
    model->setPreview(true);
    VocabList list;
    for (int i = 0; i < 500; ++i)
        list.terms.append(sampleEntry(QStringLiteral("word%1").arg(i), i, true, false, false, {}));
    model->setList(list);
    VocabularyView& shown = make();
    shown.show();
    const int first = shown.termList()->builtRowCount();
    EXPECT_LT(first, 200) << "not every row at once";
    QScrollBar* bar = shown.termList()->scrollArea()->verticalScrollBar();
    for (int step = 0; step < 200 && shown.termList()->builtRowCount() < 500; ++step) {
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(shown.termList()->builtRowCount(), 500);
}

TEST_F(VocabularyViewTest, TheWindowCannotBeMadeSmallerThanItsMinimum)
{
    WordsWindow window(t.client(), {.isSignedOut = true});
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    window.resize(300, 200);
    EXPECT_GE(window.width(), 640);
    EXPECT_GE(window.height(), 560);
    EXPECT_EQ(window.minimumSize(), QSize(640, 560));
    EXPECT_FALSE(window.view().options().embedded);
}

// ---- the import sheet

class ImportSheetTest : public VocabularyViewTest {
protected:
    ImportSheet& sheetFor(VocabularyModel::ImportStage stage)
    {
        VocabularyView& shown = make();
        shown.show();
        model->setImportStage(stage);
        ImportSheet* sheet = shown.importSheet();
        EXPECT_NE(sheet, nullptr);
        sheet->setAttribute(Qt::WA_DontShowOnScreen);
        return *sheet;
    }
};

TEST_F(ImportSheetTest, ConsentOffersScanOnlyWhenAHistorySourceIsThere)
{
    for (const bool present : {false, true}) {
        model->setImportStage(VocabularyModel::ImportStage::idle());
        ImportSheet& sheet = sheetFor(VocabularyModel::ImportStage::consent());
        // Detection runs again for the detector of the test.
        sheet.setSourceDetector([present] { return present ? QStringList{"Claude Code"} : QStringList{}; });
        ASSERT_TRUE(t.h.spinUntil([&] { return sheet.detectedSources().has_value(); }));
        settle();
        EXPECT_TRUE(sheet.shownTexts().contains(localized(
            "vocab.import.found", present ? QStringLiteral("Claude Code") : localized("vocab.import.none"))));
        EXPECT_EQ(sheet.button("vocab.import.scan")->isEnabled(), present);
        sheet.button("vocab.cancel")->click();
        EXPECT_EQ(model->importStage(), VocabularyModel::ImportStage::idle());
    }
}

TEST_F(ImportSheetTest, ThePreviewListsTheBestThreeHundredAndUploadCountsTheTicks)
{
    ImportSheet& sheet = sheetFor(VocabularyModel::ImportStage::consent());
    model->applyScan(scanOf(450));
    ASSERT_EQ(model->importStage(), VocabularyModel::ImportStage::preview());
    EXPECT_TRUE(sheet.shownTexts().contains(localized("vocab.import.preview", "450", "812")));
    EXPECT_EQ(sheet.candidateCells().size(), 300);
    EXPECT_NE(sheet.cell("Term0"), nullptr);
    EXPECT_EQ(sheet.cell("Term300"), nullptr) << "a lower score is not listed";
    EXPECT_EQ(sheet.button("vocab.import.upload")->text(), localized("vocab.import.upload", "300"));

    sheet.cell("Term0")->click();
    EXPECT_FALSE(sheet.cell("Term0")->isChecked());
    EXPECT_EQ(sheet.button("vocab.import.upload")->text(), localized("vocab.import.upload", "299"));
    sheet.cell("Term0")->click();
    EXPECT_TRUE(model->keep().contains("Term0"));
    for (QAbstractButton* cell : sheet.candidateCells()) {
        if (cell->isChecked())
            cell->click();
    }
    EXPECT_FALSE(sheet.button("vocab.import.upload")->isEnabled()) << "nothing ticked";
}

TEST_F(ImportSheetTest, PicturesOfEveryStage)
{
    const QList<std::pair<QString, VocabularyModel::ImportStage>> stages = {
        {"consent", VocabularyModel::ImportStage::consent()},
        {"scanning", VocabularyModel::ImportStage::scanning()},
        {"preview", VocabularyModel::ImportStage::preview()},
        {"uploading", VocabularyModel::ImportStage::uploading()},
        {"done", VocabularyModel::ImportStage::done(37)},
    };
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("ko")}) {
        setUILanguage(code);
        for (const bool dark : {false, true}) {
            for (const auto& [name, stage] : stages) {
                model->setImportStage(VocabularyModel::ImportStage::idle());
                if (stage == VocabularyModel::ImportStage::preview())
                    model->applyScan(scanOf(450));
                ImportSheet& sheet = sheetFor(stage);
                ViewEnvironment::forceColorScheme(&sheet, dark ? ColorScheme::dark : ColorScheme::light);
                sheet.adjustSize();
                const QImage image =
                    snapshot(sheet, QStringLiteral("import-%1-%2-%3").arg(name, code, dark ? "dark" : "light"), dark);
                EXPECT_EQ(sheet.width(), ImportSheet::sheetWidth);
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(
                              image, VocabularyView::windowColor(dark ? ColorScheme::dark : ColorScheme::light)),
                          1500)
                    << name.toStdString();
                if (name == "done") {
                    EXPECT_TRUE(sheet.shownTexts().contains(localized("vocab.import.done", "37")));
                }
            }
        }
    }
}

TEST_F(ImportSheetTest, DismissingTheSheetEndsTheFlowAndAFinishedScanBringsItBack)
{
    ImportSheet& sheet = sheetFor(VocabularyModel::ImportStage::scanning());
    ASSERT_TRUE(sheet.isVisible());
    sheet.reject();
    EXPECT_EQ(model->importStage(), VocabularyModel::ImportStage::idle());
    EXPECT_FALSE(sheet.isVisible());
    model->applyScan(scanOf(5));
    EXPECT_TRUE(view->importSheet()->isVisible()) << "shown again in the preview";
    EXPECT_EQ(view->importSheet()->candidateCells().size(), 5);
}
