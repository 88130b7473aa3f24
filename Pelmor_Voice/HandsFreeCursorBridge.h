#pragma once

#include "DictationEngine/EngineTypes.h"
#include "Pelmor_Voice/HandsFreeCommand.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class LauncherStore;

// Where the outside ways of starting hands-free dictation meet the application, and
// where the hands-free settings watch a live test: triggers are recorded here and passed
// on through three closures the application sets at launch; the live test's state
// (armed, delivered text, phase, level) is fed from the engine's callbacks and shown by
// the views. Main thread only; one shared instance lives as long as the process.
class HandsFreeCursorBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QDateTime> lastTriggeredAt READ lastTriggeredAt NOTIFY lastTriggeredAtChanged)
    Q_PROPERTY(std::optional<QString> lastTriggerSource READ lastTriggerSource NOTIFY lastTriggerSourceChanged)
    Q_PROPERTY(bool isShortcutInstalled READ isShortcutInstalled WRITE setShortcutInstalled NOTIFY
                   isShortcutInstalledChanged)
    Q_PROPERTY(bool isTestArmed READ isTestArmed WRITE setTestArmed NOTIFY isTestArmedChanged)
    Q_PROPERTY(QString testTranscript READ testTranscript NOTIFY testTranscriptChanged)
    Q_PROPERTY(LivePhase livePhase READ livePhase WRITE setLivePhase NOTIFY livePhaseChanged)
    Q_PROPERTY(float liveLevel READ liveLevel WRITE setLiveLevel NOTIFY liveLevelChanged)
    Q_PROPERTY(std::optional<QString> liveNotice READ liveNotice WRITE setLiveNotice NOTIFY liveNoticeChanged)

public:
    // Phase of the live test; `failed` carries its message.
    struct LivePhase {
        enum class Kind { idle, listening, processing, succeeded, failed };
        Kind kind = Kind::idle;
        QString message;

        static LivePhase idle() { return { Kind::idle, {} }; }
        static LivePhase listening() { return { Kind::listening, {} }; }
        static LivePhase processing() { return { Kind::processing, {} }; }
        static LivePhase succeeded() { return { Kind::succeeded, {} }; }
        static LivePhase failed(QString message) { return { Kind::failed, std::move(message) }; }
        bool operator==(const LivePhase&) const = default;
    };

    // `clock` dates the triggers; it outlives the bridge.
    explicit HandsFreeCursorBridge(const Clock& clock, QObject* parent = nullptr);

    // The process's bridge, made on first use.
    static HandsFreeCursorBridge& shared();

    // ---- published fields
    const std::optional<QDateTime>& lastTriggeredAt() const { return m_lastTriggeredAt; }
    const std::optional<QString>& lastTriggerSource() const { return m_lastTriggerSource; }
    bool isShortcutInstalled() const { return m_shortcutInstalled; }
    void setShortcutInstalled(bool installed);
    bool isTestArmed() const { return m_testArmed; }
    void setTestArmed(bool armed);
    const QString& testTranscript() const { return m_testTranscript; }
    // The live test's editor writes what the user typed or changed.
    void setTestTranscript(const QString& text);
    const LivePhase& livePhase() const { return m_livePhase; }
    void setLivePhase(const LivePhase& phase);
    float liveLevel() const { return m_liveLevel; }
    void setLiveLevel(float level);
    // A notice about the running hands-free turn (it runs without end-phrase recognition).
    const std::optional<QString>& liveNotice() const { return m_liveNotice; }
    void setLiveNotice(const std::optional<QString>& notice);

    // ---- closures the application sets at launch; absent until then
    std::function<void(const QString& source)> onTrigger;
    std::function<void()> onStop;
    std::function<void(const HandsFreeCommand&)> onTestCommand;

    // ---- operations
    void recordTrigger(const QString& source);
    // Clears the transcript, the trigger record, the phase, the level and the notice; the
    // test stays armed or not as it was.
    void resetLiveTest();
    // Moves the live phase with the engine while the test is armed.
    void engineStateChanged(const EngineState& state);
    // Adds text delivered into our own window while the test is armed.
    void appendTestTranscript(const QString& text);
    // Sets `failed` with `message` and the level to 0.
    void fail(const QString& message);

    // ---- the cursor wake link
    // "<scheme>://wake/cursor".
    static QUrl cursorWakeURL();
    // Host "wake" and path "/cursor", both in any letter case; the scheme is not looked at.
    static bool isCursorWakeURL(const QUrl& url);
    // The first query item named exactly "phrase" of a cursor wake link, decoded; absent
    // without one or when it has no "=".
    static std::optional<QString> cursorPhrase(const QUrl& url);

    // ---- launchers: the desktop entries that stand in for system shortcuts
    // The store the application sets at launch; without one nothing is listed or made.
    void setLauncherStore(std::shared_ptr<LauncherStore> store) { m_launchers = std::move(store); }
    const std::shared_ptr<LauncherStore>& launcherStore() const { return m_launchers; }
    static QString startShortcutEnglishName() { return QStringLiteral("Start Pelmor Roduv"); }
    static QString startShortcutKoreanName();
    // The shipped start launcher under the resource folder `root`, at its top or in
    // "launchers"; the language's own first. Absent when none is shipped.
    static std::optional<QString> shippedStartShortcutURL(bool korean, const QString& root = QStringLiteral(":/"));
    // Writes the start launcher under the language's name and shows it in the file
    // manager (never runs it: that would start dictation); false when none is shipped or
    // it could not be written.
    QCoro::Task<bool> installStartShortcut(bool korean, QString root = QStringLiteral(":/"));
    // Shows the installed start launcher of the interface language (else the other one)
    // in the file manager; nothing when none is installed.
    QCoro::Task<void> openInstalledStartShortcut();
    // Whether one of the listed names (one per line) is the start launcher's.
    static bool isStartShortcutInstalled(const QString& listOutput);
    // The names of our launchers; empty when there are none or no store.
    QCoro::Task<QStringList> listShortcuts();
    // Shows the first launcher of that name in the file manager; nothing when none.
    QCoro::Task<void> openShortcut(QString name);

Q_SIGNALS:
    void lastTriggeredAtChanged();
    void lastTriggerSourceChanged();
    void isShortcutInstalledChanged();
    void isTestArmedChanged();
    void testTranscriptChanged();
    void livePhaseChanged();
    void liveLevelChanged();
    void liveNoticeChanged();

private:
    void setLastTrigger(const std::optional<QDateTime>& at, const std::optional<QString>& source);

    const Clock& m_clock;
    std::optional<QDateTime> m_lastTriggeredAt;
    std::optional<QString> m_lastTriggerSource;
    bool m_shortcutInstalled = false;
    bool m_testArmed = false;
    QString m_testTranscript;
    LivePhase m_livePhase;
    float m_liveLevel = 0;
    std::optional<QString> m_liveNotice;
    std::shared_ptr<LauncherStore> m_launchers;
};

Q_DECLARE_METATYPE(HandsFreeCursorBridge::LivePhase)
