#pragma once

#include "DictationEngine/EngineTypes.h"
#include "Platform/RunningApplication.h"
#include "Platform/TaskHandle.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AccessibilityReader;
class DictationEngineCommands;
class DictationEngineProtocol;
class Pasteboard;
class Scheduler;
class Workspace;

// The developer's dictation benchmark, started by a "diagnostic" URL (only while the
// "diagnostics" setting is on): replays a recorded fixture through the real engine as
// synthetic push-to-talk turns into a running application's focused field, and measures
// from each synthetic release until the pasted text shows in that field.
//
// URL items (the first of each name counts): "mode" (comma-separated "bilingual" and
// "english", default both), "n" (runs per mode, 1...20, default 10), "fixture" (a WAV
// compiled into the resources, default "mixed"), "seconds" (the audio's length: the
// fixture repeated or cut; absent, 0 or not a number: the fixture as it is; at most 600)
// and "target" (a name of the target table, default "textedit").
//
// A run ends when the engine fails the turn, when the text it pasted shows in the field
// (still looked for after the engine's brief "pasted" state is over), or after 45 s.
// Its only output is "benchmark.json" in the result folder: one row per run, private
// (0600, replaced atomically) and written off the main thread. A benchmark that cannot
// start (not the real engine, a fixture or target that is not there) writes nothing; one
// runs at a time, and a URL that comes meanwhile is refused. Main thread only.
class DictationBenchmark final : public QObject {
    Q_OBJECT

public:
    static constexpr double activationSettleSeconds = 0.6;
    static constexpr double pollSeconds = 0.003;
    static constexpr double resultLimitSeconds = 45.0;
    static constexpr double afterRunSeconds = 0.7;
    // Each read of the target's field gives up after this long (it counts as empty).
    static constexpr double fieldReadTimeoutSeconds = 0.5;
    static constexpr int defaultRunsPerMode = 10;
    static constexpr int maximumRunsPerMode = 20;
    static constexpr double maximumAudioSeconds = 600.0;
    static constexpr int wavHeaderBytes = 44;
    static constexpr int pcmBytesPerSecond = 48'000;

    static QString resultFileName() { return QStringLiteral("benchmark.json"); }

    // Target names to application identifiers (desktop-file id, WM_CLASS class or
    // executable), each list in order of preference: the first one running is used.
    using TargetTable = QMap<QString, QStringList>;
    // "textedit", "slack" and "browser" on a Linux desktop.
    static TargetTable standardTargets();

    struct Collaborators {
        Scheduler& scheduler;
        DictationEngineProtocol& engine;
        DictationEngineCommands& engineCommands;
        Workspace& workspace;
        AccessibilityReader& accessibility;
        Pasteboard& pasteboard;
        QString resultFolder;
        TargetTable targets;
        // The WAV file of a checked fixture name; nothing when there is none.
        std::function<std::optional<QByteArray>(const QString& name)> loadFixture;
    };

    explicit DictationBenchmark(Collaborators collaborators, QObject* parent = nullptr);
    ~DictationBenchmark() override;

    // The fixture compiled into the resources under `name`; nothing when there is none.
    static std::optional<QByteArray> bundledFixture(const QString& name);

    // The pieces of the URL, as the runs use them.
    static QList<DictationMode> modes(const QUrl& url);
    static int runsPerMode(const QUrl& url);
    // 1 to 64 characters of a-z, 0-9, "_" and "-".
    static bool isValidFixtureName(const QString& name);
    // The PCM after a 44-byte header of 16-bit mono PCM at 24 kHz; nothing for any other file.
    static std::optional<QByteArray> pcmOf(const QByteArray& wav);
    // The audio played for the URL's "seconds" item.
    static QByteArray audioFor(const QByteArray& pcm, const QUrl& url);

    // Starts a benchmark and returns at once; nothing when one is already running (the URL
    // is refused and logged).
    std::optional<TaskHandle<void>> start(const QUrl& url);
    bool isRunning() const { return m_running; }

    // The text of the focused element of the application of `processID`; nothing when it
    // has none or it cannot be read in time.
    QCoro::Task<std::optional<QString>> focusedFieldText(qint64 processID);

private:
    struct Plan {
        QList<DictationMode> modes;
        int runsPerMode = defaultRunsPerMode;
        QByteArray audio;
        QString targetName;
        RunningApplication target;
    };

    // The run's settings, or nothing (with the reason logged) when it cannot run.
    std::optional<Plan> prepare(const QUrl& url);
    std::optional<RunningApplication> runningTarget(const QString& name);
    QCoro::Task<void> run(QUrl url);
    // One run's row.
    QCoro::Task<QJsonObject> measure(const Plan& plan, DictationMode mode, int index);
    QCoro::Task<void> pause(double seconds);
    std::optional<QString> clipboardText();
    static void logRun(const QJsonObject& row, std::optional<double> milliseconds);
    QCoro::Task<void> writeResults(QJsonArray rows) const;

    Collaborators m_c;
    bool m_running = false;
};
