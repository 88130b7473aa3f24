/*
 * Measures how long dictation takes to show up in another application: a WAV fixture is replayed
 * through the dictation engine into a running target, and the time from release until the pasted
 * text appears in the focused field is recorded. start allows one run at a time and spawns run,
 * which asks prepare for a Plan built from the URL query ("mode", "n", "fixture", "seconds",
 * "target"). run then calls measure once per mode and run index, pausing between runs. measure
 * polls the engine state and reads the field through accessibility, and writeResults saves all
 * rows as indented JSON on a worker thread.
 */
#include "Pelmor_Voice/DictationBenchmark.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "Pelmor_Voice/DeveloperCommands.h"
#include "Pelmor_Voice/DictationEngineCommands.h"
#include "Pelmor_Voice/URLCommandRouter.h"
#include "Platform/AccessibilityReader.h"
#include "Platform/CancellableSleep.h"
#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "Platform/Pasteboard.h"
#include "Platform/PrivateFiles.h"
#include "Platform/Scheduler.h"
#include "Platform/Workspace.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <cmath>

namespace {

// Builds a new logger in the "app" category on every call.
Logger benchmarkLog()
{
    return Logger(QStringLiteral("app"));
}

// Reads an unaligned little-endian value at `offset`; the caller must make sure the bytes reach
// that far, as pcmOf does by checking the size against wavHeaderBytes first.
quint16 le16(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

quint32 le32(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

} // namespace

DictationBenchmark::DictationBenchmark(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_c(std::move(collaborators))
{
}

DictationBenchmark::~DictationBenchmark() = default;

// Each benchmark target name maps to identifiers tried in order; runningTarget takes the first
// listed identifier that has a running application, so earlier entries win over later ones.
DictationBenchmark::TargetTable DictationBenchmark::standardTargets()
{
    // Each application under its desktop-file id first, then the window class or
    // executable it shows when its windows name no desktop file.
    return {
        { QStringLiteral("textedit"),
          { QStringLiteral("org.gnome.TextEditor"), QStringLiteral("gnome-text-editor"), QStringLiteral("org.gnome.gedit"),
            QStringLiteral("Gedit"), QStringLiteral("gedit"), QStringLiteral("org.xfce.mousepad"),
            QStringLiteral("Mousepad"), QStringLiteral("mousepad"), QStringLiteral("org.kde.kwrite"),
            QStringLiteral("kwrite"), QStringLiteral("org.kde.kate"), QStringLiteral("kate") } },
        { QStringLiteral("slack"),
          { QStringLiteral("com.slack.Slack"), QStringLiteral("slack"), QStringLiteral("slack_slack"),
            QStringLiteral("Slack") } },
        { QStringLiteral("browser"),
          { QStringLiteral("firefox-esr"), QStringLiteral("firefox"), QStringLiteral("org.mozilla.firefox"),
            QStringLiteral("firefox_firefox"), QStringLiteral("Firefox-esr"), QStringLiteral("Firefox"),
            QStringLiteral("chromium"), QStringLiteral("org.chromium.Chromium"), QStringLiteral("chromium_chromium"),
            QStringLiteral("Chromium") } },
    };
}

// The name is checked before it becomes part of the resource path, so it can hold no slash or dot;
// a missing resource gives nullopt.
std::optional<QByteArray> DictationBenchmark::bundledFixture(const QString& name)
{
    if (!isValidFixtureName(name))
        return std::nullopt;
    QFile file(QStringLiteral(":/fixtures/") + name + QStringLiteral(".wav"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The default is "bilingual,english". Pieces that name no mode are dropped silently, so the list
// may be empty, and then run measures nothing and writes an empty array.
QList<DictationMode> DictationBenchmark::modes(const QUrl& url)
{
    const QString value
        = URLCommandRouter::queryItemValue(QStringLiteral("mode"), url).value_or(QStringLiteral("bilingual,english"));
    QList<DictationMode> modes;
    for (const QString& piece : value.split(QLatin1Char(','))) {
        if (const std::optional<DictationMode> mode = dictationModeFromRawValue(piece))
            modes.append(*mode);
    }
    return modes;
}

// Only a signed whole number is parsed; text like "1.5", "abc" or an overflowing value keeps the
// default. The result is clamped to 1..maximumRunsPerMode, so "n=0" and "n=-5" both give 1.
int DictationBenchmark::runsPerMode(const QUrl& url)
{
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    const QString value = URLCommandRouter::queryItemValue(QStringLiteral("n"), url).value_or(QString());
    qlonglong runs = defaultRunsPerMode;
    if (wholeNumber.match(value).hasMatch()) {
        bool ok = false;
        const qlonglong parsed = value.toLongLong(&ok);
        if (ok)
            runs = parsed;
    }
    return int(std::clamp<qlonglong>(runs, 1, maximumRunsPerMode));
}

// Between 1 and 64 characters, each a lower-case letter, digit, underscore or hyphen.
bool DictationBenchmark::isValidFixtureName(const QString& name)
{
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9_-]{1,64}$"));
    return allowed.match(name).hasMatch();
}

// Accepts only this exact header layout: a 16-byte fmt chunk, PCM format 1, one channel, 24000 Hz,
// the expected byte rate, 2-byte blocks, 16 bits, and "data" at offset 36. It returns every byte
// after the header.
std::optional<QByteArray> DictationBenchmark::pcmOf(const QByteArray& wav)
{
    // Anything else would be replayed as noise and reported as a measurement.
    if (wav.size() < wavHeaderBytes || !wav.startsWith("RIFF") || wav.mid(8, 8) != "WAVEfmt "
        || le32(wav, 16) != 16 || le16(wav, 20) != 1 || le16(wav, 22) != 1 || le32(wav, 24) != 24'000
        || le32(wav, 28) != quint32(pcmBytesPerSecond) || le16(wav, 32) != 2 || le16(wav, 34) != 16
        || wav.mid(36, 4) != "data")
        return std::nullopt;
    return wav.mid(wavHeaderBytes);
}

// Without a "seconds" item, or with no PCM, the audio is returned unchanged, and so it is for an
// unparsable, NaN, zero or negative value. Otherwise the PCM is repeated until floor(seconds ×
// pcmBytesPerSecond) bytes are reached, cutting the last copy short. For example, 2.5 seconds
// asked of one second of PCM gives two whole copies and half of a third; values above
// maximumAudioSeconds are capped.
QByteArray DictationBenchmark::audioFor(const QByteArray& pcm, const QUrl& url)
{
    const std::optional<QString> value = URLCommandRouter::queryItemValue(QStringLiteral("seconds"), url);
    if (!value || pcm.isEmpty())
        return pcm;
    bool ok = false;
    const double parsed = value->toDouble(&ok);
    if (!ok || std::isnan(parsed) || parsed <= 0)
        return pcm;
    const double seconds = std::min(parsed, maximumAudioSeconds);
    const auto wanted = qsizetype(std::floor(seconds * pcmBytesPerSecond));
    QByteArray audio;
    audio.reserve(wanted);
    while (audio.size() < wanted)
        audio.append(pcm.constData(), std::min(pcm.size(), wanted - audio.size()));
    return audio;
}

// m_running is set before the task is spawned and cleared when the task ends, even after an
// exception. The QPointer lets the task end quietly if this object is destroyed first, and the
// cancellation token is ignored.
std::optional<TaskHandle<void>> DictationBenchmark::start(const QUrl& url)
{
    if (m_running) {
        // A second run would replay into the first one's target and spoil its timings.
        benchmarkLog().notice(QStringLiteral("dictation_benchmark_busy"));
        return std::nullopt;
    }
    m_running = true;
    QPointer<DictationBenchmark> self(this);
    return TaskHandle<void>::spawn(m_c.scheduler, [self, url](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        try {
            co_await self->run(url);
        } catch (...) {
            // Nothing of a benchmark may end the program; its file is simply not written.
        }
        if (self)
            self->m_running = false;
    });
}

// The outer loop runs over the table's identifiers, so preference follows the table order, not the
// order in which applications are listed as running.
std::optional<RunningApplication> DictationBenchmark::runningTarget(const QString& name)
{
    const auto entry = m_c.targets.constFind(name);
    if (entry == m_c.targets.constEnd())
        return std::nullopt;
    const QList<RunningApplication> running = m_c.workspace.runningApplications();
    for (const QString& identifier : *entry) {
        for (const RunningApplication& app : running) {
            if (app.identifier == identifier)
                return app;
        }
    }
    return std::nullopt;
}

// The checks run in a fixed order and the first one that fails logs its reason and stops: engine,
// fixture_name, fixture_missing (also when no loader is set), fixture_format, target_unknown,
// target_not_running. The fixture defaults to "mixed" and the target to "textedit".
std::optional<DictationBenchmark::Plan> DictationBenchmark::prepare(const QUrl& url)
{
    const auto stop = [](const char* reason) {
        benchmarkLog().notice(QStringLiteral("dictation_benchmark_not_run"), { { "reason", QString::fromLatin1(reason) } });
        return std::nullopt;
    };
    if (!m_c.engineCommands.isRealEngine())
        return stop("engine");
    Plan plan;
    plan.modes = modes(url);
    plan.runsPerMode = runsPerMode(url);

    const QString fixture = URLCommandRouter::queryItemValue(QStringLiteral("fixture"), url).value_or(QStringLiteral("mixed"));
    if (!isValidFixtureName(fixture))
        return stop("fixture_name");
    const std::optional<QByteArray> wav = m_c.loadFixture ? m_c.loadFixture(fixture) : std::nullopt;
    if (!wav)
        return stop("fixture_missing");
    const std::optional<QByteArray> pcm = pcmOf(*wav);
    if (!pcm)
        return stop("fixture_format");
    plan.audio = audioFor(*pcm, url);

    plan.targetName = URLCommandRouter::queryItemValue(QStringLiteral("target"), url).value_or(QStringLiteral("textedit"));
    if (!m_c.targets.contains(plan.targetName))
        return stop("target_unknown");
    const std::optional<RunningApplication> target = runningTarget(plan.targetName);
    if (!target)
        return stop("target_not_running");
    plan.target = *target;
    return plan;
}

// The object may be destroyed while measure is suspended, so a fresh QPointer is checked after
// each await before rows is touched again.
QCoro::Task<void> DictationBenchmark::run(QUrl url)
{
    const std::optional<Plan> plan = prepare(url);
    if (!plan)
        co_return;
    QJsonArray rows;
    for (const DictationMode mode : plan->modes) {
        for (int index = 0; index < plan->runsPerMode; ++index) {
            QPointer<DictationBenchmark> self(this);
            const QJsonObject row = co_await measure(*plan, mode, index);
            if (!self)
                co_return;
            rows.append(row);
            // A run that failed at "start" pasted nothing, so the settling pause after it is
            // skipped.
            if (row.value(QStringLiteral("error")) != QStringLiteral("start"))
                co_await pause(afterRunSeconds);
        }
    }
    benchmarkLog().notice(QStringLiteral("dictation_benchmark_done"), { { "rows", qint64(rows.size()) } });
    co_await writeResults(rows);
}

// The target is activated and allowed to settle, and the field's grapheme count is taken as a
// baseline before the recording is replayed. `released` is the uptime at release. From then on, up
// to resultLimitSeconds, an engine failure ends the row at once, and otherwise the field is
// re-read after each pollSeconds pause.
QCoro::Task<QJsonObject> DictationBenchmark::measure(const Plan& plan, DictationMode mode, int index)
{
    const Clock& clock = m_c.scheduler.clock();
    QJsonObject row;
    row.insert(QStringLiteral("mode"), rawValue(mode));
    row.insert(QStringLiteral("run"), index);

    m_c.workspace.activate(plan.target);
    co_await pause(activationSettleSeconds);
    const std::optional<QString> before = co_await focusedFieldText(plan.target.processID);
    const qsizetype charsBefore = DeveloperCommands::graphemeCount(before.value_or(QString()));

    const std::optional<double> released = co_await m_c.engineCommands.replayRecordedDictation(plan.audio, mode);
    if (!released) {
        row.insert(QStringLiteral("error"), QStringLiteral("start"));
        logRun(row, std::nullopt);
        co_return row;
    }
    const double pollStart = clock.uptime();
    // The engine shows `pasted` only briefly before it goes idle: once seen, the text is
    // looked for until it shows, whatever the state says by then.
    std::optional<QString> pastedText;
    while (clock.uptime() - pollStart < resultLimitSeconds) {
        const EngineState state = m_c.engine.state();
        if (const auto* failed = state.as<EngineState::Failed>()) {
            row.insert(QStringLiteral("error"), failed->error.description());
            logRun(row, std::nullopt);
            co_return row;
        }
        if (const auto* pasted = state.as<EngineState::Pasted>())
            pastedText = pasted->text;
        if (pastedText) {
            const QString text = *pastedText;
            const std::optional<QString> field = co_await focusedFieldText(plan.target.processID);
            const qsizetype textChars = DeveloperCommands::graphemeCount(text);
            // A paste that replaced a selection leaves the field shorter: not this turn's text.
            if (field && DeveloperCommands::graphemeCount(*field) >= charsBefore + textChars && field->contains(text)) {
                // The latency is rounded to tenths of a millisecond: 0.12344 s becomes 1234.4,
                // rounds to 1234, and gives 123.4 ms.
                const double milliseconds = std::round((clock.uptime() - *released) * 10'000.0) / 10.0;
                row.insert(QStringLiteral("target"), plan.targetName);
                row.insert(QStringLiteral("release_to_visible_ms"), milliseconds);
                row.insert(QStringLiteral("text"), text);
                row.insert(QStringLiteral("verified"), true);
                row.insert(QStringLiteral("source_audio_seconds"), double(plan.audio.size()) / pcmBytesPerSecond);
                row.insert(QStringLiteral("final_chars"), qint64(textChars));
                // False when the clipboard is empty or holds no plain text, since an empty
                // optional never equals the text.
                row.insert(QStringLiteral("clipboard_match"), clipboardText() == text);
                logRun(row, milliseconds);
                co_return row;
            }
        }
        co_await pause(pollSeconds);
    }
    row.insert(QStringLiteral("error"), QStringLiteral("timeout"));
    logRun(row, std::nullopt);
    co_return row;
}

// The outcome is "verified" when the row has no error. Otherwise it is the error text up to its
// first "(", so descriptions that differ only in parenthesised detail log alike. The time is given
// to one decimal, or "-" when absent.
void DictationBenchmark::logRun(const QJsonObject& row, std::optional<double> milliseconds)
{
    // The outcome only: a transcript never goes into the log.
    const QString error = row.value(QStringLiteral("error")).toString();
    benchmarkLog().info(QStringLiteral("dictation_benchmark_run"),
                        { { "mode", row.value(QStringLiteral("mode")).toString() },
                          { "run", qint64(row.value(QStringLiteral("run")).toInt()) },
                          { "outcome", error.isEmpty() ? QStringLiteral("verified") : error.section(QLatin1Char('('), 0, 0) },
                          { "ms", milliseconds ? QString::number(*milliseconds, 'f', 1) : QStringLiteral("-") } });
}

// Gives nullopt when no element has focus; otherwise it gives the reading's value, which may
// itself be absent.
QCoro::Task<std::optional<QString>> DictationBenchmark::focusedFieldText(qint64 processID)
{
    AccessibilityReader& reader = m_c.accessibility;
    const std::optional<AccessibleElement> element = co_await reader.focusedElement(processID, fieldReadTimeoutSeconds);
    if (!element)
        co_return std::nullopt;
    const AccessibleFieldReading reading
        = co_await reader.readField(*element, AccessibilityReader::Value, fieldReadTimeoutSeconds);
    co_return reading.value;
}

// Looks only at the first pasteboard item and prefers the UTF-8 plain-text format over plain
// "text/plain".
std::optional<QString> DictationBenchmark::clipboardText()
{
    const PasteboardSnapshot snapshot = m_c.pasteboard.snapshot();
    if (snapshot.isEmpty())
        return std::nullopt;
    const QMap<QString, QByteArray>& item = snapshot.items.constFirst();
    for (const QString& format : { QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain") }) {
        if (item.contains(format))
            return QString::fromUtf8(item.value(format));
    }
    return std::nullopt;
}

// The token is never cancelled and any exception from the sleep is swallowed, so a pause always
// completes.
QCoro::Task<void> DictationBenchmark::pause(double seconds)
{
    const CancellationToken uncancelled;
    try {
        co_await sleepFor(m_c.scheduler, seconds, uncancelled);
    } catch (...) {
        // Once started a benchmark runs to its end.
    }
}

QCoro::Task<void> DictationBenchmark::writeResults(QJsonArray rows) const
{
    // QJsonObject keeps its keys sorted, so the indented form has them in order.
    auto write = [path = QDir(m_c.resultFolder).filePath(resultFileName()),
                  bytes = QJsonDocument(rows).toJson(QJsonDocument::Indented)] {
        const PrivateFiles::Result written = PrivateFiles::write(path, bytes);
        if (!written)
            benchmarkLog().error(QStringLiteral("dictation_benchmark_write_failed"), { { "error", written.error } });
    };
    // Touches nothing of this object after the write: it may be gone by then.
    co_await QtConcurrent::run(write);
}
