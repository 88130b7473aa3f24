#pragma once

#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/Tidier.h"
#include "Platform/TaskHandle.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class DictationEngineCommands;
class DictationEngineProtocol;
class MeetingCoordinating;
class Scheduler;
struct ShellSessionFlags;

// The developer's end-to-end checks, reached through the "diagnostic" URL routes and the
// "--tryit-check" launch argument (both only while the "diagnostics" setting is on):
//
// - the try-it run replays the recorded fixture through the real engine into the try-it
//   field of onboarding, once per requested mode, and writes "tryit.json";
// - the meeting diagnostic records a meeting for 5 to 120 seconds;
// - the tidy fixture benchmark tidies a built 9,223-character text and writes
//   "tidy-benchmark.json".
//
// Result files are private (0600, replaced atomically), pretty-printed with sorted keys.
// No command shows a message or logs; each run lives in its own task on the main thread.
class DeveloperCommands final : public QObject {
    Q_OBJECT

public:
    static constexpr int maximumStartAttempts = 20;
    static constexpr double startRetryDelay = 0.5;
    static constexpr double watchLimit = 15.0;
    static constexpr double watchStep = 0.02;
    static constexpr double settleDelay = 0.8;
    static constexpr int wavHeaderBytes = 44;

    static QString tryItFileName() { return QStringLiteral("tryit.json"); }
    static QString tidyBenchmarkFileName() { return QStringLiteral("tidy-benchmark.json"); }
    static QString devLoginSecretVariable() { return QStringLiteral("PELMOR_VOICE_DEV_LOGIN_SECRET"); }

    using TidyOperation = std::function<QCoro::Task<TidyResult>(QUrl baseURL, QString text)>;

    struct Collaborators {
        Scheduler& scheduler;
        ShellSessionFlags& flags;
        DictationEngineProtocol& engine;
        DictationEngineCommands& engineCommands;
        // Where the result files go (the application support folder).
        QString resultFolder;
        // The "mixed.wav" fixture; nothing when it is missing or unreadable.
        std::function<std::optional<QByteArray>()> loadFixture;
        std::function<bool()> isAuthorized;
        // Whether the developer sign-in secret is in the environment (only its presence counts).
        std::function<bool()> devLoginSecretPresent;
        std::function<QCoro::Task<void>()> signIn;
        std::function<std::optional<qint64>()> frontmostProcessID;
        qint64 ownProcessID = 0;
        // Read off the main thread (the accessibility bus may be slow to answer).
        std::function<QCoro::Task<bool>()> accessibilityTrusted;
        std::function<void()> activate;
        // Null when this build has no meeting coordinator.
        std::function<MeetingCoordinating*()> meetings;
        // The build number for "version".
        QString version;
        // Tidies a text over the backend (the real one builds a `Tidier` on the account service).
        TidyOperation tidy;
    };

    // The try-it fixture compiled into the resources; nothing when it is missing or unreadable.
    static std::optional<QByteArray> bundledFixture();

    // The onboarding window's side of the try-it run; unset while onboarding is not part of the build.
    struct TryItHooks {
        std::function<void()> startEngine;
        std::function<void()> openOnboardingAtTryIt;
        std::function<void()> bringOnboardingToFront;
        // The try-it field: nothing when there is no onboarding model.
        std::function<std::optional<QString>()> tryText;
        std::function<void(const QString&)> setTryText;
        std::function<std::optional<bool>()> canContinue;
    };

    DeveloperCommands(Collaborators collaborators, TryItHooks tryItHooks, QObject* parent = nullptr);
    ~DeveloperCommands() override;

    const TryItHooks& tryItHooks() const { return m_hooks; }

    // The modes of a try-it URL's "mode" item ("bilingual,english" when absent or empty).
    static QList<DictationMode> tryItModes(const QUrl& url);
    // The meeting diagnostic's duration: "seconds" (20 when absent or not a number), held to 5...120.
    static double meetingDiagnosticSeconds(const QUrl& url);
    // The tidy benchmark's text: 75 paragraphs for the item numbers 1000...1074.
    static QString tidyFixtureText();
    static qsizetype graphemeCount(const QString& text);
    static qsizetype wordCount(const QString& text);
    // Every item number 1000...1074 occurs in `text`.
    static bool allItemNumbersPreserved(const QString& text);

    // Runs the try-it check to its end (or to an early silent stop).
    QCoro::Task<void> runTryItCheck(QUrl url);
    TaskHandle<void> startTryItCheck(const QUrl& url);
    // Starts the meeting diagnostic and returns at once.
    TaskHandle<void> runMeetingDiagnostic(const QUrl& url);
    QCoro::Task<void> runTidyFixtureBenchmark(QUrl baseURL);
    TaskHandle<void> startTidyFixtureBenchmark(const QUrl& baseURL);

private:
    QCoro::Task<QJsonObject> tryMode(DictationMode mode, QByteArray pcm, CancellationToken token);
    // Writes on a worker thread: the main thread never waits on the disk.
    QCoro::Task<void> writeResult(QString fileName, QJsonDocument document) const;

    Collaborators m_c;
    TryItHooks m_hooks;
};
