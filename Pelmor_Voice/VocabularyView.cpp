/*
 * Builds the vocabulary window from two faces stacked in one column. The server face holds the
 * word list with its stats, the refresh and import actions, and the search and add fields. The
 * local face edits replacement rules through the view's own LocalWordsModel. showsLocalFace picks
 * which face shows, based on the account options. Model signals drive refresh methods that rewrite
 * the widgets, and the fields send text back only on user edits, so the two sides stay equal
 * without loops. showEvent starts the loads, and the import sheet is built at the first import
 * stage other than idle.
 */
#include "Pelmor_Voice/VocabularyView.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/ImportSheet.h"
#include "Pelmor_Voice/ListCard.h"
#include "Pelmor_Voice/LocalRuleRow.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/VocabularyTermRow.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

bool isKorean()
{
    // Checked on each call, so every rebuild uses the interface language of that moment.
    return currentUILanguageCode() == QStringLiteral("ko");
}

QLineEdit* makeField(QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setFont(BrandFont::font(BrandFontFace::figtreeRegular, 13));
    field->setClearButtonEnabled(false);
    return field;
}

// Rounded-border fields in the view's colours.
void styleField(QLineEdit* field, ColorScheme scheme)
{
    const QColor fill = ListCard::cardColor(scheme);
    const QColor text = BrandPalette::ink(scheme);
    // One of the two border colours is the paper colour at 35% opacity; HexArgb keeps that alpha
    // in the style sheet.
    const QColor border = BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.35),
                                             BrandPalette::brandLine());
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                        "border-radius: 6px; padding: 3px 6px; }")
                             .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb), border.name(QColor::HexArgb)));
    QPalette palette = field->palette();
    // The placeholder colour is set through the palette, not the style sheet.
    palette.setColor(QPalette::PlaceholderText, BrandPalette::muted(scheme));
    field->setPalette(palette);
}

// Keeps a field and a model text equal without echoing the user's own typing back.
void showText(QLineEdit* field, const QString& text)
{
    // setText would move the caret to the end. Each edit reaches the model and comes back through
    // its change signal, so skipping equal text leaves the caret where the user is typing.
    if (field->text() != text)
        field->setText(text);
}

} // namespace

VocabularyView::VocabularyView(VocabularyModel& model, Options options, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_options(std::move(options))
    , m_localWords(std::make_unique<LocalWordsModel>(LocalPersonalDictionary(m_options.localWordsFile)))
{
    auto* layout = new QVBoxLayout(this);
    // An embedded view gets no padding and no minimum size, and paintEvent leaves its background
    // to the host.
    const int padding = m_options.embedded ? 0 : windowPadding;
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    // Both faces are built and added; refreshFace then hides one of them.
    m_serverFace = buildServerFace();
    m_localFace = buildLocalFace();
    layout->addWidget(m_serverFace);
    layout->addWidget(m_localFace);
    if (!m_options.embedded)
        setMinimumSize(minimumWindowSize);

    connect(&m_model, &VocabularyModel::listChanged, this, [this] {
        refreshStats();
        refreshTerms();
    });
    connect(&m_model, &VocabularyModel::queryChanged, this, [this] {
        showText(m_search, m_model.query());
        refreshTerms();
    });
    // The add field's text filters nothing, so only the field is mirrored, with no list refresh.
    connect(&m_model, &VocabularyModel::newWordChanged, this, [this] { showText(m_newWord, m_model.newWord()); });
    connect(&m_model, &VocabularyModel::busyChanged, this, &VocabularyView::refreshBusy);
    connect(&m_model, &VocabularyModel::errorChanged, this, &VocabularyView::refreshError);
    connect(&m_model, &VocabularyModel::importStageChanged, this, &VocabularyView::refreshSheet);
    connect(m_localWords.get(), &LocalWordsModel::rulesChanged, this, &VocabularyView::refreshRules);
    connect(m_localWords.get(), &LocalWordsModel::errorChanged, this, &VocabularyView::refreshLocalError);
    connect(m_localWords.get(), &LocalWordsModel::fromTextChanged, this, [this] {
        showText(m_from, m_localWords->fromText());
        refreshLocalAdd();
        // After an add from the keyboard the next rule starts at its source.
        if (m_localWords->fromText().isEmpty() && m_to->hasFocus())
            m_from->setFocus();
    });
    connect(m_localWords.get(), &LocalWordsModel::toTextChanged, this, [this] {
        showText(m_to, m_localWords->toText());
        refreshLocalAdd();
    });
    // The literal texts follow the interface language at each rebuild.
    ViewEnvironment::observe(this, [this] {
        refreshTexts();
        update();
    });

    // No signal has fired yet, so these calls fill every widget once from the current state;
    // refreshTexts in turn runs each of the other refreshers.
    refreshFace();
    refreshTexts();
    refreshSheet();
}

VocabularyView::~VocabularyView()
{
    // Deletes the sheet in the destructor body, before the view's members are destroyed. As a
    // child it would otherwise go only in the QWidget destructor, after them. The QPointer is null
    // if the sheet was never built, and deleting null does nothing.
    delete m_sheet.data();
}

QColor VocabularyView::windowColor(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::brandNight(), BrandPalette::brandPaper());
}

QColor VocabularyView::errorColor(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
}

VocabularyView::EmptyState VocabularyView::serverEmptyState(const QString& query, bool isGuest, bool korean)
{
    // The query is trimmed as filteredTerms trims it. A query of spaces therefore counts as none
    // and shows the empty-list state, not the search-miss one.
    if (!VocabularyModel::trimmedKeepingLineBreaks(query).isEmpty())
        return {QStringLiteral("magnifyingglass"),
                korean ? QStringLiteral("검색 결과가 없어요") : QStringLiteral("No matching words"),
                korean ? QStringLiteral("다른 검색어로 찾아보세요.") : QStringLiteral("Try a different search term.")};
    const QString title = korean ? QStringLiteral("아직 등록된 단어가 없어요") : QStringLiteral("No words yet");
    // Guests get a localised body, while the other texts use the two literal languages.
    if (isGuest)
        return {QStringLiteral("character.book.closed"), title, localized(QStringLiteral("vocab.empty.guestBody"))};
    return {QStringLiteral("character.book.closed"), title,
            korean ? QStringLiteral("위에서 단어를 직접 추가하거나 Gmail·Slack에서 가져올 수 있어요.")
                   : QStringLiteral("Add a word above or refresh from Gmail & Slack.")};
}

VocabularyView::EmptyState VocabularyView::localEmptyState()
{
    return {QStringLiteral("character.book.closed"), localized(QStringLiteral("localWords.emptyTitle")),
            localized(QStringLiteral("localWords.emptyBody"))};
}

// ---- building

QWidget* VocabularyView::buildServerFace()
{
    auto* face = new QWidget(this);
    auto* column = new QVBoxLayout(face);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    m_serverHeader = new StepHeader({}, {}, face);
    column->addWidget(m_serverHeader);

    m_stats = new TextLine({}, BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10.5), BrandPalette::muted, face);
    column->addWidget(m_stats);

    m_actions = new QWidget(face);
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(10);
    m_refresh = new GhostButton({}, m_actions);
    m_import = new GhostButton({}, m_actions);
    actions->addWidget(m_refresh);
    actions->addWidget(m_import);
    actions->addStretch(1);
    column->addWidget(m_actions);
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { m_model.refresh(); });
    // Import only moves the stage to consent; the stage signal then makes refreshSheet open the
    // sheet.
    connect(m_import, &QAbstractButton::clicked, this,
            [this] { m_model.setImportStage(VocabularyModel::ImportStage::consent()); });

    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    m_search = makeField(face);
    m_newWord = makeField(face);
    for (QLineEdit* field : {m_search, m_newWord}) {
        // Both fields are capped at 200 wide. The expanding spacer between them pushes the search
        // left and the add field with its button right.
        field->setMinimumWidth(100);
        field->setMaximumWidth(200);
    }
    m_add = new PrimaryButton({}, face);
    searchRow->addWidget(m_search, 1);
    searchRow->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    searchRow->addWidget(m_newWord, 1);
    searchRow->addWidget(m_add);
    column->addLayout(searchRow);
    // textEdited fires only on user edits, not on setText, so showText's updates never come back
    // as model changes.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setQuery(text); });
    connect(m_newWord, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setNewWord(text); });
    // Return in the add field and the button both call add, which ignores blank text.
    connect(m_newWord, &QLineEdit::returnPressed, this, [this] { m_model.add(); });
    connect(m_add, &QAbstractButton::clicked, this, [this] { m_model.add(); });

    m_terms = new ListCard(face);
    column->addWidget(m_terms, 1);

    m_error = new WrappingText({}, BrandFont::font(BrandFontFace::figtreeRegular, 12), errorColor, 0, face);
    column->addWidget(m_error);
    return face;
}

QWidget* VocabularyView::buildLocalFace()
{
    auto* face = new QWidget(this);
    auto* column = new QVBoxLayout(face);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    m_localHeader = new StepHeader({}, {}, face);
    column->addWidget(m_localHeader);

    auto* entry = new QHBoxLayout;
    entry->setSpacing(8);
    m_from = makeField(face);
    m_to = makeField(face);
    m_localAdd = new PrimaryButton({}, face);
    entry->addWidget(m_from, 1);
    entry->addWidget(new SymbolView(QStringLiteral("arrow.right"), 11, SymbolWeight::semibold, BrandPalette::muted, face));
    entry->addWidget(m_to, 1);
    entry->addWidget(m_localAdd);
    column->addLayout(entry);
    connect(m_from, &QLineEdit::textEdited, this, [this](const QString& text) { m_localWords->setFromText(text); });
    connect(m_to, &QLineEdit::textEdited, this, [this](const QString& text) { m_localWords->setToText(text); });
    // Return adds the rule only from the target field; in the source field it does nothing.
    connect(m_to, &QLineEdit::returnPressed, this, [this] { m_localWords->add(); });
    connect(m_localAdd, &QAbstractButton::clicked, this, [this] { m_localWords->add(); });

    m_rules = new ListCard(face);
    column->addWidget(m_rules, 1);

    m_localError = new WrappingText({}, BrandFont::font(BrandFontFace::figtreeRegular, 12), errorColor, 0, face);
    column->addWidget(m_localError);
    return face;
}

QWidget* VocabularyView::makeEmptyState(const EmptyState& state, int minimumHeight, bool centredBody)
{
    // Built without a parent; the caller hands it to a list card.
    auto* box = new QWidget;
    box->setMinimumHeight(minimumHeight);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(6);
    column->addStretch(1);
    column->addWidget(new SymbolView(state.icon, 20, SymbolWeight::regular, BrandPalette::muted, box), 0,
                      Qt::AlignHCenter);
    auto* title = new TextLine(state.title, BrandFont::font(BrandFontFace::figtreeMedium, 13.5), BrandPalette::ink, box);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* body = new WrappingText(state.body, BrandFont::font(BrandFontFace::figtreeRegular, 12), BrandPalette::muted, 0,
                                  box);
    // The server state leaves its body unaligned, and the local state centres it.
    column->addWidget(body, 0, centredBody ? Qt::AlignHCenter : Qt::Alignment());
    column->addStretch(1);
    return box;
}

// ---- refreshing

void VocabularyView::setAccountState(bool isGuest, bool isSignedOut, bool isLocalMode)
{
    // Read before the options change, to tell whether the local face is leaving.
    const bool wasLocal = showsLocalFace();
    m_options.isGuest = isGuest;
    m_options.isSignedOut = isSignedOut;
    m_options.isLocalMode = isLocalMode;
    refreshFace();
    refreshTexts();
    // The server face appearing in an open view is an appearance of its own.
    if (wasLocal && !showsLocalFace() && isVisible() && !m_model.preview())
        m_model.load();
}

void VocabularyView::refreshFace()
{
    m_localFace->setVisible(showsLocalFace());
    m_serverFace->setVisible(!showsLocalFace());
    // Guests get neither the refresh nor the import button.
    m_actions->setVisible(!m_options.isGuest);
}

void VocabularyView::refreshTexts()
{
    for (QLineEdit* field : {m_search, m_newWord, m_from, m_to})
        styleField(field, ViewEnvironment::colorScheme(this));
    m_serverHeader->setTitle(localized(QStringLiteral("vocab.title")));
    m_serverHeader->setBody(localized(QStringLiteral("vocab.body")));
    m_search->setPlaceholderText(localized(QStringLiteral("vocab.search")));
    m_newWord->setPlaceholderText(localized(QStringLiteral("vocab.add.placeholder")));
    m_add->setText(localized(QStringLiteral("vocab.add")));
    m_import->setText(localized(QStringLiteral("vocab.import")));
    m_localHeader->setTitle(localized(QStringLiteral("localWords.title")));
    m_localHeader->setBody(localized(QStringLiteral("localWords.body")));
    m_from->setPlaceholderText(localized(QStringLiteral("localWords.fromPlaceholder")));
    m_to->setPlaceholderText(localized(QStringLiteral("localWords.toPlaceholder")));
    m_localAdd->setText(localized(QStringLiteral("localWords.add")));
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(m_add), static_cast<QAbstractButton*>(m_import),
                                    static_cast<QAbstractButton*>(m_localAdd)})
        button->updateGeometry();
    // Forgets the shown empty state, so refreshTerms rebuilds it in the new language even when the
    // case is unchanged.
    m_shownEmpty.reset();
    refreshStats();
    refreshBusy();
    refreshError();
    refreshTerms();
    refreshRules();
    refreshLocalError();
    refreshLocalAdd();
}

void VocabularyView::refreshStats()
{
    const std::optional<VocabList>& list = m_model.list();
    m_stats->setVisible(list.has_value());
    // Stats show only once a list has arrived. They are in capitals, with the total, hint and
    // replacement counts as the three arguments.
    if (list)
        m_stats->setText(localized(QStringLiteral("vocab.stats"), QString::number(list->stats.total),
                                   QString::number(list->stats.hints), QString::number(list->stats.replacements))
                             .toUpper());
}

void VocabularyView::refreshBusy()
{
    const std::optional<QString>& busy = m_model.busy();
    // While busy, the button shows the busy text and is disabled. For example, refresh puts its
    // refreshing text here until the accounts request ends.
    m_refresh->setText(busy.value_or(localized(QStringLiteral("vocab.refresh"))));
    m_refresh->setEnabled(!busy.has_value());
    m_refresh->updateGeometry();
}

void VocabularyView::refreshError()
{
    // Hidden with no error, and its text is emptied as well.
    m_error->setVisible(m_model.error().has_value());
    m_error->setText(m_model.error().value_or(QString()));
}

void VocabularyView::refreshTerms()
{
    const QList<VocabEntry> terms = m_model.filteredTerms();
    if (terms.isEmpty()) {
        const EmptyState state = serverEmptyState(m_model.query(), m_options.isGuest, isKorean());
        // Empty states are compared by value, so a new widget is built only when the icon or texts
        // differ, not on every keystroke.
        if (m_shownEmpty != state) {
            m_terms->setEmptyState(makeEmptyState(state, 160, false));
            m_shownEmpty = state;
        }
    }
    // Rows are keyed by each entry's id, the lower-cased term.
    QStringList keys;
    keys.reserve(terms.size());
    for (const VocabEntry& entry : terms)
        keys.append(entry.id());
    // terms is captured by value, so both lambdas keep their own copy after this call. The first
    // builds a row wired to the model's toggle and remove; the second reapplies an entry to a row
    // that already exists.
    m_terms->setRows(
        keys,
        [this, terms](int index) -> QWidget* {
            auto* row = new VocabularyTermRow(terms.at(index));
            connect(row, &VocabularyTermRow::toggleRequested, this, [this](const VocabEntry& entry) {
                m_model.toggle(entry);
            });
            connect(row, &VocabularyTermRow::removeRequested, this, [this](const VocabEntry& entry) {
                m_model.remove(entry);
            });
            return row;
        },
        [terms](QWidget* row, int index) { static_cast<VocabularyTermRow*>(row)->setEntry(terms.at(index)); });
}

void VocabularyView::refreshRules()
{
    // Rebuilt only when missing or made for another language, which is recorded in the pvLanguage
    // property. Unlike the server side, this state does not depend on the rules.
    if (!m_rules->emptyState() || m_rules->emptyState()->property("pvLanguage").toString() != currentUILanguageCode()) {
        QWidget* empty = makeEmptyState(localEmptyState(), 150, true);
        empty->setProperty("pvLanguage", currentUILanguageCode());
        m_rules->setEmptyState(empty);
    }
    const QList<LocalReplacementRule> rules = m_localWords->rules();
    QStringList keys;
    keys.reserve(rules.size());
    // Rules are keyed by their source text.
    for (const LocalReplacementRule& rule : rules)
        keys.append(rule.from);
    m_rules->setRows(
        keys,
        [this, rules](int index) -> QWidget* {
            auto* row = new LocalRuleRow(rules.at(index));
            connect(row, &LocalRuleRow::picked, this, [this](const LocalReplacementRule& rule) {
                // Picking only fills the fields; nothing is saved until Add.
                m_localWords->setFromText(rule.from);
                m_localWords->setToText(rule.to);
            });
            connect(row, &LocalRuleRow::removeRequested, this, [this](const QString& from) {
                // Removal goes by source text only.
                m_localWords->remove(from);
            });
            return row;
        },
        [rules](QWidget* row, int index) { static_cast<LocalRuleRow*>(row)->setRule(rules.at(index)); });
}

void VocabularyView::refreshLocalError()
{
    m_localError->setVisible(m_localWords->error().has_value());
    m_localError->setText(m_localWords->error().value_or(QString()));
}

void VocabularyView::refreshLocalAdd()
{
    m_localAdd->setEnabled(m_localWords->canAdd());
}

void VocabularyView::refreshSheet()
{
    // Any stage other than idle wants the sheet. Idle hides the sheet but keeps it for the next
    // import.
    const bool wanted = m_model.importStage() != VocabularyModel::ImportStage::idle();
    if (!wanted) {
        if (m_sheet && m_sheet->isVisible())
            m_sheet->hide();
        return;
    }
    if (!m_sheet) {
        // Created on first need, as a child window of the view with the sheet flag.
        m_sheet = new ImportSheet(m_model, this);
        m_sheet->setWindowFlag(Qt::Sheet);
    }
    // Not shown while the view is hidden; showEvent calls this again, so a stage set earlier
    // appears together with the view.
    if (isVisible() && !m_sheet->isVisible())
        m_sheet->show();
}

// ---- appearance

void VocabularyView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore after minimising, and
    // reload nothing. Only shows requested by the program load data.
    if (event->spontaneous())
        return;
    // The local rules are reread on every such show, whatever the account state.
    m_localWords->reload();
    // The server list loads only with real data: not for preview data, when signed out, or in
    // local mode.
    if (!m_model.preview() && !m_options.isSignedOut && !m_options.isLocalMode)
        m_model.load();
    refreshSheet();
}

void VocabularyView::paintEvent(QPaintEvent*)
{
    // An embedded view leaves its background to the surrounding window.
    if (m_options.embedded)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), windowColor(ViewEnvironment::colorScheme(this)));
}

QAbstractButton* VocabularyView::refreshButton() const
{
    return m_refresh;
}

QAbstractButton* VocabularyView::importButton() const
{
    return m_import;
}

QAbstractButton* VocabularyView::addButton() const
{
    return m_add;
}

QAbstractButton* VocabularyView::localAddButton() const
{
    return m_localAdd;
}

QString VocabularyView::statsText() const
{
    return m_stats->text();
}

bool VocabularyView::showsStats() const
{
    return m_stats->isVisibleTo(this);
}

bool VocabularyView::showsActions() const
{
    return m_actions->isVisibleTo(this);
}

std::optional<QString> VocabularyView::errorText() const
{
    // Gives nullopt while the error label is hidden.
    if (!m_error->isVisibleTo(this))
        return std::nullopt;
    return m_error->text();
}

std::optional<QString> VocabularyView::localErrorText() const
{
    if (!m_localError->isVisibleTo(this))
        return std::nullopt;
    return m_localError->text();
}

std::optional<VocabularyView::EmptyState> VocabularyView::shownEmptyState() const
{
    // Gives nothing while rows are shown or before the card has an empty state.
    if (!m_terms->emptyState() || !m_model.filteredTerms().isEmpty())
        return std::nullopt;
    return m_shownEmpty;
}

ImportSheet* VocabularyView::importSheet() const
{
    // Null until the first import stage other than idle.
    return m_sheet.data();
}
