// The wake controller's developer routes: the diagnostic insert, which types a link's
// text into a wake target without speaking, and the end-phrase benchmark, which replays
// recorded utterances as hands-free turns while the recogniser listens.
#include "Pelmor_Voice/WakeController.h"

#include "DictationEngine/HandsFreeEngine.h"
#include "Pelmor_Voice/ContainedFolder.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/URLCommandRouter.h"
#include "Pelmor_Voice/WakeBenchmarkCase.h"
#include "Pelmor_Voice/WakeTargetsFile.h"
#include "Platform/AccessibilityReader.h"
#include "Platform/CancellableSleep.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/PrivateFiles.h"
#include "Platform/SyntheticKeyboard.h"
#include "Platform/TaskHandle.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cmath>

namespace {

// Created on first use and shared by every route in this file, so all diagnostic and benchmark
// lines go to the same "wake" log.
const Logger& wakeLog()
{
    static const Logger logger(QStringLiteral("wake"));
    return logger;
}

// True only for a present, non-empty string; removeInsertedText needs both the field's role and
// its description to be filled before it searches for the field.
bool isFilled(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// Counts the whitespace characters at the start of the text, e.g. "  hi" gives 2. The insertion is
// compared against the trimmed value, so this offset maps that comparison back onto the field's
// raw text.
qsizetype leadingBlank(const QString& text)
{
    qsizetype count = 0;
    while (count < text.size() && text.at(count).isSpace())
        ++count;
    return count;
}

// Whole milliseconds of a span in seconds, the fraction cut off.
qint64 cutMilliseconds(double seconds)
{
    // Truncates toward zero: 1.2349 s gives 1234 ms, and -0.0015 s gives -1 ms rather than -2.
    return qint64(std::trunc(seconds * 1000));
}

// A file name for a log line: no control characters.
QString loggable(const QString& name)
{
    // Replaces each character of category Other_Control with '?' and keeps every other character
    // as it is.
    QString clean;
    for (const QChar c : name)
        clean.append(c.category() == QChar::Other_Control ? QChar(u'?') : c);
    return clean;
}

// Sleeps on the scheduler; a cancelled sleep simply ends early.
QCoro::Task<void> pause(Scheduler& scheduler, double seconds)
{
    // Any exception from the sleep is swallowed, so callers only see the sleep end. They then
    // re-check the weak self before touching the controller.
    try {
        QCoro::Task<void> sleeping = sleepFor(scheduler, seconds, CancellationToken());
        co_await sleeping;
    } catch (...) {
    }
}

// Shared between the replay callback and the polling loop of runEndPhraseBenchmark. `text` stays
// unset until the engine reports the replay's result, and the loop waits on it.
struct ReplayHolder {
    std::optional<QString> text;
    double latencyMS = 0;
    bool submit = false;
};

} // namespace

// Reads the router's diagnostics setting anew on each call; false when it was never set.
bool WakeController::diagnosticsOn() const
{
    return m_c.defaults.boolValue(URLCommandRouter::diagnosticsKey(), false);
}

// A CR LF pair or a lone CR becomes one "\n", and a surrogate pair is copied whole and counted as
// one character. Example: "a\r\n\tb" gives "a\nb": the tab is Other_Control and is dropped.
QString WakeController::diagnosticText(const QString& text)
{
    QString clean;
    clean.reserve(std::min<qsizetype>(text.size(), diagnosticTextLimit));
    qsizetype characters = 0;
    for (qsizetype index = 0; index < text.size() && characters < diagnosticTextLimit; ++index) {
        const QChar c = text.at(index);
        // On a CR followed by LF, the CR is skipped here and the LF is kept on the next pass,
        // because of the line-break exception in the control check below.
        if (c == QLatin1Char('\r')) {
            // A CR LF or a lone CR is one line break.
            if (index + 1 < text.size() && text.at(index + 1) == QLatin1Char('\n'))
                continue;
            clean.append(QLatin1Char('\n'));
            ++characters;
            continue;
        }
        if (c != QLatin1Char('\n') && c.category() == QChar::Other_Control)
            continue;
        // Only a complete high-low pair is appended; a surrogate without its partner is never
        // appended.
        if (c.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
            clean.append(c);
            clean.append(text.at(++index));
        } else if (!c.isSurrogate()) {
            clean.append(c);
        }
        ++characters;
    }
    return clean;
}

// ---- the diagnostic insert

void WakeController::handleDiagnosticInsertURL(const QUrl& url)
{
    // Any local program can open a link: text typed from one is a developer's tool only.
    if (!m_c.ownIdentifier.endsWith(QStringLiteral(".dev")) || !diagnosticsOn())
        return;
    // A missing "target" gives an empty id, which diagnosticInsert takes to mean the file's first
    // target.
    const QString targetID = URLCommandRouter::queryItemValue(QStringLiteral("target"), url).value_or(QString());
    const QString text = diagnosticText(URLCommandRouter::queryItemValue(QStringLiteral("text"), url).value_or(QString()));
    // Text that is empty after cleaning has nothing to deliver, so no task is spawned.
    if (text.isEmpty())
        return;
    // Only the exact value "1" turns these flags on; an absent or any other value leaves them
    // false.
    const bool submit = URLCommandRouter::queryItemValue(QStringLiteral("submit"), url) == QStringLiteral("1");
    const bool cleanup = URLCommandRouter::queryItemValue(QStringLiteral("cleanup"), url) == QStringLiteral("1");
    std::weak_ptr<WakeController*> weak = m_self;
    // The task holds the controller only weakly, so a controller destroyed before the task runs
    // makes it end at once.
    TaskHandle<void>::spawn(m_c.scheduler, [weak, targetID, text, submit, cleanup](CancellationToken) -> QCoro::Task<void> {
        const auto self = weak.lock();
        if (!self)
            co_return;
        QCoro::Task<void> insert = (*self)->diagnosticInsert(targetID, text, submit, cleanup);
        co_await insert;
    });
}

QCoro::Task<void> WakeController::diagnosticInsert(QString targetID, QString text, bool submit, bool cleanup)
{
    std::weak_ptr<WakeController*> weak = m_self;
    // The targets file is read anew for each link, so edits to it apply without a restart.
    QCoro::Task<WakeTargetConfig::Reading> loading = m_targetsFile->load();
    const WakeTargetConfig::Reading reading = co_await loading;
    // Every await is followed by this check: the controller may be gone when the task resumes.
    if (!weak.lock())
        co_return;
    std::optional<WakeTarget> target;
    if (!targetID.isEmpty()) {
        // The id match ignores case, and the first matching target wins.
        const QString wanted = targetID.toLower();
        for (const WakeTarget& candidate : reading.targets) {
            if (candidate.id.toLower() == wanted) {
                target = candidate;
                break;
            }
        }
    } else if (!reading.targets.isEmpty()) {
        target = reading.targets.constFirst();
    }
    if (!target)
        co_return;

    // Set before activation and left set afterwards, including when activation or delivery does
    // not happen.
    m_currentTarget = target;
    QCoro::Task<bool> activation = activateTarget(*target);
    const bool activated = co_await activation;
    if (!weak.lock())
        co_return;
    const std::optional<RunningApplication> front = m_c.workspace.frontmostApplication();
    const std::optional<QString> frontID = front ? front->identifier : std::nullopt;
    wakeLog().notice(QStringLiteral("debug_handsfree"),
                     { { QStringLiteral("focused"), activated },
                       { QStringLiteral("front"), frontID.value_or(QStringLiteral("nil")) } });
    // Text is delivered only when activation succeeded and the target's application is the one in
    // front; an absent front application never matches.
    if (!activated || frontID != target->bundleID)
        co_return;
    m_c.engine.deliverHandsFreeText(text, submit);
    // Submitted text is never cleaned up; unsubmitted text is removed only when "cleanup" was "1".
    if (submit || !cleanup)
        co_return;

    // After the 1.8 s wait, removal goes ahead only if the target is still in front, since removal
    // may send keys to whatever window is in front.
    QCoro::Task<void> waiting = pause(m_c.scheduler, diagnosticCleanupSeconds);
    co_await waiting;
    if (!weak.lock())
        co_return;
    const std::optional<RunningApplication> later = m_c.workspace.frontmostApplication();
    if (!later || later->identifier != target->bundleID)
        co_return;
    QCoro::Task<bool> removal = removeInsertedText(*target);
    const bool removed = co_await removal;
    if (!weak.lock())
        co_return;
    // The stored insertion is forgotten whether or not the removal worked.
    m_lastInserted.remove(target->bundleID);
    if (removed)
        wakeLog().notice(QStringLiteral("debug_handsfree_cleaned"));
}

QCoro::Task<bool> WakeController::removeInsertedText(WakeTarget target)
{
    // Without the field we cannot tell our text from the user's: nothing is removed.
    if (!isFilled(target.axFieldRole) || !isFilled(target.axFieldDescription))
        co_return false;
    // A target whose application is not running has no field to clean, so the answer is false.
    const std::optional<RunningApplication> app = runningApplication(target.bundleID);
    if (!app)
        co_return false;
    std::weak_ptr<WakeController*> weak = m_self;
    AccessibilityReader& accessibility = m_c.accessibility;
    SyntheticKeyboard& keyboard = m_c.keyboard;
    QCoro::Task<std::optional<AccessibleElement>> finding
        = findElement(app->processID, *target.axFieldRole, *target.axFieldDescription);
    const std::optional<AccessibleElement> field = co_await finding;
    if (!field || !weak.lock())
        co_return false;
    QCoro::Task<AccessibleFieldReading> fieldReading
        = accessibility.readField(*field, AccessibilityReader::Value, accessibilityTimeoutSeconds);
    const AccessibleFieldReading reading = co_await fieldReading;
    if (!weak.lock())
        co_return false;
    // A field whose value could not be read counts as empty, so nothing is removed.
    const QString value = reading.value.value_or(QString());
    const QString text = value.trimmed();
    const QString stored = m_lastInserted.value(target.bundleID);
    if (stored.isEmpty() || text.isEmpty())
        co_return false;
    // The field holds our insertion or its beginning: nothing of anyone else's is there.
    if (stored.startsWith(text)) {
        // The field holds a prefix of our insertion, e.g. stored "hello world" and field "hello".
        // Select-all and delete clear it, but only after the field is refocused and its
        // application is confirmed in front, because these keys go to the front window.
        QCoro::Task<bool> focusing = accessibility.grabFocus(*field, accessibilityTimeoutSeconds);
        co_await focusing;
        QCoro::Task<bool> front = waitForFrontmost(target.bundleID, refocusWaitSeconds);
        if (!co_await front || !weak.lock())
            co_return false;
        QCoro::Task<bool> selecting = keyboard.sendEditingKey(SyntheticKeyboard::EditingKey::selectAll);
        co_await selecting;
        QCoro::Task<bool> deleting = keyboard.sendEditingKey(SyntheticKeyboard::EditingKey::deleteBackward);
        const bool deleted = co_await deleting;
        co_return deleted;
    }
    // Our insertion followed by what was typed since: only ours goes.
    if (text.startsWith(stored)) {
        // Our insertion is followed by the user's typing, e.g. raw value "  hello world more" with
        // stored "hello world". The range (2, 11) is deleted through accessibility, and the user's
        // typing stays.
        QCoro::Task<bool> deleting = accessibility.deleteText(
            *field, AccessibleTextRange { leadingBlank(value), stored.size() }, accessibilityTimeoutSeconds);
        const bool deleted = co_await deleting;
        co_return deleted;
    }
    // Any other content, such as text edited before or inside ours, means nothing is removed.
    co_return false;
}

// ---- the end-phrase benchmark

void WakeController::handleWakeBenchmarkURL(const QUrl& url)
{
    // Unlike the diagnostic insert, this route needs only the diagnostics setting, not a ".dev"
    // identifier.
    if (!diagnosticsOn())
        return;
    const QString named = URLCommandRouter::queryItemValue(QStringLiteral("dir"), url).value_or(QString());
    // The benchmark reads and writes the folder it is named: only inside our own.
    const std::optional<QString> folder = ContainedFolder::resolve(named, QFileInfo(m_c.targetsPath).absolutePath());
    // A folder that ContainedFolder does not resolve within the directory of the targets file is
    // refused and logged.
    if (!folder) {
        wakeLog().notice(QStringLiteral("wake_bench_refused"));
        return;
    }
    // Checked here to answer the link at once, and again when the task runs, because the flag is
    // only set there.
    if (m_benchmarkRunning) {
        wakeLog().notice(QStringLiteral("wake_bench_busy"));
        return;
    }
    std::weak_ptr<WakeController*> weak = m_self;
    const QString path = *folder;
    TaskHandle<void>::spawn(m_c.scheduler, [weak, path](CancellationToken) -> QCoro::Task<void> {
        const auto self = weak.lock();
        if (!self)
            co_return;
        QCoro::Task<void> run = (*self)->runEndPhraseBenchmark(path);
        co_await run;
    });
}

QCoro::Task<void> WakeController::runEndPhraseBenchmark(QString folder)
{
    if (m_benchmarkRunning) {
        wakeLog().notice(QStringLiteral("wake_bench_busy"));
        co_return;
    }
    // A hands-free turn running now would share the recognition state with the replays.
    if (m_c.engine.isHandsFreeListening()) {
        wakeLog().notice(QStringLiteral("wake_bench_busy"));
        co_return;
    }
    // Set before the first await, so a second link arriving during the run is logged as busy.
    m_benchmarkRunning = true;
    std::weak_ptr<WakeController*> weak = m_self;
    Scheduler& scheduler = m_c.scheduler;

    // Listing and reading the case files run on a worker thread; the coroutine resumes on the main
    // thread after each one.
    QFuture<QStringList> listing = QtConcurrent::run([folder] { return WakeBenchmarkCase::caseFiles(folder); });
    const QStringList files = co_await listing;
    if (!weak.lock())
        co_return;

    QJsonArray results;
    for (qsizetype index = 0; index < files.size(); ++index) {
        const QString name = files.at(index);
        const QString path = folder + QLatin1Char('/') + name;
        QFuture<std::variant<WakeBenchmarkCase, WakeBenchmarkCase::Skipped>> reading
            = QtConcurrent::run([path] { return WakeBenchmarkCase::read(path); });
        const std::variant<WakeBenchmarkCase, WakeBenchmarkCase::Skipped> outcome = co_await reading;
        if (!weak.lock())
            co_return;
        // A file that cannot be used as a case is logged with its sanitised name and reason, and
        // adds no result.
        if (const auto* skipped = std::get_if<WakeBenchmarkCase::Skipped>(&outcome)) {
            wakeLog().notice(QStringLiteral("wake_bench_skipped"),
                             { { QStringLiteral("file"), loggable(name) }, { QStringLiteral("reason"), skipped->reason } });
            continue;
        }
        const WakeBenchmarkCase& item = std::get<WakeBenchmarkCase>(outcome);
        const bool hints = wakeHints(m_c.defaults);

        // Each case gets a fresh recognition. The finishing flag and the end-phrase time are reset
        // so the previous case's values cannot be read as this one's.
        startRecognition();
        m_finishing = false;
        m_endPhraseSeenAt.reset();
        // The callback holds the holder through its shared pointer, so the holder stays alive for
        // a result that arrives after the replay returned.
        auto holder = std::make_shared<ReplayHolder>();
        QCoro::Task<std::optional<double>> replay = m_c.engine.replayHandsFreeAudio(
            item.pcm, [holder](const QString& text, double latencyMS, bool submit) {
                holder->text = text;
                holder->latencyMS = latencyMS;
                holder->submit = submit;
            });
        // When the engine gives no stream start time, the two lag figures are left out of this
        // case's result.
        const std::optional<double> streamStart = co_await replay;
        if (!weak.lock())
            co_return;
        const double returnedAt = now();
        // Polls every 0.05 s for at most 15 s after the replay returned, about 300 polls, waiting
        // for the holder's text.
        while (!holder->text && now() - returnedAt < benchmarkResultSeconds) {
            QCoro::Task<void> polling = pause(scheduler, benchmarkPollSeconds);
            co_await polling;
            if (!weak.lock())
                co_return;
        }
        stopRecognition();

        QJsonObject result { { QStringLiteral("file"), item.fileName }, { QStringLiteral("hints"), hints } };
        if (streamStart) {
            // Lag from the end of speech to the end phrase being heard: start 100.0, speechEnd 2.0
            // and seen at 102.35 give 350. Null when the phrase was never heard.
            result.insert(QStringLiteral("end_phrase_detect_lag_ms"),
                          m_endPhraseSeenAt
                              ? QJsonValue(cutMilliseconds(*m_endPhraseSeenAt - *streamStart - item.speechEnd))
                              : QJsonValue(QJsonValue::Null));
            // How long after the end of speech the replay returned, measured with the same stream
            // start time.
            result.insert(QStringLiteral("stop_after_speech_end_ms"),
                          cutMilliseconds(returnedAt - *streamStart - item.speechEnd));
        }
        if (holder->text) {
            result.insert(QStringLiteral("text"), *holder->text);
            result.insert(QStringLiteral("release_to_ready_ms"), qint64(std::trunc(holder->latencyMS)));
            result.insert(QStringLiteral("would_submit"), holder->submit);
        } else {
            // A case whose result did not arrive in time has a null text and no latency or submit
            // fields.
            result.insert(QStringLiteral("text"), QJsonValue(QJsonValue::Null));
        }
        results.append(result);

        // Pauses 1.5 s between cases, but not after the last one.
        if (index + 1 < files.size()) {
            QCoro::Task<void> resting = pause(scheduler, benchmarkPauseSeconds);
            co_await resting;
            if (!weak.lock())
                co_return;
        }
    }

    // Objects keep their keys sorted, so the indented form is pretty-printed and sorted.
    const QString file = folder + QLatin1Char('/')
        + (wakeHints(m_c.defaults) ? QStringLiteral("results-hints.json") : QStringLiteral("results-nohints.json"));
    const QByteArray bytes = QJsonDocument(results).toJson(QJsonDocument::Indented);
    // The JSON bytes are written on a worker thread, and only whether the write succeeded comes
    // back.
    QFuture<bool> writing = QtConcurrent::run([file, bytes] { return PrivateFiles::write(file, bytes).ok; });
    const bool written = co_await writing;
    if (!weak.lock())
        co_return;
    // The running flag is cleared only here, after the write completes, whether or not the write
    // succeeded.
    m_benchmarkRunning = false;
    if (!written)
        wakeLog().error(QStringLiteral("wake_bench_write_failed"));
    // "n" counts the results written; skipped files are not included.
    wakeLog().notice(QStringLiteral("wake_bench_done"), { { QStringLiteral("n"), qint64(results.size()) } });
}
