#pragma once

#include "Pelmor_Voice/HandsFreeCommand.h"
#include "Platform/ApplicationCatalog.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class ApplicationChooserDialog;
class Defaults;
class HandsFreeCursorBridge;
class QAbstractButton;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;
class Scheduler;
class TextLine;
class WrappingText;

// The user's own hands-free commands on the hands-free page: the default end word, a row
// per stored command (its end word, its launcher, a live test) and the form that adds a
// command and makes its launcher. Commands are never deleted here, and only a stored
// command's end word can change. Everything it stores goes through `HandsFreeCommand`'s
// store; the rest is view state that lives as long as the view. Main thread.
class HandsFreeCommandsView final : public QWidget {
    Q_OBJECT

public:
    using Destination = HandsFreeCommand::Destination;
    using Application = ApplicationCatalog::Application;

    struct Services {
        Scheduler& scheduler;
        // Where commands and the default end word are stored.
        Defaults& defaults;
        // What the application chooser lists; absent: it lists nothing.
        ApplicationCatalog* applications = nullptr;
        // Opens the desktop's keyboard-shortcut settings; false when none could be opened.
        std::function<bool()> openVocalShortcuts = {};
        // Our own application identifier, which no command may name.
        QString ownIdentifier;
    };

    // The wake phrases the page offers for dictating at the cursor; no command may take one.
    static QStringList builtInWakePhrases();
    // The longest wake phrase or end word, in characters as the user sees them.
    static constexpr qsizetype maximumCharacters = 120;

    HandsFreeCommandsView(HandsFreeCursorBridge& bridge, Services services, QWidget* parent = nullptr);
    ~HandsFreeCommandsView() override;

    // ---- validation and names (pure)
    // The command the arguments describe, trimmed, or nothing: a wake phrase and an end
    // word of 1 to 120 characters; for `app` and `link` an application that is not ours;
    // for `link` a link `HandsFreeCommand::isAllowedLink` accepts.
    static std::optional<HandsFreeCommand> validatedCommand(const QUuid& id, Destination destination,
                                                            const std::optional<QString>& bundleID,
                                                            const std::optional<QString>& link,
                                                            const QString& wakePhrase, const QString& endWord,
                                                            const QString& ownIdentifier);
    // Whether two wake phrases are the same phrase, letter case aside.
    static bool samePhrase(const QString& a, const QString& b);
    // The name of a command's launcher: the localised pattern with the id's first 8 digits.
    static QString shortcutName(const HandsFreeCommand& command);

    // ---- state
    QString defaultEndWord() const;
    void setDefaultEndWord(const QString& word);
    const QList<HandsFreeCommand>& commands() const { return m_commands; }
    bool isCreating() const { return m_creating; }
    Destination destination() const { return m_destination; }
    const std::optional<Application>& chosenApp() const { return m_chosenApp; }
    const QString& link() const { return m_link; }
    const QString& wakePhrase() const { return m_wakePhrase; }
    const QString& endWord() const { return m_endWord; }
    const std::optional<QString>& error() const { return m_error; }
    bool isSigning() const { return m_signing; }
    const std::optional<QUuid>& testingID() const { return m_testingID; }
    const QHash<QUuid, QString>& editedEndWords() const { return m_editedEndWords; }

    // ---- the form
    void setDestination(Destination destination);
    void setChosenApp(const std::optional<Application>& app);
    void setLink(const QString& link);
    void setWakePhrase(const QString& phrase);
    void setEndWord(const QString& word);
    // The desktop-file id of the chosen application; absent when none is chosen.
    std::optional<QString> chosenAppBundleID() const;
    // The command the form describes (a new id each time), or nothing when it is not valid.
    std::optional<HandsFreeCommand> candidate() const;

    // ---- actions
    void reload();
    // Opens the application chooser; a confirmed choice becomes `chosenApp`.
    void chooseApp();
    void startCreating();
    void cancelCreating();
    // Refuses a wake phrase in use, else makes the launcher and stores the command.
    void addCommand();
    // Makes the command's launcher and shows it in the file manager (never runs it); with
    // `isNew` the command is stored first. Returns at once; `isSigning` until it ends.
    void installShortcut(const HandsFreeCommand& command, bool isNew);
    // A row's pending end word, as typed.
    void editEndWord(const QUuid& id, const QString& text);
    void saveEndWord(const HandsFreeCommand& command);
    void openShortcut(const HandsFreeCommand& command);
    void openVocalShortcutsSettings();
    void startTest(const HandsFreeCommand& command);
    void stopTest();
    // What a row shows about its test; nothing for a row not under test.
    std::optional<QString> testStatus(const HandsFreeCommand& command) const;

    // ---- parts, for the page and the tests
    QLineEdit* defaultEndWordField() const { return m_defaultField; }
    QAbstractButton* addButton() const { return m_addButton; }
    QComboBox* destinationPicker() const { return m_picker; }
    QAbstractButton* chooseAppButton() const { return m_chooseButton; }
    QLineEdit* linkField() const { return m_linkField; }
    QLineEdit* wakePhraseField() const { return m_phraseField; }
    QLineEdit* endWordField() const { return m_endField; }
    QAbstractButton* addShortcutButton() const { return m_addShortcutButton; }
    QAbstractButton* cancelButton() const { return m_cancelButton; }
    QProgressBar* signingIndicator() const { return m_progress; }
    WrappingText* errorLine() const { return m_errorLine; }
    // The open application chooser; null while none is open.
    ApplicationChooserDialog* chooser() const;

    struct Row {
        QUuid id;
        QWidget* widget = nullptr;
        QLineEdit* endWordField = nullptr;
        QAbstractButton* saveButton = nullptr;
        QAbstractButton* makeShortcutButton = nullptr;
        QAbstractButton* openShortcutButton = nullptr;
        QAbstractButton* openSettingsButton = nullptr;
        QAbstractButton* testButton = nullptr;
        QAbstractButton* stopButton = nullptr;
        TextLine* status = nullptr;
    };
    const QList<Row>& rows() const { return m_rows; }

protected:
    // Each appearance reads the stored commands again.
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void buildRows();
    void refresh();
    void restyleFields();
    QLineEdit* makeField(const QString& placeholder);
    void setError(const std::optional<QString>& key);
    HandsFreeCommand commandFor(const QUuid& id) const;

    HandsFreeCursorBridge& m_bridge;
    Services m_services;

    QList<HandsFreeCommand> m_commands;
    bool m_creating = false;
    Destination m_destination = Destination::cursor;
    std::optional<Application> m_chosenApp;
    QString m_link;
    QString m_wakePhrase;
    QString m_endWord;
    std::optional<QString> m_error;
    bool m_signing = false;
    std::optional<QUuid> m_testingID;
    QHash<QUuid, QString> m_editedEndWords;

    QVBoxLayout* m_stack = nullptr;
    QWidget* m_content = nullptr;
    QLineEdit* m_defaultField = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<Row> m_rows;
    QAbstractButton* m_addButton = nullptr;
    QWidget* m_form = nullptr;
    QComboBox* m_picker = nullptr;
    QAbstractButton* m_chooseButton = nullptr;
    QLineEdit* m_linkField = nullptr;
    QLineEdit* m_phraseField = nullptr;
    QLineEdit* m_endField = nullptr;
    QAbstractButton* m_addShortcutButton = nullptr;
    QAbstractButton* m_cancelButton = nullptr;
    QProgressBar* m_progress = nullptr;
    WrappingText* m_errorLine = nullptr;
    QPointer<ApplicationChooserDialog> m_chooser;
    QList<QLineEdit*> m_fields;
    QString m_language;
};
