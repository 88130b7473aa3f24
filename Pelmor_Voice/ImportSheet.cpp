/*
 * Shows the vocabulary import flow as a modal dialog whose content is rebuilt from the model's
 * import stage. Each time the stage changes, rebuild throws away the previous stage's widgets,
 * builds those of the new stage and fixes the dialog's height to fit them. Buttons and candidate
 * cells call back into the model, and the model's signals drive rebuild and refreshTicks, so the
 * sheet mirrors model state. In the consent stage the present history sources are looked up on a
 * worker thread, and the scan button stays disabled until some are found.
 */
#include "Pelmor_Voice/ImportSheet.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/FlowRow.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Gap between candidate cells and the sheet's inner margin, both in pixels; kGridWidth and
// cellWidth depend on both.
constexpr int kSpacing = 6;
constexpr int kPadding = 26;
// The grid's width inside the padding, less room for the scroll bar.
constexpr int kGridWidth = ImportSheet::sheetWidth - 2 * kPadding - 14;

int cellWidth()
{
    // Adding one spacing to each side counts n cells with n - 1 gaps between them; max keeps at
    // least one column should the grid be narrower than one cell.
    const int columns = std::max(1, (kGridWidth + kSpacing) / (ImportSheet::cellMinimumWidth + kSpacing));
    // Worked example with sheetWidth 560: kGridWidth is 560 - 52 - 14 = 494, columns is (494 + 6)
    // / (150 + 6) = 3, and each cell is (494 - 2 * 6) / 3 = 160 after integer division.
    return (kGridWidth - (columns - 1) * kSpacing) / columns;
}

// Default source detector: an importer set up with the user's home folder, the current UTC time
// and the standard byte cap, asked which history sources exist. detectSources runs it on a worker
// thread, so it must not touch widgets.
QStringList detectUserSources()
{
    LocalHistoryImporter importer;
    importer.home = QDir::homePath();
    importer.now = QDateTime::currentDateTimeUtc();
    importer.maxBytes = LocalHistoryImporter::standardMaxBytes;
    return importer.availableSources();
}

// One candidate: its tick, the term and how often it occurred.
class CandidateCell final : public QAbstractButton {
public:
    // Checkable so it carries a tick, with a fixed 22-pixel height and the shared cell width so
    // the flow lays cells out in even columns. The term serves as both the accessible name and the
    // button text; shownTexts leaves cell texts out.
    CandidateCell(LocalHistoryImporter::Candidate candidate, QWidget* parent)
        : QAbstractButton(parent)
        , m_candidate(std::move(candidate))
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(cellWidth(), 22);
        setAccessibleName(m_candidate.term);
        setText(m_candidate.term);
    }

protected:
    // The model decides the tick.
    void nextCheckState() override {}

    // Draws three parts left to right: the tick box centred vertically, the term, and the count
    // right-aligned against the right edge. The count is measured first because the term gets what
    // remains: the width minus the box, a 6-pixel gap, the count and 10 more pixels, with the term
    // elided at the right when longer.
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal side = SymbolImage::boxSide(12);
        // isChecked mirrors the model's keep set as set by refreshTicks, since a click never
        // toggles the button itself.
        const QImage tick = SymbolImage::render(isChecked() ? QStringLiteral("checkmark.square.fill")
                                                            : QStringLiteral("square"),
                                                12, SymbolWeight::regular, BrandPalette::ink(scheme),
                                                ViewEnvironment::pixelRatio(painter));
        painter.drawImage(QRectF(0, (height() - side) / 2, side, side), tick);

        const QFont countFont = BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 9.5);
        const QString count = QString::number(m_candidate.count);
        const qreal countWidth = QFontMetricsF(countFont).horizontalAdvance(count);
        painter.setFont(countFont);
        painter.setPen(BrandPalette::muted(scheme));
        painter.drawText(QRectF(width() - countWidth - 4, 0, countWidth + 4, height()), Qt::AlignRight | Qt::AlignVCenter,
                         count);

        const QFont termFont = BrandFont::font(BrandFontFace::figtreeRegular, 12.5);
        const qreal termLeft = side + 6;
        const qreal termWidth = width() - termLeft - countWidth - 10;
        painter.setFont(termFont);
        painter.setPen(BrandPalette::ink(scheme));
        painter.drawText(QRectF(termLeft, 0, termWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(termFont).elidedText(m_candidate.term, Qt::ElideRight, termWidth));
    }

private:
    LocalHistoryImporter::Candidate m_candidate;
};

} // namespace

// The model's stage changes rebuild the content and changes to its keep set retick the cells; the
// closing rebuild shows whatever stage the model already holds. m_detector starts as
// detectUserSources, so consent runs a real detection unless setSourceDetector replaces it.
ImportSheet::ImportSheet(VocabularyModel& model, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_detector(detectUserSources)
    , m_layout(new QVBoxLayout(this))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(localized(QStringLiteral("vocab.import.title")));
    setFixedWidth(sheetWidth);
    m_layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_layout->setSpacing(14);
    connect(&m_model, &VocabularyModel::importStageChanged, this, &ImportSheet::rebuild);
    connect(&m_model, &VocabularyModel::keepChanged, this, &ImportSheet::refreshTicks);
    // Forgetting the shown stage defeats rebuild's early return, so when the observer fires the
    // current stage is rebuilt from scratch and every widget built from environment-dependent
    // values is recreated.
    ViewEnvironment::observe(this, [this] {
        m_shownStage.reset();
        rebuild();
    });
    rebuild();
}

ImportSheet::~ImportSheet() = default;

// Dropping the cached sources makes the next detection start from none found. Only the consent
// stage shows sources, so only then is the content rebuilt at once, which runs detectSources with
// the new detector; in other stages it is used the next time consent is shown.
void ImportSheet::setSourceDetector(SourceDetector detector)
{
    m_detector = std::move(detector);
    m_sources.reset();
    if (m_model.importStage().kind == VocabularyModel::ImportStage::Kind::consent) {
        m_shownStage.reset();
        rebuild();
    }
}

// Every paragraph of the sheet: Figtree at the given size, medium or regular, in ink or muted
// colour. It is created without a parent; the layout it is added to takes it.
WrappingText* ImportSheet::text(const QString& text, qreal size, bool medium, bool muted, qreal lineSpacing)
{
    return new WrappingText(text,
                            BrandFont::font(medium ? BrandFontFace::figtreeMedium : BrandFontFace::figtreeRegular, size),
                            muted ? BrandPalette::muted : BrandPalette::ink, lineSpacing, nullptr);
}

// The leading stretch pushes the buttons to the right edge, keeping the order given.
QWidget* ImportSheet::buttonRow(const QList<QAbstractButton*>& buttons)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addStretch(1);
    for (QAbstractButton* button : buttons)
        layout->addWidget(button);
    return row;
}

// Rebuilds only when the stage differs from the one last shown, so a repeated signal carrying an
// equal stage leaves the widgets and their state as they are.
void ImportSheet::rebuild()
{
    using Kind = VocabularyModel::ImportStage::Kind;
    const VocabularyModel::ImportStage stage = m_model.importStage();
    if (m_shownStage == stage)
        return;
    m_shownStage = stage;
    // Deleting the old content also deletes every cell, every button and the sources line under
    // it, so the lookup tables are cleared and m_sourcesLine is nulled. A detection that finishes
    // later then sees the null line and only stores its result.
    delete m_stageContent;
    m_cells.clear();
    m_buttons.clear();
    m_sourcesLine = nullptr;
    m_stageContent = new QWidget(this);
    auto* column = new QVBoxLayout(m_stageContent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* title = new WrappingText(localized(QStringLiteral("vocab.import.title")),
                                   BrandFont::font(BrandFontFace::gabaritoBold, 22), BrandPalette::ink, 0);
    column->addWidget(title);

    // Records each stage button under its localisation key, so that refreshTicks, detectSources
    // and button() can find it.
    auto addButton = [this](QAbstractButton* button, const QString& key) {
        m_buttons.insert(key, button);
        return button;
    };

    switch (stage.kind) {
    // The idle stage shows only the title.
    case Kind::idle:
        break;
    case Kind::consent: {
        column->addWidget(text(localized(QStringLiteral("vocab.import.consent")), 14, false, false, 3));
        auto* privacy = new QWidget;
        auto* privacyRow = new QHBoxLayout(privacy);
        privacyRow->setContentsMargins(0, 0, 0, 0);
        privacyRow->setSpacing(6);
        privacyRow->addWidget(new SymbolView(QStringLiteral("lock.fill"), 13, SymbolWeight::medium, BrandPalette::ink));
        privacyRow->addWidget(text(localized(QStringLiteral("vocab.import.privacy")), 13, true), 1);
        column->addWidget(privacy);
        m_sourcesLine = new WrappingText({}, BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10.5),
                                         BrandPalette::muted, 0);
        column->addWidget(m_sourcesLine);
        auto* cancel = addButton(new GhostButton(localized(QStringLiteral("vocab.cancel"))), "vocab.cancel");
        auto* scan = addButton(new PrimaryButton(localized(QStringLiteral("vocab.import.scan"))), "vocab.import.scan");
        connect(cancel, &QAbstractButton::clicked, this,
                [this] { m_model.setImportStage(VocabularyModel::ImportStage::idle()); });
        connect(scan, &QAbstractButton::clicked, this, [this] { m_model.startScan(); });
        column->addWidget(buttonRow({cancel, scan}));
        // Started after the scan button exists, because the detection result enables or disables
        // it.
        detectSources();
        break;
    }
    case Kind::scanning:
    case Kind::uploading: {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto* spinner = new QProgressBar;
        // A zero range makes the progress bar show an indeterminate busy animation.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(90, 8);
        layout->addWidget(spinner);
        layout->addWidget(text(localized(stage.kind == Kind::scanning ? QStringLiteral("vocab.import.scanning")
                                                                       : QStringLiteral("vocab.import.uploading")),
                               14),
                          1);
        column->addWidget(row);
        break;
    }
    case Kind::preview: {
        const std::optional<LocalHistoryImporter::Result>& scan = m_model.scan();
        // The counts cover the whole scan result, all Latin plus all Hangul candidates and the
        // scanned message count; both are 0 while the model has no scan result.
        const qint64 candidates = scan ? scan->latin.size() + scan->hangul.size() : 0;
        const qint64 messages = scan ? scan->messages : 0;
        column->addWidget(text(localized(QStringLiteral("vocab.import.preview"), QString::number(candidates),
                                         QString::number(messages)),
                               14));
        auto* area = new QScrollArea;
        area->setFixedHeight(gridHeight);
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Keeping the vertical bar always present holds the grid's width fixed at the 14 pixels
        // kGridWidth leaves for it, so cellWidth's columns fit whether or not the list scrolls.
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        area->viewport()->setAutoFillBackground(false);
        auto* grid = new QWidget;
        grid->setAutoFillBackground(false);
        auto* flow = new FlowRow(kSpacing, grid);
        flow->setContentsMargins(0, 0, 0, 0);
        if (scan) {
            for (const LocalHistoryImporter::Candidate& candidate : VocabularyModel::listedCandidates(*scan)) {
                auto* cell = new CandidateCell(candidate, grid);
                flow->addWidget(cell);
                m_cells.insert(candidate.term, cell);
                const QString term = candidate.term;
                // Each click flips the term's membership in the model's keep set; the tick then
                // follows through keepChanged and refreshTicks, not from the button.
                connect(cell, &QAbstractButton::clicked, this, [this, term] {
                    m_model.setKept(term, !m_model.keep().contains(term));
                });
            }
        }
        area->setWidget(grid);
        // QScrollArea::setWidget turns autoFillBackground on for the widget it receives, so it is
        // switched off again to let the sheet's own painting show through.
        grid->setAutoFillBackground(false);
        column->addWidget(area);
        column->addWidget(text(localized(QStringLiteral("vocab.import.only")), 12, false, true));
        auto* cancel = addButton(new GhostButton(localized(QStringLiteral("vocab.cancel"))), "vocab.cancel");
        // Starts without text; the refreshTicks call at the end of this case fills in the kept
        // count and the enabled state.
        auto* upload = addButton(new PrimaryButton(QString()), "vocab.import.upload");
        connect(cancel, &QAbstractButton::clicked, this,
                [this] { m_model.setImportStage(VocabularyModel::ImportStage::idle()); });
        connect(upload, &QAbstractButton::clicked, this, [this] { m_model.startUpload(); });
        column->addWidget(buttonRow({cancel, upload}));
        refreshTicks();
        break;
    }
    case Kind::done: {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 14, SymbolWeight::medium,
                                         [](ColorScheme) { return BrandPalette::brandGreen(); }));
        layout->addWidget(text(localized(QStringLiteral("vocab.import.done"), QString::number(stage.terms)), 14, true), 1);
        column->addWidget(row);
        auto* next = addButton(new PrimaryButton(localized(QStringLiteral("ob.continue"))), "ob.continue");
        connect(next, &QAbstractButton::clicked, this,
                [this] { m_model.setImportStage(VocabularyModel::ImportStage::idle()); });
        column->addWidget(buttonRow({next}));
        break;
    }
    }
    m_layout->addWidget(m_stageContent);
    m_stageContent->show();
    // As tall as the stage needs at the sheet's width: the wrapped texts are never squeezed.
    m_layout->activate();
    // activate takes in the newly added content before sizing. When no item trades height for
    // width, the plain size hint's height is used instead.
    setFixedHeight(m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(sheetWidth)
                                                 : m_layout->totalSizeHint().height());
}

// Sets each cell's tick from the model's keep set, then relabels the upload button with the kept
// count and enables it only while at least one term is kept. Outside the preview stage both tables
// hold nothing for this, so the call has no effect. updateGeometry lets the button row resize for
// the new label.
void ImportSheet::refreshTicks()
{
    for (auto it = m_cells.begin(); it != m_cells.end(); ++it)
        it.value()->setChecked(m_model.keep().contains(it.key()));
    if (QAbstractButton* upload = m_buttons.value(QStringLiteral("vocab.import.upload"))) {
        upload->setText(localized(QStringLiteral("vocab.import.upload"), QString::number(m_model.keep().size())));
        upload->setEnabled(!m_model.keep().isEmpty());
        upload->updateGeometry();
    }
}

// Shows the sources known so far at once, then runs m_detector on a worker thread and shows its
// result when it arrives. Before any result the line reads as none found and scan stays disabled.
void ImportSheet::detectSources()
{
    auto apply = [this] {
        if (!m_sourcesLine)
            return;
        const QStringList sources = m_sources.value_or(QStringList());
        m_sourcesLine->setText(localized(QStringLiteral("vocab.import.found"),
                                         sources.isEmpty() ? localized(QStringLiteral("vocab.import.none"))
                                                           : sources.join(QStringLiteral(", "))));
        // Nothing to scan until a source is known to be there.
        if (QAbstractButton* scan = m_buttons.value(QStringLiteral("vocab.import.scan")))
            scan->setEnabled(!sources.isEmpty());
    };
    apply();
    // Existence checks only, but on the disk: a worker looks, every time consent is shown.
    const int detection = ++m_detection;
    QPointer<ImportSheet> self(this);
    // The coroutine holds the sheet as a QPointer and everything else by value; after the co_await
    // it touches the sheet, and calls apply, only once the pointer shows the sheet still exists.
    [](QPointer<ImportSheet> self, SourceDetector detector, int detection,
       std::function<void()> apply) -> QCoro::Task<void> {
        QStringList sources = co_await QtConcurrent::run(detector);
        if (!self || self->m_detection != detection)
            co_return;
        self->m_sources = std::move(sources);
        apply();
    }(self, m_detector, detection, apply);
}

// Collects the text of every WrappingText under the sheet and of every button except the candidate
// cells, in findChildren's order.
QStringList ImportSheet::shownTexts() const
{
    QStringList texts;
    for (const WrappingText* line : findChildren<WrappingText*>())
        texts.append(line->text());
    for (const QAbstractButton* button : findChildren<QAbstractButton*>()) {
        if (!m_cells.values().contains(const_cast<QAbstractButton*>(button)))
            texts.append(button->text());
    }
    return texts;
}

QList<QAbstractButton*> ImportSheet::candidateCells() const
{
    return m_cells.values();
}

QAbstractButton* ImportSheet::button(const QString& key) const
{
    return m_buttons.value(key);
}

// Fills the whole sheet with the night or paper brand colour, picked by the current colour scheme.
void ImportSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), BrandPalette::pick(ViewEnvironment::colorScheme(this), BrandPalette::brandNight(),
                                                BrandPalette::brandPaper()));
}

void ImportSheet::done(int result)
{
    // The dialog closes with its result first; the stage is set afterwards so the model sees the
    // flow end whatever stage was showing.
    QDialog::done(result);
    // Closing in any stage ends the flow; running work brings it back when it ends.
    m_model.setImportStage(VocabularyModel::ImportStage::idle());
}
