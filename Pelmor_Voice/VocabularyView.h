#pragma once

#include "Pelmor_Voice/LocalWordsModel.h"
#include "Pelmor_Voice/VocabularyModel.h"
#include "Platform/DesktopAppearance.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class GhostButton;
class ImportSheet;
class ListCard;
class PrimaryButton;
class QAbstractButton;
class QLineEdit;
class StepHeader;
class TextLine;
class WrappingText;

// The words pane of the settings window and the content of the words window. Signed in
// and dictating through the cloud, it shows the backend's word list (statistics, refresh
// and import, search, add, and each term with its switch and remove button). Signed out or
// in local mode it edits the local replacement rules instead. It presents the import sheet
// while an import runs.
//
// The view holds no vocabulary logic: it binds its fields to the models and calls their
// operations. The server model belongs to the caller; the local words model is the view's
// own. Each time the view is shown it re-reads the local rules and, unless the model is a
// preview, nobody is signed in or local mode is on, loads the server list. Main thread only.
class VocabularyView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int windowPadding = 28;
    static constexpr QSize minimumWindowSize{640, 560};

    struct Options {
        // Inside the settings window (no padding, no background, no minimum size).
        bool embedded = false;
        bool isGuest = false;
        bool isSignedOut = false;
        bool isLocalMode = false;
        // Passed by the settings window; not used by this view.
        std::function<void()> onOpenAccount = {};
        // The local rules file; none: the dictionary's default file.
        std::optional<QString> localWordsFile = std::nullopt;
    };

    // What the server list's empty state says.
    struct EmptyState {
        QString icon;
        QString title;
        QString body;
        bool operator==(const EmptyState&) const = default;
    };

    VocabularyView(VocabularyModel& model, Options options, QWidget* parent = nullptr);
    ~VocabularyView() override;

    // The account changed under an open pane: picks the face again.
    void setAccountState(bool isGuest, bool isSignedOut, bool isLocalMode);

    static EmptyState serverEmptyState(const QString& query, bool isGuest, bool korean);
    static EmptyState localEmptyState();
    // The window colour behind the stand-alone window's content.
    static QColor windowColor(ColorScheme scheme);
    // The red of error lines.
    static QColor errorColor(ColorScheme scheme);

    VocabularyModel& model() const { return m_model; }
    LocalWordsModel& localWords() const { return *m_localWords; }
    const Options& options() const { return m_options; }
    bool showsLocalFace() const { return m_options.isSignedOut || m_options.isLocalMode; }

    // For tests: the parts as shown.
    ListCard* termList() const { return m_terms; }
    ListCard* ruleList() const { return m_rules; }
    QLineEdit* searchField() const { return m_search; }
    QLineEdit* addField() const { return m_newWord; }
    QLineEdit* fromField() const { return m_from; }
    QLineEdit* toField() const { return m_to; }
    QAbstractButton* refreshButton() const;
    QAbstractButton* importButton() const;
    QAbstractButton* addButton() const;
    QAbstractButton* localAddButton() const;
    QString statsText() const;
    bool showsStats() const;
    bool showsActions() const;
    std::optional<QString> errorText() const;
    std::optional<QString> localErrorText() const;
    // The empty state the server list shows, if it shows one.
    std::optional<EmptyState> shownEmptyState() const;
    ImportSheet* importSheet() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildServerFace();
    QWidget* buildLocalFace();
    void refreshFace();
    void refreshTexts();
    void refreshTerms();
    void refreshStats();
    void refreshBusy();
    void refreshError();
    void refreshRules();
    void refreshLocalError();
    void refreshLocalAdd();
    void refreshSheet();
    QWidget* makeEmptyState(const EmptyState& state, int minimumHeight, bool centredBody);

    VocabularyModel& m_model;
    Options m_options;
    std::unique_ptr<LocalWordsModel> m_localWords;

    QWidget* m_serverFace = nullptr;
    StepHeader* m_serverHeader = nullptr;
    TextLine* m_stats = nullptr;
    QWidget* m_actions = nullptr;
    GhostButton* m_refresh = nullptr;
    GhostButton* m_import = nullptr;
    QLineEdit* m_search = nullptr;
    QLineEdit* m_newWord = nullptr;
    PrimaryButton* m_add = nullptr;
    ListCard* m_terms = nullptr;
    WrappingText* m_error = nullptr;
    std::optional<EmptyState> m_shownEmpty;

    QWidget* m_localFace = nullptr;
    StepHeader* m_localHeader = nullptr;
    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;
    PrimaryButton* m_localAdd = nullptr;
    ListCard* m_rules = nullptr;
    WrappingText* m_localError = nullptr;

    QPointer<ImportSheet> m_sheet;
};
