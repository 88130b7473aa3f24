/*
 * Implements the developer checks: URL-item helpers, the benchmark text and its counting helpers,
 * and three coroutine runs. The start methods spawn tasks on the main scheduler that hold a
 * `QPointer`, so if the object is destroyed before a task runs, the task does nothing. The try-it
 * run feeds the fixture's PCM through `tryMode` once per mode, and the benchmark times one tidy
 * call. Each run builds a JSON value and passes it to `writeResult`, which writes on a worker
 * thread. Times come from the clock's uptime.
 */
#include "Pelmor_Voice/DeveloperCommands.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "Pelmor_Voice/DictationEngineCommands.h"
#include "Pelmor_Voice/MeetingCoordinating.h"
#include "Pelmor_Voice/ShellSessionFlags.h"
#include "Platform/CancellableSleep.h"
#include "Platform/Clock.h"
#include "Platform/PrivateFiles.h"
#include "Platform/Scheduler.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

std::optional<QString> queryValue(const QUrl& url, const QString& name)
{
    if (!url.hasQuery())
        return std::nullopt;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (key == name)
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    return std::nullopt;
}

} // namespace

DeveloperCommands::DeveloperCommands(Collaborators collaborators, TryItHooks tryItHooks, QObject* parent)
    : QObject(parent)
    , m_c(std::move(collaborators))
    , m_hooks(std::move(tryItHooks))
{
}

DeveloperCommands::~DeveloperCommands() = default;

std::optional<QByteArray> DeveloperCommands::bundledFixture()
{
    QFile file(QStringLiteral(":/fixtures/mixed.wav"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QList<DictationMode> DeveloperCommands::tryItModes(const QUrl& url)
{
    const QString value = queryValue(url, QStringLiteral("mode")).value_or(QStringLiteral("bilingual,english"));
    QList<DictationMode> modes;
    for (const QString& piece : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Unknown pieces are dropped: "bilingual,foo" yields one mode, and a value with no known
        // mode yields an empty list, so no mode runs.
        if (const auto mode = dictationModeFromRawValue(piece))
            modes.append(*mode);
    }
    return modes;
}

double DeveloperCommands::meetingDiagnosticSeconds(const QUrl& url)
{
    double seconds = 20;
    if (const auto text = queryValue(url, QStringLiteral("seconds"))) {
        bool ok = false;
        const double parsed = text->toDouble(&ok);
        if (ok && std::isfinite(parsed))
            seconds = parsed;
    }
    return std::clamp(seconds, 5.0, 120.0);
}

QString DeveloperCommands::tidyFixtureText()
{
    QStringList paragraphs;
    // The bounds are inclusive, so there are 75 paragraphs; `allItemNumbersPreserved` checks the
    // same range.
    for (int n = 1000; n <= 1074; ++n) {
        paragraphs.append(QStringLiteral("Please review item ") + QString::number(n)
                          + QStringLiteral(" and confirm the schedule before Friday. The team needs this update "
                                           "for the next planning meeting."));
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

qsizetype DeveloperCommands::graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each boundary after the start ends one grapheme cluster: "e" followed by a combining accent
    // counts as 1, and empty text gives 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

qsizetype DeveloperCommands::wordCount(const QString& text)
{
    qsizetype count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        // A word is a maximal run of non-space characters: "a  b" gives 2, and text of only spaces
        // gives 0.
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

bool DeveloperCommands::allItemNumbersPreserved(const QString& text)
{
    for (int n = 1000; n <= 1074; ++n) {
        // This is a substring test, so "10000" also satisfies 1000.
        if (!text.contains(QString::number(n)))
            return false;
    }
    return true;
}

QCoro::Task<void> DeveloperCommands::writeResult(QString fileName, QJsonDocument document) const
{
    // QJsonObject keeps its keys sorted, so the indented form has them in order.
    auto write = [path = QDir(m_c.resultFolder).filePath(fileName), bytes = document.toJson(QJsonDocument::Indented)] {
        PrivateFiles::write(path, bytes);
    };
    // Touches nothing of this object after the write: it may be gone by then.
    co_await QtConcurrent::run(write);
}

TaskHandle<void> DeveloperCommands::startTryItCheck(const QUrl& url)
{
    // If the object is deleted before the task runs, the null `QPointer` makes the task do
    // nothing.
    QPointer<DeveloperCommands> self(this);
    return TaskHandle<void>::spawn(m_c.scheduler, [self, url](CancellationToken) -> QCoro::Task<void> {
        if (self)
            co_await self->runTryItCheck(url);
    });
}

QCoro::Task<void> DeveloperCommands::runTryItCheck(QUrl url)
{
    // Stops silently when dictation is blocked or the engine is not the real one.
    if (m_c.flags.blocksDictation() || !m_c.engineCommands.isRealEngine())
        co_return;
    const std::optional<QByteArray> fixture = m_c.loadFixture ? m_c.loadFixture() : std::nullopt;
    // The first 44 bytes are skipped as a WAV header, and the rest is treated as raw PCM. A
    // fixture no longer than the header is rejected.
    if (!fixture || fixture->size() < wavHeaderBytes)
        co_return;
    const QByteArray pcm = fixture->mid(wavHeaderBytes);
    const QList<DictationMode> modes = tryItModes(url);

    // Signs in only when not authorized, the secret is present and a sign-in function is set.
    if (!m_c.isAuthorized() && m_c.devLoginSecretPresent && m_c.devLoginSecretPresent() && m_c.signIn) {
        try {
            co_await m_c.signIn();
        } catch (...) {
            // A failed developer sign-in changes nothing that follows.
        }
    }
    if (m_hooks.startEngine)
        m_hooks.startEngine();
    if (m_hooks.openOnboardingAtTryIt)
        m_hooks.openOnboardingAtTryIt();

    QJsonArray records;
    // One token shared by every mode's sleeps.
    CancellationToken token;
    for (const DictationMode mode : modes)
        records.append(co_await tryMode(mode, pcm, token));
    co_await writeResult(tryItFileName(), QJsonDocument(records));
}

QCoro::Task<QJsonObject> DeveloperCommands::tryMode(DictationMode mode, QByteArray pcm, CancellationToken token)
{
    Scheduler& scheduler = m_c.scheduler;
    const Clock& clock = scheduler.clock();

    // The field is cleared only when it holds something, so text from one mode cannot be read as
    // the next mode's result.
    if (m_hooks.tryText && m_hooks.tryText() && m_hooks.setTryText)
        m_hooks.setTryText(QString());
    if (m_hooks.bringOnboardingToFront)
        m_hooks.bringOnboardingToFront();
    if (m_c.activate)
        m_c.activate();
    co_await sleepFor(scheduler, settleDelay, token);

    const std::optional<qint64> front = m_c.frontmostProcessID ? m_c.frontmostProcessID() : std::nullopt;
    // The front process is read before the replay starts; an unknown front process gives false.
    const bool frontIsUs = front && *front == m_c.ownProcessID;
    // Measured on the monotonic clock, so a wall-clock jump cannot distort it.
    const double start = clock.uptime();

    bool started = false;
    // Up to 20 attempts, 0.5 s apart: at most 19 retries, about 9.5 s of waiting. An absent result
    // means the replay did not start.
    for (int attempt = 0; attempt < maximumStartAttempts && !started; ++attempt) {
        if (attempt > 0)
            co_await sleepFor(scheduler, startRetryDelay, token);
        const std::optional<double> result = co_await m_c.engineCommands.replayRecordedDictation(pcm, mode);
        started = result.has_value();
    }

    QJsonObject record;
    record.insert(QStringLiteral("mode"), rawValue(mode));
    if (!started) {
        // A failed start ends the record early; `signed_in` is recorded alongside the error.
        record.insert(QStringLiteral("error"), QStringLiteral("start"));
        record.insert(QStringLiteral("signed_in"), m_c.isAuthorized());
        co_return record;
    }
    record.insert(QStringLiteral("front_is_us"), frontIsUs);
    const bool trusted = m_c.accessibilityTrusted ? co_await m_c.accessibilityTrusted() : false;
    record.insert(QStringLiteral("ax"), trusted);

    // Polls every 20 ms for up to 15 s after `start`. Text ends the loop with `ok`, and a Held or
    // Failed engine ends it with an error. A timeout leaves the record with neither key.
    while (clock.uptime() - start < watchLimit) {
        const std::optional<QString> text = m_hooks.tryText ? m_hooks.tryText() : std::nullopt;
        if (text && !text->isEmpty()) {
            record.insert(QStringLiteral("text"), *text);
            record.insert(QStringLiteral("ok"), true);
            break;
        }
        const EngineState state = m_c.engine.state();
        if (state.is<EngineState::Held>()) {
            record.insert(QStringLiteral("error"), QStringLiteral("held"));
            break;
        }
        if (const auto* failed = state.as<EngineState::Failed>()) {
            record.insert(QStringLiteral("error"), failed->error.description());
            break;
        }
        co_await sleepFor(scheduler, watchStep, token);
    }
    // Milliseconds truncated toward zero, counting the start retries as well: 1.2349 s gives 1234.
    record.insert(QStringLiteral("ms"), qint64(std::trunc((clock.uptime() - start) * 1000.0)));
    const std::optional<bool> canContinue = m_hooks.canContinue ? m_hooks.canContinue() : std::nullopt;
    record.insert(QStringLiteral("can_continue"), canContinue.value_or(false));
    // Waits before returning, so the next mode starts on a settled window.
    co_await sleepFor(scheduler, settleDelay, token);
    co_return record;
}

TaskHandle<void> DeveloperCommands::runMeetingDiagnostic(const QUrl& url)
{
    const double seconds = meetingDiagnosticSeconds(url);
    // The coordinator is looked up when the call is made, and the task keeps that raw pointer.
    MeetingCoordinating* meetings = m_c.meetings ? m_c.meetings() : nullptr;
    Scheduler* scheduler = &m_c.scheduler;
    return TaskHandle<void>::spawn(*scheduler, [meetings, scheduler, seconds](CancellationToken token) -> QCoro::Task<void> {
        // Does nothing when there is no coordinator or it is already busy.
        if (!meetings || meetings->isBusy())
            co_return;
        QCoro::Task<void> starting = meetings->startRecording();
        co_await std::move(starting);
        const MeetingPhase phase = meetings->phase();
        // The start may not have led to recording; only the recording and recovering phases go on.
        if (phase != MeetingPhase::recording && phase != MeetingPhase::recovering)
            co_return;
        // Records for the requested duration, already held to 5 to 120 seconds.
        QCoro::Task<void> recording = sleepFor(*scheduler, seconds, token);
        co_await std::move(recording);
        // Stopped meanwhile from the menu: nothing left to stop.
        const MeetingPhase now = meetings->phase();
        if (now != MeetingPhase::recording && now != MeetingPhase::recovering)
            co_return;
        QCoro::Task<void> stopping = meetings->stopRecording();
        co_await std::move(stopping);
    });
}

TaskHandle<void> DeveloperCommands::startTidyFixtureBenchmark(const QUrl& baseURL)
{
    QPointer<DeveloperCommands> self(this);
    return TaskHandle<void>::spawn(m_c.scheduler, [self, baseURL](CancellationToken) -> QCoro::Task<void> {
        if (self)
            co_await self->runTidyFixtureBenchmark(baseURL);
    });
}

QCoro::Task<void> DeveloperCommands::runTidyFixtureBenchmark(QUrl baseURL)
{
    const QString text = tidyFixtureText();
    const Clock& clock = m_c.scheduler.clock();
    const double start = clock.uptime();
    QJsonObject result;
    result.insert(QStringLiteral("source_words"), qint64(wordCount(text)));
    result.insert(QStringLiteral("source_chars"), qint64(graphemeCount(text)));
    result.insert(QStringLiteral("version"), m_c.version);
    try {
        if (!m_c.tidy)
            throw std::runtime_error("no tidy service");
        // A tidy that throws becomes `ok` false with its message. A missing tidy service throws on
        // purpose, so it takes the same path.
        const TidyResult tidied = co_await m_c.tidy(baseURL, text);
        result.insert(QStringLiteral("ok"), true);
        result.insert(QStringLiteral("result_chars"), qint64(graphemeCount(tidied.text)));
        result.insert(QStringLiteral("changed"), tidied.changed);
        result.insert(QStringLiteral("all_75_item_numbers_preserved"), allItemNumbersPreserved(tidied.text));
    } catch (const std::exception& error) {
        result.insert(QStringLiteral("ok"), false);
        result.insert(QStringLiteral("error"), QString::fromUtf8(error.what()));
    }
    const double elapsed = clock.uptime() - start;
    // Seconds times 10,000, rounded, then divided by 10 gives milliseconds with one decimal:
    // 1.23456 s gives 12345.6 / 10 = 1234.6 ms (rounding 12345.6 to 12346 first).
    result.insert(QStringLiteral("elapsed_ms"), std::round(elapsed * 10000.0) / 10.0);
    co_await writeResult(tidyBenchmarkFileName(), QJsonDocument(result));
}
