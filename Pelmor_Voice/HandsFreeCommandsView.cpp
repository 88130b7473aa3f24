/*
 * The settings card for hands-free commands: the default end word, one row per stored command, and
 * a form for adding a new one. The form and test state live in members. Every setter or field edit
 * updates its member and then calls refresh, which only sets visibility, enabled state and texts.
 * build makes the whole card again when the language changes, and buildRows remakes the rows
 * whenever m_commands changes. Adding a command and saving an end word reread the store first.
 * Making a launcher runs as a scheduled task that checks whether the view still exists before
 * touching it.
 */
#include "Pelmor_Voice/HandsFreeCommandsView.h"

#include "DictationEngine/Support/Graphemes.h"
#include "Pelmor_Voice/ApplicationChooserDialog.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/Defaults.h"
#include "Platform/LauncherStore.h"
#include "Platform/Log.h"
#include "Platform/TaskHandle.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace {

// Built once, on first use, under the same "wake" name as the command store's logger.
const Logger& wakeLog()
{
    static const Logger logger(QStringLiteral("wake"));
    return logger;
}

// Functions of the scheme rather than fixed colours, handed to the text widgets below.
const auto kInk = [](ColorScheme scheme) { return OnboardingColors::ink(scheme); };
const auto kSecondary = [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); };
const auto kRed = [](ColorScheme scheme) { return OnboardingColors::error(scheme); };

// The end word a new command starts with, whatever the user's default.
const QString kSuggestedEndWord = QStringLiteral("입력완료");

// With an owner the layout is installed on that widget; without one, the caller nests it in
// another layout. The margins are zero, so only the spacing separates items.
QVBoxLayout* stack(int spacing, QWidget* owner = nullptr)
{
    auto* layout = owner ? new QVBoxLayout(owner) : new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* row(int spacing = 8)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A label and its content on one line, as a form row.
QHBoxLayout* labelled(const QString& label, QWidget* content)
{
    // The label keeps its natural width (stretch 0), and the content takes the rest (stretch 1).
    QHBoxLayout* line = row(10);
    line->addWidget(new TextLine(label, BrandFont::font(BrandFontFace::figtreeMedium, 12.5), kInk), 0,
                    Qt::AlignVCenter);
    line->addWidget(content, 1);
    return line;
}

// ICU's default case folding over the composed text: "HEY pelmor" and "hey Pelmor"
// fold alike, and so do a composed and a decomposed Hangul syllable.
QString folded(const QString& text)
{
    // NFC composes decomposed Hangul first. The call with a null buffer only measures the folded
    // length.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    const auto* source = reinterpret_cast<const UChar*>(composed.utf16());
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(nullptr, 0, source, int32_t(composed.size()), U_FOLD_CASE_DEFAULT, &status);
    // That measuring call reports U_BUFFER_OVERFLOW_ERROR as its normal outcome. Any other failure
    // falls back to Qt's lower-casing.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return composed.toLower();
    QString result(length, Qt::Uninitialized);
    // The status is reset because ICU functions do nothing when they are handed a failure status.
    status = U_ZERO_ERROR;
    u_strFoldCase(reinterpret_cast<UChar*>(result.data()), length, source, int32_t(composed.size()),
                  U_FOLD_CASE_DEFAULT, &status);
    return U_FAILURE(status) ? composed.toLower() : result;
}

// White space and line breaks off both ends, as the user sees them.
QString trimmed(const QString& text)
{
    return text.trimmed();
}

bool fits(const QString& text)
{
    // Length is measured by Graphemes::count against maximumCharacters, not in UTF-16 units. Empty
    // text never fits.
    return !text.isEmpty() && Graphemes::count(text) <= HandsFreeCommandsView::maximumCharacters;
}

} // namespace

QStringList HandsFreeCommandsView::builtInWakePhrases()
{
    // These phrases are reserved. addCommand refuses any user phrase that samePhrase matches
    // against them.
    return { QStringLiteral("Hey Pelmor"), QStringLiteral("헤이 펠모르") };
}

HandsFreeCommandsView::HandsFreeCommandsView(HandsFreeCursorBridge& bridge, Services services, QWidget* parent)
    : QWidget(parent)
    , m_bridge(bridge)
    , m_services(std::move(services))
{
    // The stored commands are read before build, so the first rows already show them.
    m_commands = HandsFreeCommand::load(m_services.defaults);
    // The form starts with the suggested end word, not the user's stored default.
    m_endWord = kSuggestedEndWord;
    auto* outer = stack(0, this);
    m_content = new QWidget;
    outer->addWidget(new Card(m_content, false));
    // m_stack lays out the content under the card; build empties it and fills it again.
    m_stack = stack(10, m_content);
    build();

    // Test phase and transcript changes redraw each row's status text and test buttons.
    connect(&m_bridge, &HandsFreeCursorBridge::livePhaseChanged, this, [this] { refresh(); });
    connect(&m_bridge, &HandsFreeCursorBridge::testTranscriptChanged, this, [this] { refresh(); });
    // A new appearance restyles the fields; a new language writes every text again.
    m_language = currentUILanguageCode();
    // When only the appearance changes, the fields are restyled. A change of language makes the
    // whole card again.
    ViewEnvironment::observe(this, [this] {
        if (currentUILanguageCode() == m_language) {
            restyleFields();
            update();
            return;
        }
        m_language = currentUILanguageCode();
        build();
    });
}

HandsFreeCommandsView::~HandsFreeCommandsView()
{
    // The chooser may still be open when the view goes; if it has already closed, the pointer is
    // null and the delete does nothing.
    delete m_chooser.data();
}

void HandsFreeCommandsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only show events raised by the application, not by the window system, reread the store.
    if (!event->spontaneous())
        reload();
}

// ---- validation and names

std::optional<HandsFreeCommand> HandsFreeCommandsView::validatedCommand(const QUuid& id, Destination destination,
                                                                        const std::optional<QString>& bundleID,
                                                                        const std::optional<QString>& link,
                                                                        const QString& wakePhrase,
                                                                        const QString& endWord,
                                                                        const QString& ownIdentifier)
{
    // Both texts are checked and stored trimmed, so surrounding spaces never reach the store.
    const QString phrase = trimmed(wakePhrase);
    const QString end = trimmed(endWord);
    if (!fits(phrase) || !fits(end))
        return std::nullopt;
    // A link destination needs an app too: bundleID names the application that opens the link.
    const bool needsApp = destination == Destination::app || destination == Destination::link;
    if (needsApp) {
        if (!bundleID || bundleID->isEmpty())
            return std::nullopt;
        // Our launchers are ours too: they only run this program.
        if (!ownIdentifier.isEmpty()
            && (*bundleID == ownIdentifier || bundleID->startsWith(ownIdentifier + QLatin1Char('.'))))
            return std::nullopt;
    }
    // isAllowedLink is false for an absent link, so a link destination without a usable link
    // fails.
    if (destination == Destination::link && !HandsFreeCommand::isAllowedLink(link))
        return std::nullopt;
    HandsFreeCommand command;
    command.id = id;
    command.destination = destination;
    // Fields that do not belong to the destination are cleared, so a cursor command never carries
    // a left-over app or link.
    command.bundleID = needsApp ? bundleID : std::nullopt;
    command.link = destination == Destination::link ? link : std::nullopt;
    command.wakePhrase = phrase;
    command.endWord = end;
    return command;
}

bool HandsFreeCommandsView::samePhrase(const QString& a, const QString& b)
{
    // Both sides are folded, so phrases that differ only in letter case or in Hangul composition
    // compare equal.
    return folded(a) == folded(b);
}

QString HandsFreeCommandsView::shortcutName(const HandsFreeCommand& command)
{
    // The first eight hex digits of the upper-case id. The launcher, the row's guide text and
    // openShortcut all use this one name, so they must keep matching.
    const QString prefix = command.id.toString(QUuid::WithoutBraces).toUpper().left(8);
    return localized(QStringLiteral("handsfree.command.shortcutName"), prefix);
}

// ---- state

QString HandsFreeCommandsView::defaultEndWord() const
{
    // Shown, not written, while the key is absent.
    if (!m_services.defaults.contains(HandsFreeCommand::defaultEndWordKey()))
        return kSuggestedEndWord;
    // Once the key exists, its stored text is shown as it is, even when it is empty.
    return m_services.defaults.stringValue(HandsFreeCommand::defaultEndWordKey());
}

void HandsFreeCommandsView::setDefaultEndWord(const QString& word)
{
    // Written on every keystroke. The field's text is set only when it differs, so an edit from
    // the field itself never resets its cursor.
    m_services.defaults.setString(HandsFreeCommand::defaultEndWordKey(), word);
    if (m_defaultField && m_defaultField->text() != word)
        m_defaultField->setText(word);
}

void HandsFreeCommandsView::setDestination(Destination destination)
{
    m_destination = destination;
    // The picker's index follows allDestinations, the same order in which build added the items.
    if (m_picker)
        m_picker->setCurrentIndex(int(HandsFreeCommand::allDestinations().indexOf(destination)));
    refresh();
}

void HandsFreeCommandsView::setChosenApp(const std::optional<Application>& app)
{
    m_chosenApp = app;
    refresh();
}

void HandsFreeCommandsView::setLink(const QString& link)
{
    m_link = link;
    if (m_linkField && m_linkField->text() != link)
        m_linkField->setText(link);
    refresh();
}

void HandsFreeCommandsView::setWakePhrase(const QString& phrase)
{
    m_wakePhrase = phrase;
    if (m_phraseField && m_phraseField->text() != phrase)
        m_phraseField->setText(phrase);
    refresh();
}

void HandsFreeCommandsView::setEndWord(const QString& word)
{
    m_endWord = word;
    if (m_endField && m_endField->text() != word)
        m_endField->setText(word);
    refresh();
}

std::optional<QString> HandsFreeCommandsView::chosenAppBundleID() const
{
    // An app with an empty identifier counts as no app, so validation fails for the app and link
    // destinations.
    if (!m_chosenApp || m_chosenApp->identifier.isEmpty())
        return std::nullopt;
    return m_chosenApp->identifier;
}

std::optional<HandsFreeCommand> HandsFreeCommandsView::candidate() const
{
    // The link counts only when QUrl's strict parse accepts it; otherwise it is absent, and
    // isAllowedLink then refuses it.
    const QString linkText = trimmed(m_link);
    std::optional<QString> link;
    if (!linkText.isEmpty() && QUrl(linkText, QUrl::StrictMode).isValid())
        link = linkText;
    // Each call makes a new random id. refresh uses only whether a command comes back, while
    // addCommand keeps the id it gets.
    return validatedCommand(QUuid::createUuid(), m_destination, chosenAppBundleID(), link, m_wakePhrase, m_endWord,
                            m_services.ownIdentifier);
}

// ---- actions

void HandsFreeCommandsView::reload()
{
    // Rereads the store and remakes the rows. Pending end-word edits survive, because the rows
    // read them back from m_editedEndWords.
    m_commands = HandsFreeCommand::load(m_services.defaults);
    buildRows();
    refresh();
}

void HandsFreeCommandsView::chooseApp()
{
    // Only one chooser exists at a time; a second request brings the open one forward instead.
    if (m_chooser) {
        m_chooser->raise();
        m_chooser->activateWindow();
        return;
    }
    m_chooser = new ApplicationChooserDialog(m_services.applications, m_services.scheduler, this);
    m_chooser->setAttribute(Qt::WA_DeleteOnClose);
    // The lambda captures this local pointer, so it reads the dialog that emitted the signal,
    // whatever m_chooser points to later.
    ApplicationChooserDialog* chooser = m_chooser;
    connect(chooser, &QDialog::accepted, this, [this, chooser] {
        // Confirmed without a selection: nothing changes, as a cancel.
        if (const std::optional<Application> chosen = chooser->selectedApplication())
            setChosenApp(chosen);
    });
    // A closed chooser is on its way out: the next choice opens a fresh one.
    connect(chooser, &QDialog::finished, this, [this] { m_chooser = nullptr; });
    // QDialog::open shows the dialog window-modal and returns at once; its result arrives through
    // the signals above.
    chooser->open();
}

ApplicationChooserDialog* HandsFreeCommandsView::chooser() const
{
    return m_chooser.data();
}

void HandsFreeCommandsView::startCreating()
{
    // Each new form starts from the localised suggestion and the suggested end word. Destination,
    // app and link keep their last values.
    m_wakePhrase = localized(QStringLiteral("handsfree.command.suggestion"));
    m_endWord = kSuggestedEndWord;
    m_error.reset();
    m_creating = true;
    if (m_phraseField)
        m_phraseField->setText(m_wakePhrase);
    if (m_endField)
        m_endField->setText(m_endWord);
    refresh();
}

void HandsFreeCommandsView::cancelCreating()
{
    // Cancelling only hides the form; the typed texts stay in the members until the next
    // startCreating.
    m_creating = false;
    m_error.reset();
    refresh();
}

void HandsFreeCommandsView::addCommand()
{
    // Does nothing when the current texts do not validate; refresh keeps the button disabled in
    // that case.
    const std::optional<HandsFreeCommand> command = candidate();
    if (!command)
        return;
    // What is stored now counts, not what the rows show: another copy may have added one.
    QStringList inUse;
    for (const HandsFreeCommand& stored : HandsFreeCommand::load(m_services.defaults))
        inUse.append(stored.wakePhrase);
    inUse.append(builtInWakePhrases());
    for (const QString& phrase : inUse) {
        // For example, a user phrase that differs from a built-in phrase only in letter case is a
        // conflict.
        if (samePhrase(phrase, command->wakePhrase)) {
            setError(QStringLiteral("handsfree.command.conflict"));
            return;
        }
    }
    // The command is stored only after its launcher has been made, inside installShortcut.
    installShortcut(*command, true);
}

void HandsFreeCommandsView::installShortcut(const HandsFreeCommand& command, bool isNew)
{
    // While m_signing is set, the Add and launcher buttons are disabled and the progress bar
    // shows, until finish clears it.
    m_signing = true;
    m_error.reset();
    refresh();
    // The task awaits, so the view may be deleted meanwhile; self turns null when that happens.
    QPointer<HandsFreeCommandsView> self(this);
    std::shared_ptr<LauncherStore> store = m_bridge.launcherStore();
    Defaults* defaults = &m_services.defaults;
    const QString name = shortcutName(command);
    auto work = [self, store, defaults, command, isNew, name](CancellationToken) -> QCoro::Task<void> {
        // finish clears the signing state, shows the localised error when a key is given, and
        // refreshes, but only while the view still exists.
        const auto finish = [self](const std::optional<QString>& errorKey) {
            if (!self)
                return;
            self->m_signing = false;
            if (errorKey)
                self->m_error = localized(*errorKey);
            self->refresh();
        };
        QString path;
        try {
            // A missing store is handled like any other launcher failure: it is logged and the
            // error line shows.
            if (!store)
                throw LauncherStore::Error("no launcher store");
            QCoro::Task<QString> making = HandsFreeCommand::makeSignedShortcut(*store, name, command.wakeURL());
            path = co_await making;
        } catch (const std::exception& error) {
            wakeLog().error(QStringLiteral("command_launcher_failed"),
                            { { QStringLiteral("reason"), QString::fromUtf8(error.what()) } });
            finish(QStringLiteral("handsfree.command.error"));
            co_return;
        }
        // Only a new command is saved, and only after its launcher was made. A failed launcher
        // leaves the store unchanged.
        if (isNew) {
            // Read again: commands stored meanwhile stay, and undecodable ones are kept aside.
            QList<HandsFreeCommand> commands = HandsFreeCommand::load(*defaults);
            commands.append(command);
            HandsFreeCommand::save(commands, *defaults);
            wakeLog().notice(QStringLiteral("command_added"),
                             { { QStringLiteral("destination"), HandsFreeCommand::rawValue(command.destination) } });
            if (self) {
                // The view takes the list it just saved, including any commands that other copies
                // stored meanwhile.
                self->m_commands = commands;
                self->m_creating = false;
                self->buildRows();
            }
        }
        // Shown, never opened: opening a desktop entry runs it on many desktops.
        const bool revealed = store->reveal({ path, name });
        // A failed reveal shows the error, but a new command has already been saved by then.
        finish(revealed ? std::nullopt : std::optional<QString>(QStringLiteral("handsfree.command.error")));
    };
    TaskHandle<void>::spawn(m_services.scheduler, std::move(work));
}

void HandsFreeCommandsView::editEndWord(const QUuid& id, const QString& text)
{
    // Refreshes only on the first edit, when the Save button has to appear; later keystrokes only
    // record the text.
    const bool had = m_editedEndWords.contains(id);
    m_editedEndWords.insert(id, text);
    if (!had)
        refresh();
}

void HandsFreeCommandsView::saveEndWord(const HandsFreeCommand& command)
{
    // With no pending edit, for example Enter pressed without typing, there is nothing to save and
    // an error shows.
    const auto pending = m_editedEndWords.constFind(command.id);
    if (pending == m_editedEndWords.constEnd()) {
        setError(QStringLiteral("handsfree.command.error"));
        return;
    }
    // The edit is checked against the stored phrase and destination. An end word that does not fit
    // is refused, and the edit stays pending.
    const std::optional<HandsFreeCommand> validated
        = validatedCommand(command.id, command.destination, command.bundleID, command.link, command.wakePhrase,
                           *pending, m_services.ownIdentifier);
    if (!validated) {
        setError(QStringLiteral("handsfree.command.error"));
        return;
    }
    // Rereads the store so that changes made by others are kept. Only the entry with this id is
    // replaced by the checked version.
    QList<HandsFreeCommand> commands = HandsFreeCommand::load(m_services.defaults);
    bool found = false;
    for (HandsFreeCommand& stored : commands) {
        if (stored.id == command.id) {
            stored = *validated;
            found = true;
        }
    }
    if (!found) {
        // The command went meanwhile: saving the list as read would report a change that
        // never happened. The edit stays, and the rows show what is stored.
        m_error = localized(QStringLiteral("handsfree.command.error"));
        reload();
        return;
    }
    // The list is written first, then the local state and rows follow it. The pending edit is
    // dropped only after the save succeeds.
    HandsFreeCommand::save(commands, m_services.defaults);
    m_commands = commands;
    m_editedEndWords.remove(command.id);
    m_error.reset();
    buildRows();
    refresh();
}

void HandsFreeCommandsView::openShortcut(const HandsFreeCommand& command)
{
    // The bridge is held through a QPointer, so the task does nothing if the bridge is gone before
    // it runs.
    QPointer<HandsFreeCursorBridge> bridge(&m_bridge);
    const QString name = shortcutName(command);
    TaskHandle<void>::spawn(m_services.scheduler, [bridge, name](CancellationToken) -> QCoro::Task<void> {
        if (!bridge)
            co_return;
        QCoro::Task<void> opening = bridge->openShortcut(name);
        co_await opening;
    });
}

void HandsFreeCommandsView::openVocalShortcutsSettings()
{
    if (m_services.openVocalShortcuts)
        m_services.openVocalShortcuts();
}

void HandsFreeCommandsView::startTest(const HandsFreeCommand& command)
{
    // The test id is set before the callback, so refresh and testStatus already treat this row as
    // under test. The bridge's live state is reset and armed first.
    m_testingID = command.id;
    m_bridge.resetLiveTest();
    m_bridge.setTestArmed(true);
    refresh();
    // The callback is optional. Without it nothing starts, but the row is still marked as under
    // test.
    if (m_bridge.onTestCommand)
        m_bridge.onTestCommand(command);
}

void HandsFreeCommandsView::stopTest()
{
    if (m_bridge.onStop)
        m_bridge.onStop();
}

std::optional<QString> HandsFreeCommandsView::testStatus(const HandsFreeCommand& command) const
{
    // Only the row under test shows a status; every other row shows none.
    if (m_testingID != command.id)
        return std::nullopt;
    using Kind = HandsFreeCursorBridge::LivePhase::Kind;
    const HandsFreeCursorBridge::LivePhase& phase = m_bridge.livePhase();
    switch (phase.kind) {
    case Kind::idle:
        return std::nullopt;
    case Kind::listening:
        return localized(QStringLiteral("handsfree.test.listeningBadge"));
    case Kind::processing:
        return localized(QStringLiteral("handsfree.test.processing"));
    case Kind::succeeded:
        // A success shows the bridge's transcript, and a failure shows the bridge's message.
        return m_bridge.testTranscript();
    case Kind::failed:
        return phase.message;
    }
    return std::nullopt;
}

// ---- drawing

void HandsFreeCommandsView::setError(const std::optional<QString>& key)
{
    // The key is localised here; passing nothing clears the error line.
    m_error = key ? std::optional<QString>(localized(*key)) : std::nullopt;
    refresh();
}

HandsFreeCommand HandsFreeCommandsView::commandFor(const QUuid& id) const
{
    for (const HandsFreeCommand& command : m_commands) {
        if (command.id == id)
            return command;
    }
    // An id no longer in m_commands gives a command with only that id set. Its empty wake phrase
    // fails validatedCommand, so saveEndWord reports an error.
    HandsFreeCommand none;
    none.id = id;
    return none;
}

QLineEdit* HandsFreeCommandsView::makeField(const QString& placeholder)
{
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setFont(BrandFont::font(BrandFontFace::figtreeRegular, 13));
    // Every field is recorded in m_fields so that restyleFields reaches it. buildRows takes the
    // row fields out of the list before remaking the rows.
    m_fields.append(field);
    return field;
}

void HandsFreeCommandsView::restyleFields()
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const QColor field = OnboardingColors::insetFill(scheme);
    const QColor ink = OnboardingColors::ink(scheme);
    const QColor border = OnboardingColors::hairline(scheme);
    // Colours are written as #AARRGGBB, and the selection uses the brand green at half opacity.
    const QString sheet = QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                         "border-radius: 7px; padding: 4px 8px; selection-background-color: %4; }")
                              .arg(field.name(QColor::HexArgb), ink.name(QColor::HexArgb), border.name(QColor::HexArgb),
                                   BrandPalette::withOpacity(BrandPalette::brandGreen(), 0.5).name(QColor::HexArgb));
    for (QLineEdit* line : std::as_const(m_fields)) {
        line->setStyleSheet(sheet);
        QPalette palette = line->palette();
        // The placeholder colour is set through the palette, because the style sheet above does
        // not set it.
        palette.setColor(QPalette::PlaceholderText, OnboardingColors::secondary(scheme));
        line->setPalette(palette);
    }
}

void HandsFreeCommandsView::build()
{
    // Everything below the card is made again from the state: a new language rewrites
    // every text, and the fields get their state's text back.
    while (QLayoutItem* item = m_stack->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        else if (QLayout* layout = item->layout())
            layout->deleteLater();
        delete item;
    }
    // Both lists referred to widgets that are now going away.
    m_fields.clear();
    m_rows.clear();
    // The old widgets go later; hide them now so they take no room meanwhile.
    for (QWidget* old : m_content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        old->hide();

    auto* section = new QWidget;
    QVBoxLayout* column = stack(10, section);

    // 1-3. Title, default end word and its hint.
    column->addWidget(new TextLine(localized(QStringLiteral("handsfree.command.title")),
                                   BrandFont::font(BrandFontFace::gabaritoBold, 16), kInk),
                      0, Qt::AlignLeft);
    const QString defaultLabel = localized(QStringLiteral("handsfree.command.defaultEnd"));
    m_defaultField = makeField(defaultLabel);
    // Shows the stored default end word, or the suggestion, not the form's m_endWord.
    m_defaultField->setText(defaultEndWord());
    // textEdited is not emitted by setText, so only user typing writes the default, and
    // setDefaultEndWord's own setText does not loop back here.
    connect(m_defaultField, &QLineEdit::textEdited, this, [this](const QString& text) { setDefaultEndWord(text); });
    column->addLayout(labelled(defaultLabel, m_defaultField));
    column->addWidget(new WrappingText(localized(QStringLiteral("handsfree.command.defaultHint")),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 12), kSecondary, 1));

    // 4. The rows.
    auto* rows = new QWidget;
    m_rowsLayout = stack(0, rows);
    column->addWidget(rows);

    // 5. The Add button, or the form.
    m_addButton = new GhostButton(localized(QStringLiteral("handsfree.command.add")));
    connect(m_addButton, &QAbstractButton::clicked, this, [this] { startCreating(); });
    column->addWidget(m_addButton, 0, Qt::AlignLeft);

    m_form = new QWidget;
    QVBoxLayout* form = stack(10, m_form);
    m_picker = new QComboBox;
    for (Destination destination : HandsFreeCommand::allDestinations())
        m_picker->addItem(HandsFreeCommand::title(destination));
    // The picker starts at the current destination, so a rebuild keeps the selection.
    m_picker->setCurrentIndex(int(HandsFreeCommand::allDestinations().indexOf(m_destination)));
    m_picker->setAccessibleName(localized(QStringLiteral("handsfree.command.target")));
    // activated fires only on a user choice, and the index is checked before it is used.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QList<Destination> all = HandsFreeCommand::allDestinations();
        if (index >= 0 && index < all.size())
            setDestination(all[index]);
    });
    auto* pickerLine = labelled(localized(QStringLiteral("handsfree.command.target")), m_picker);
    pickerLine->addStretch(1);
    form->addLayout(pickerLine);

    m_chooseButton = new QPushButton;
    connect(m_chooseButton, &QAbstractButton::clicked, this, [this] { chooseApp(); });
    form->addWidget(m_chooseButton, 0, Qt::AlignLeft);

    m_linkField = makeField(localized(QStringLiteral("handsfree.command.linkField")));
    // The fields are refilled from the members, so a rebuild for a new language keeps the typed
    // texts.
    m_linkField->setText(m_link);
    connect(m_linkField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_link = text;
        refresh();
    });
    form->addWidget(m_linkField);

    const QString triggerLabel = localized(QStringLiteral("handsfree.command.trigger"));
    m_phraseField = makeField(triggerLabel);
    m_phraseField->setText(m_wakePhrase);
    connect(m_phraseField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_wakePhrase = text;
        refresh();
    });
    form->addLayout(labelled(triggerLabel, m_phraseField));

    const QString endLabel = localized(QStringLiteral("handsfree.command.end"));
    m_endField = makeField(endLabel);
    m_endField->setText(m_endWord);
    connect(m_endField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_endWord = text;
        refresh();
    });
    form->addLayout(labelled(endLabel, m_endField));

    QHBoxLayout* actions = row(10);
    m_addShortcutButton = new PrimaryButton(localized(QStringLiteral("handsfree.addShortcutButton")));
    connect(m_addShortcutButton, &QAbstractButton::clicked, this, [this] { addCommand(); });
    actions->addWidget(m_addShortcutButton, 0, Qt::AlignVCenter);
    m_cancelButton = new QPushButton(localized(QStringLiteral("keys.cancel")));
    connect(m_cancelButton, &QAbstractButton::clicked, this, [this] { cancelCreating(); });
    actions->addWidget(m_cancelButton, 0, Qt::AlignVCenter);
    m_progress = new QProgressBar;
    // A range of 0 to 0 makes the bar a busy indicator with no value.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 6);
    actions->addWidget(m_progress, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    form->addLayout(actions);
    column->addWidget(m_form);

    // 6. The error line.
    m_errorLine = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), kRed, 1);
    column->addWidget(m_errorLine);

    // The form's buttons share their titles with the page's start launcher.
    const QString sectionTitle = localized(QStringLiteral("handsfree.command.title"));
    for (QWidget* button : { static_cast<QWidget*>(m_addButton), static_cast<QWidget*>(m_addShortcutButton),
                             static_cast<QWidget*>(m_cancelButton) })
        button->setAccessibleDescription(sectionTitle);

    m_stack->addWidget(section);
    // The section is added after its parent is already showing, so it has to be shown explicitly.
    section->show();
    // The rows and the widget states are filled last, once every widget they refer to exists.
    buildRows();
    refresh();
}

void HandsFreeCommandsView::buildRows()
{
    // Row widgets are hidden at once and deleted later, so they take no room while they wait.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The old rows' fields leave m_fields before the rows are dropped, so restyleFields never
    // reaches a deleted field.
    for (const Row& old : std::as_const(m_rows))
        m_fields.removeAll(old.endWordField);
    m_rows.clear();

    for (const HandsFreeCommand& command : std::as_const(m_commands)) {
        Row entry;
        entry.id = command.id;
        entry.widget = new QWidget;
        QVBoxLayout* layout = stack(5, entry.widget);
        layout->setContentsMargins(0, 6, 0, 6);
        const QUuid id = command.id;

        layout->addWidget(new TextLine(command.wakePhrase, BrandFont::font(BrandFontFace::figtreeMedium, 13.5), kInk),
                          0, Qt::AlignLeft);
        layout->addWidget(new TextLine(HandsFreeCommand::title(command.destination),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 12), kSecondary),
                          0, Qt::AlignLeft);

        // The end word.
        QHBoxLayout* endLine = row(8);
        const QString endLabel = localized(QStringLiteral("handsfree.command.end"));
        endLine->addWidget(new TextLine(endLabel, BrandFont::font(BrandFontFace::figtreeRegular, 12), kInk), 0,
                           Qt::AlignVCenter);
        entry.endWordField = makeField(endLabel);
        // A pending edit wins over the stored end word, so a reload keeps unsaved text in the
        // field.
        entry.endWordField->setText(m_editedEndWords.value(id, command.endWord));
        connect(entry.endWordField, &QLineEdit::textEdited, this,
                [this, id](const QString& text) { editEndWord(id, text); });
        // Enter and the Save button do the same thing. commandFor is looked up when the action
        // fires, so it uses the current list.
        connect(entry.endWordField, &QLineEdit::returnPressed, this, [this, id] { saveEndWord(commandFor(id)); });
        endLine->addWidget(entry.endWordField, 1);
        entry.saveButton = new GhostButton(localized(QStringLiteral("ob.voice.save")));
        connect(entry.saveButton, &QAbstractButton::clicked, this, [this, id] { saveEndWord(commandFor(id)); });
        endLine->addWidget(entry.saveButton, 0, Qt::AlignVCenter);
        layout->addLayout(endLine);

        // The guide.
        layout->addWidget(new WrappingText(localized(QStringLiteral("handsfree.command.guide"), shortcutName(command)),
                                           BrandFont::font(BrandFontFace::figtreeRegular, 12), kSecondary, 1));

        // The launcher.
        QHBoxLayout* launcher = row(8);
        entry.makeShortcutButton = new GhostButton(localized(QStringLiteral("handsfree.addShortcutButton")));
        connect(entry.makeShortcutButton, &QAbstractButton::clicked, this,
                [this, id] { installShortcut(commandFor(id), false); });
        launcher->addWidget(entry.makeShortcutButton, 0, Qt::AlignVCenter);
        entry.openShortcutButton = new GhostButton(localized(QStringLiteral("handsfree.command.openShortcut")));
        connect(entry.openShortcutButton, &QAbstractButton::clicked, this, [this, id] { openShortcut(commandFor(id)); });
        launcher->addWidget(entry.openShortcutButton, 0, Qt::AlignVCenter);
        entry.openSettingsButton = new GhostButton(localized(QStringLiteral("handsfree.openSettings")));
        connect(entry.openSettingsButton, &QAbstractButton::clicked, this, [this] { openVocalShortcutsSettings(); });
        launcher->addWidget(entry.openSettingsButton, 0, Qt::AlignVCenter);
        launcher->addStretch(1);
        layout->addLayout(launcher);

        // The live test.
        QHBoxLayout* test = row(8);
        entry.testButton = new GhostButton(localized(QStringLiteral("handsfree.test.button")));
        connect(entry.testButton, &QAbstractButton::clicked, this, [this, id] { startTest(commandFor(id)); });
        test->addWidget(entry.testButton, 0, Qt::AlignVCenter);
        entry.stopButton = new GhostButton(localized(QStringLiteral("handsfree.test.stopButton")));
        connect(entry.stopButton, &QAbstractButton::clicked, this, [this] { stopTest(); });
        test->addWidget(entry.stopButton, 0, Qt::AlignVCenter);
        entry.status = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), kInk);
        entry.status->setMaximumTextWidth(360);
        test->addWidget(entry.status, 0, Qt::AlignVCenter);
        test->addStretch(1);
        layout->addLayout(test);

        layout->addWidget(new WrappingText(localized(QStringLiteral("handsfree.command.testSafe")),
                                           BrandFont::font(BrandFontFace::figtreeRegular, 11.5), kSecondary, 1));
        // Every row has the same buttons: a screen reader says whose they are.
        for (QWidget* button : { static_cast<QWidget*>(entry.saveButton), static_cast<QWidget*>(entry.makeShortcutButton),
                                 static_cast<QWidget*>(entry.openShortcutButton),
                                 static_cast<QWidget*>(entry.openSettingsButton), static_cast<QWidget*>(entry.testButton),
                                 static_cast<QWidget*>(entry.stopButton), static_cast<QWidget*>(entry.endWordField) })
            button->setAccessibleDescription(command.wakePhrase);
        m_rowsLayout->addWidget(entry.widget);
        // Shown now, not at the layout's next turn, so the row's state reads true at once.
        entry.widget->show();
        m_rows.append(entry);
    }
    // The new row fields get the current scheme's style.
    restyleFields();
}

void HandsFreeCommandsView::refresh()
{
    // Nothing can be updated until build has made the widgets.
    if (!m_form)
        return;
    using Kind = HandsFreeCursorBridge::LivePhase::Kind;
    const Kind phase = m_bridge.livePhase().kind;
    // While any test is listening or processing, every row's Test button is disabled.
    const bool running = phase == Kind::listening || phase == Kind::processing;

    m_addButton->setVisible(!m_creating);
    m_addButton->setEnabled(!m_signing);
    m_form->setVisible(m_creating);
    const bool needsApp = m_destination == Destination::app || m_destination == Destination::link;
    m_chooseButton->setVisible(needsApp);
    m_chooseButton->setText(m_chosenApp && !m_chosenApp->name.isEmpty()
                                ? m_chosenApp->name
                                : localized(QStringLiteral("handsfree.command.choose")));
    m_linkField->setVisible(m_destination == Destination::link);
    // candidate runs on every refresh; only whether it gives a command matters here.
    m_addShortcutButton->setEnabled(!m_signing && candidate().has_value());
    m_progress->setVisible(m_signing);
    m_errorLine->setVisible(m_error.has_value());
    m_errorLine->setText(m_error.value_or(QString()));

    for (const Row& entry : std::as_const(m_rows)) {
        const HandsFreeCommand command = commandFor(entry.id);
        const bool underTest = m_testingID == entry.id;
        // Save shows only while the row has a pending end-word edit.
        entry.saveButton->setVisible(m_editedEndWords.contains(entry.id));
        entry.makeShortcutButton->setEnabled(!m_signing);
        const bool listening = underTest && phase == Kind::listening;
        // Only the row under test swaps Test for Stop, and only while it is listening.
        entry.stopButton->setVisible(listening);
        entry.testButton->setVisible(!listening);
        entry.testButton->setEnabled(!running);
        const std::optional<QString> status = testStatus(command);
        entry.status->setVisible(status.has_value());
        entry.status->setText(status.value_or(QString()));
    }
}
