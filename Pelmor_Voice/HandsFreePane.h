#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ApplicationCatalog;
class Chip;
class Defaults;
class HandsFreeCommandsView;
class HandsFreeCursorBridge;
class HandsFreeGuideImage;
class HandsFreeInstallCheck;
class HandsFreeLiveTest;
class HandsFreeStepHeader;
class HandsFreeTroubleshooting;
class LinkButton;
class OnboardingModel;
class Pasteboard;
class QAbstractButton;
class QScrollArea;
class QVBoxLayout;
class Scheduler;
class WrappingText;

// The hands-free page: how to start dictation without the keyboard on this desktop. Three
// steps (add the start launcher, give it a key in the desktop's keyboard settings, press
// it or say a phrase to a voice-control tool), then a live test of any hands-free turn, a
// folding troubleshooting section and a privacy note, in a column at most 560 wide that
// scrolls. While the page is on screen the bridge's test is armed and the launchers are
// checked every 1.5 s; hiding disarms and stops. Its own small state (copied marks, the
// error lines, the fold) starts afresh at each show. Main thread.
class HandsFreePane final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumColumnWidth = 560;

    struct Services {
        Scheduler& scheduler;
        // Where copies go; absent: nothing is copied.
        Pasteboard* pasteboard = nullptr;
        // Opens the desktop's keyboard-shortcut settings; false when none could be opened.
        std::function<bool()> openVocalShortcuts = {};
        // Shows the trigger keys; absent: the links to them are left out.
        std::function<void()> onOpenKeys = {};
        // Where the start launcher and the guide pictures are looked for.
        QString resourceRoot = QStringLiteral(":/");
        double installCheckIntervalSeconds = 1.5;
        // Where the user's own commands are stored; absent: the standard store.
        Defaults* defaults = nullptr;
        // What the commands' application chooser lists; absent: nothing.
        ApplicationCatalog* applications = nullptr;
    };

    // The sample phrases for voice-control tools, in order.
    static QStringList samplePhrases();
    // The start launcher's name in the interface language.
    static QString startShortcutDisplayName();
    // What the page's copies do: empties the clipboard, then puts `text` on it alone as
    // plain text. Nothing without a pasteboard.
    static void copyText(Pasteboard* pasteboard, const QString& text);

    // `model` is the settings' onboarding model: a change of it redraws the page.
    HandsFreePane(OnboardingModel* model, HandsFreeCursorBridge& bridge, Services services, QWidget* parent = nullptr);
    ~HandsFreePane() override;

    // ---- actions
    void addStartShortcut();
    void openStartShortcut();
    void openKeyboardSettings();
    void copyPhrase(const QString& phrase);
    void copyCursorURL();
    void toggleTroubleshooting();
    void startLiveTest();

    // ---- view state
    const std::optional<QString>& copiedPhrase() const { return m_copiedPhrase; }
    bool shortcutOpenError() const { return m_shortcutOpenError; }
    bool keyboardSettingsMissing() const { return m_keyboardSettingsMissing; }
    bool isTroubleshootingUnfolded() const;
    bool isURLCopied() const;
    bool isInstallCheckRunning() const;

    // ---- parts, for the host and the tests
    // Where the editor of the user's own hands-free commands goes.
    QVBoxLayout* commandsSlot() const { return m_commandsSlot; }
    HandsFreeCommandsView* commandsView() const { return m_commandsView; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QWidget* column() const { return m_column; }
    HandsFreeStepHeader* stepHeader(int step) const;
    HandsFreeGuideImage* guideImage(int step) const;
    QAbstractButton* addShortcutButton() const { return m_addButton; }
    QAbstractButton* openShortcutButton() const { return m_openButton; }
    QAbstractButton* openSettingsButton() const { return m_settingsButton; }
    Chip* addedChip() const { return m_addedChip; }
    QWidget* shortcutErrorLine() const { return m_errorLine; }
    QWidget* keyboardSettingsHelp() const { return m_settingsHelp; }
    QList<QAbstractButton*> phraseButtons() const { return m_phraseButtons; }
    WrappingText* copiedLine() const { return m_copiedLine; }
    HandsFreeLiveTest* liveTest() const { return m_liveTest; }
    HandsFreeTroubleshooting* troubleshooting() const { return m_troubleshooting; }
    QList<LinkButton*> keysLinks() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void refresh();
    void resetViewState();

    HandsFreeCursorBridge& m_bridge;
    QPointer<OnboardingModel> m_model;
    Services m_services;
    std::unique_ptr<HandsFreeInstallCheck> m_installCheck;
    QPointer<QObject> m_alive;

    std::optional<QString> m_copiedPhrase;
    bool m_shortcutOpenError = false;
    bool m_keyboardSettingsMissing = false;
    quint64 m_addGeneration = 0;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_commandsSlot = nullptr;
    // Made once: its form and pending edits outlive a rebuild of the page.
    HandsFreeCommandsView* m_commandsView = nullptr;
    QList<HandsFreeStepHeader*> m_headers;
    QList<HandsFreeGuideImage*> m_guides;
    QAbstractButton* m_addButton = nullptr;
    QAbstractButton* m_openButton = nullptr;
    QAbstractButton* m_settingsButton = nullptr;
    Chip* m_addedChip = nullptr;
    QWidget* m_errorLine = nullptr;
    QWidget* m_settingsHelp = nullptr;
    QList<QAbstractButton*> m_phraseButtons;
    WrappingText* m_copiedLine = nullptr;
    HandsFreeLiveTest* m_liveTest = nullptr;
    HandsFreeTroubleshooting* m_troubleshooting = nullptr;
    LinkButton* m_keysLink = nullptr;
};
