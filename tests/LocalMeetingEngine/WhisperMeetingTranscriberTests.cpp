/*
 * Exercises WhisperMeetingTranscriber. It loads a Whisper engine and an optional speaker diarizer
 * from a model folder, then turns meeting tracks into timed lines, speaker turns and languages per
 * source. A scripted recogniser answers each decoded slice by its start, and a scripted diarizer
 * replays queued segments, progress values, errors and callbacks. Together they let the tests
 * check region planning, decode order and concurrency, progress fractions, language settling,
 * cancellation and failure. A callback copies progress into Report records. The fixture's
 * one-thread pool fixes decode order unless a test passes no pool.
 */
#include "support/AwaitTask.h"
#include "support/LocalModelFolder.h"
#include "support/QStringPrinter.h"
#include "support/ScriptedSpeakerDiarizer.h"
#include "support/SliceScriptedRecognizer.h"
#include "support/TestEnvironment.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/OnDeviceSpeakerDiarizer.h"
#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "Platform/CancellationError.h"
#include "SpeakerDiarization/RandomSpeakerModel.h"

#include <QRegularExpression>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <mutex>

namespace {

using Slice = SliceScriptedRecognizer::Slice;
using Piece = SliceScriptedRecognizer::Piece;
using Kind = MeetingEngineError::Kind;
using Recognitions = std::map<MeetingAudioSource, MeetingRecognition>;

// Short names for the two sources.
constexpr MeetingAudioSource mic = MeetingAudioSource::microphone;
constexpr MeetingAudioSource sys = MeetingAudioSource::system;

QString en()
{
    return QStringLiteral("en");
}

MeetingSourceTrack track(MeetingAudioSource source, double seconds)
{
    // Seconds become 16 kHz samples, rounded to the nearest whole sample.
    return MeetingSourceTrack{source, SliceScriptedRecognizer::indexedSamples(size_t(std::llround(seconds * 16000)))};
}

// A line for every region: "at <start>", from 0.5 s into the slice to 1.5 s.
TranscriptionResult lineAtStart(const Slice& slice, const QString& language)
{
    // The text names the slice's start in whole seconds, so each line shows which region it came
    // from; its times are relative to the slice.
    return SliceScriptedRecognizer::result(language, {{0.5, 1.5, QStringLiteral("at %1").arg(std::lround(slice.startSeconds))}});
}

Kind errorKindOf(const std::function<void()>& run)
{
    // Returns the kind of the MeetingEngineError the callback throws. Busy is returned only after
    // the missing error is recorded as a failure, so callers still get a value.
    try {
        run();
    } catch (const MeetingEngineError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no MeetingEngineError";
    return Kind::busy;
}

// One progress callback's values, copied.
struct Report {
    double fraction;
    double processed;
    double total;
    std::optional<double> remaining;
};

class WhisperMeetingTranscriberTest : public ::testing::Test {
protected:
    WhisperMeetingTranscriberTest()
    {
        folder.install();
        // One thread makes decodes run one after another in scheduling order.
        onePool.setMaxThreadCount(1);
    }

    // Four speaker bundles, so `loadEngines` asks for a diarizer.
    void installSpeakerModels()
    {
        // Writes each speaker model file under the repository folder, which is enough for
        // loadEngines to ask for a diarizer.
        const QString base = QStringLiteral("Speakers/models/") + WhisperMeetingTranscriber::speakerModelRepository();
        for (const QString& file : WhisperMeetingTranscriber::speakerModelFiles())
            folder.writeFile(base + QLatin1Char('/') + file);
    }

    // One thread decodes in scheduling order; processors = 8 gives W = 4.
    WhisperMeetingTranscriber& make(bool speakers = false, bool serial = true, SpeakerDiarizerFactory makeDiarizer = {})
    {
        if (speakers)
            installSpeakerModels();
        WhisperMeetingTranscriber::Options options;
        options.makeRecognizer = [this] {
            ++enginesMade;
            return recognizer;
        };
        // Without serial no pool is passed, and the concurrency tests use that to see several
        // decodes at once.
        options.pool = serial ? &onePool : nullptr;
        options.processors = 8;
        m_transcriber = std::make_unique<WhisperMeetingTranscriber>(
            folder.path(), makeDiarizer ? std::move(makeDiarizer) : diarizers.factory(), options);
        return *m_transcriber;
    }

    WhisperMeetingTranscriber& loaded(bool speakers = false, bool serial = true)
    {
        WhisperMeetingTranscriber& transcriber = make(speakers, serial);
        awaitTask(transcriber.loadEngines());
        return transcriber;
    }

    MeetingTranscribing::TranscriptionProgressHandler recorder()
    {
        // The lock keeps concurrent reports apart. onReport sees each report after it is stored
        // and can cancel from inside.
        return [this](const MeetingTranscriptionProgress& progress) {
            std::lock_guard lock(m_reportsLock);
            reports.push_back({progress.fraction(), progress.processedAudioSeconds(), progress.totalAudioSeconds(),
                               progress.estimatedRemainingSeconds()});
            if (onReport)
                onReport(reports.back());
        };
    }

    Recognitions transcribe(std::vector<MeetingSourceTrack> tracks, double seconds, CancellationToken token = CancellationToken())
    {
        return awaitTask(m_transcriber->transcribe(std::move(tracks), seconds, recorder(), token));
    }

    std::vector<double> fractions() const
    {
        std::vector<double> result;
        for (const Report& report : reports)
            result.push_back(report.fraction);
        return result;
    }

    std::vector<double> startedAt() const
    {
        std::vector<double> result;
        for (const Slice& slice : recognizer->started())
            result.push_back(std::round(slice.startSeconds * 100) / 100);
        return result;
    }

    LocalModelFolder folder;
    QThreadPool onePool;
    // By default every slice gets one line, in its forced language or else en.
    std::function<std::optional<TranscriptionResult>(const Slice&)> script = [](const Slice& slice) {
        return lineAtStart(slice, slice.options.language.value_or(en()));
    };
    std::shared_ptr<SliceScriptedRecognizer> recognizer =
        std::make_shared<SliceScriptedRecognizer>([this](const Slice& slice) { return script(slice); });
    std::atomic<int> enginesMade{0};
    ScriptedDiarizerFactory diarizers;
    std::vector<Report> reports;
    std::function<void(const Report&)> onReport;

private:
    std::mutex m_reportsLock;
    std::unique_ptr<WhisperMeetingTranscriber> m_transcriber;
};

// ---- Loading and unloading ----

TEST_F(WhisperMeetingTranscriberTest, WithoutALoadedEngineTranscriptionFailsBeforeAnyReport)
{
    // Without loadEngines, transcription fails with modelMissing even for zero tracks, and before
    // any progress report.
    make();
    for (size_t tracks : {0, 1}) {
        std::vector<MeetingSourceTrack> input;
        if (tracks)
            input.push_back(track(mic, 2));
        EXPECT_EQ(errorKindOf([&] { transcribe(std::move(input), 2); }), Kind::modelMissing);
    }
    EXPECT_TRUE(reports.empty());
}

// A missing manifest stops the load before the engine factory runs, and no diarizer is kept
// although the speaker files are there.
TEST_F(WhisperMeetingTranscriberTest, LoadingWithoutAModelFailsAndKeepsNoDiarizer)
{
    folder.remove(WhisperMeetingTranscriber::manifestFile());
    WhisperMeetingTranscriber& transcriber = make(true);
    EXPECT_EQ(errorKindOf([&] { awaitTask(transcriber.loadEngines()); }), Kind::modelMissing);
    EXPECT_FALSE(transcriber.isEngineLoaded());
    EXPECT_FALSE(transcriber.isDiarizerLoaded());
    EXPECT_EQ(enginesMade, 0);
}

TEST_F(WhisperMeetingTranscriberTest, EnginesLoadTogetherAndOnce)
{
    // Two overlapping loadWhisperEngine calls return the same engine from one factory call.
    // loadEngines then adds the diarizer once and keeps both engines on later calls.
    WhisperMeetingTranscriber& transcriber = make(true);
    // Concurrent callers share one load.
    auto first = transcriber.loadWhisperEngine();
    auto second = transcriber.loadWhisperEngine();
    const auto a = awaitTask(std::move(first));
    const auto b = awaitTask(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(enginesMade, 1);
    EXPECT_EQ(recognizer->loadCount(), 1);

    awaitTask(transcriber.loadEngines());
    EXPECT_TRUE(transcriber.isDiarizerLoaded());
    ASSERT_EQ(diarizers.requests->size(), 1u);
    // The diarizer is requested with the speaker folder found under the model path and W = 4
    // workers.
    EXPECT_EQ(diarizers.requests->front().folder, *WhisperMeetingTranscriber::speakerModelFolder(folder.path()));
    EXPECT_EQ(diarizers.requests->front().workers, 4);
    // Loaded engines are kept: a second call makes nothing.
    awaitTask(transcriber.loadEngines());
    EXPECT_EQ(diarizers.requests->size(), 1u);
    EXPECT_EQ(enginesMade, 1);

    // Unloading drops both engines and unloads the diarizer once, so transcription fails with
    // modelMissing again.
    awaitTask(transcriber.unloadModels());
    EXPECT_FALSE(transcriber.isEngineLoaded());
    EXPECT_FALSE(transcriber.isDiarizerLoaded());
    EXPECT_FALSE(recognizer->isLoaded());
    EXPECT_EQ(diarizers.diarizer->unloads, 1);
    EXPECT_EQ(errorKindOf([&] { transcribe({track(mic, 2)}, 2); }), Kind::modelMissing);
}

// The real on-device diarizer runs here on random weights, so the checks are about shape. Each
// track gets turns, every line carries a voice that one of its turns names, and the progress
// passes through the detection share.
TEST_F(WhisperMeetingTranscriberTest, OurOwnDiarizerLoadsFromTheFolderAndGivesTurnsPerTrack)
{
    // Random speaker weights of the real shapes, where the model store looks for them.
    const QString speakers = folder.path() + QStringLiteral("/Speakers/models/") + WhisperMeetingTranscriber::speakerModelRepository();
    RandomSpeakerModel::write(speakers, 7);
    ASSERT_EQ(WhisperMeetingTranscriber::speakerModelFolder(folder.path()), speakers);

    // Two voices taking turns every 3 s: harmonic tones at different pitches.
    const auto voices = [](MeetingAudioSource source, double seconds) {
        std::vector<float> samples(size_t(seconds * 16000));
        for (size_t n = 0; n < samples.size(); ++n) {
            const double t = double(n) / 16000;
            const double pitch = int(t / 3) % 2 == 0 ? 120.0 : 240.0;
            double v = 0;
            for (int h = 1; h <= 4; ++h)
                v += std::sin(2 * std::numbers::pi * pitch * h * t) / h;
            samples[n] = float(0.2 * v);
        }
        return MeetingSourceTrack{source, std::move(samples)};
    };

    WhisperMeetingTranscriber& transcriber = make(false, false, OnDeviceSpeakerDiarizer::factory());
    awaitTask(transcriber.loadEngines(), 120000);
    ASSERT_TRUE(transcriber.isDiarizerLoaded());

    const Recognitions result =
        awaitTask(transcriber.transcribe({voices(mic, 18), voices(sys, 12)}, 18, recorder(), CancellationToken()), 120000);
    for (const MeetingAudioSource source : {mic, sys}) {
        const MeetingRecognition& recognition = result.at(source);
        ASSERT_FALSE(recognition.turns.empty()) << int(source);
        for (const SpeakerTurn& turn : recognition.turns)
            EXPECT_GT(turn.endSeconds, turn.startSeconds);
        // Lines decoded from a speaker's region carry that speaker's number.
        ASSERT_FALSE(recognition.lines.empty());
        for (const TimedText& line : recognition.lines) {
            ASSERT_TRUE(line.voice.has_value());
            EXPECT_TRUE(std::any_of(recognition.turns.begin(), recognition.turns.end(),
                                    [&](const SpeakerTurn& turn) { return turn.speaker == *line.voice; }));
        }
    }
    // Speaker detection had its share of the fraction, and the fraction passed 0.10 after it.
    const std::vector<double> seen = fractions();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double f) { return f > 0.02 && f < 0.10; }));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double f) { return std::abs(f - 0.10) < 1e-9; }));
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
}

// When the diarizer factory throws, the Whisper engine still loads and the diarizer is requested
// once. Transcription goes on without turns, and the second report already sits at 0.02 with no
// share for detection.
TEST_F(WhisperMeetingTranscriberTest, ADiarizerThatCannotBeMadeLeavesSpeakersOut)
{
    diarizers.error = std::make_exception_ptr(std::runtime_error("no segmenter"));
    WhisperMeetingTranscriber& transcriber = loaded(true);
    EXPECT_TRUE(transcriber.isEngineLoaded());
    EXPECT_FALSE(transcriber.isDiarizerLoaded());
    EXPECT_EQ(diarizers.requests->size(), 1u);
    const Recognitions result = transcribe({track(mic, 3)}, 3);
    EXPECT_EQ(fractions().at(1), 0.02); // no share for speaker detection
    EXPECT_TRUE(result.at(mic).turns.empty());
}

// The cases fit half the processor count, rounded down, held between 4 and 6.
TEST_F(WhisperMeetingTranscriberTest, WorkerCountFollowsTheProcessors)
{
    const std::pair<int, int> cases[] = {{1, 4}, {2, 4}, {8, 4}, {9, 4}, {10, 5}, {11, 5}, {12, 6}, {64, 6}};
    for (const auto& [processors, workers] : cases)
        EXPECT_EQ(WhisperMeetingTranscriber::workerCount(processors), workers) << processors;
    EXPECT_GE(WhisperMeetingTranscriber::availableProcessors(), 1);
}

// ---- Transcription without speakers ----

TEST_F(WhisperMeetingTranscriberTest, NoTracksReportOnceAndAnswerNothing)
{
    loaded();
    EXPECT_TRUE(transcribe({}, 42).empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fraction, 1.0);
    EXPECT_EQ(reports[0].processed, 42);
    EXPECT_EQ(reports[0].total, 42);
    EXPECT_EQ(reports[0].remaining, 0.0);
}

// Speech totals 45 s (40 + 5). Decoding spans fractions 0.02 to 0.88, and each finished region
// adds 0.86 × its length / 45. The 21.05 s region reaches about 0.422, the next 18.95 s about
// 0.784, and the 5 s track 0.88; then 1.0 ends it. Processed seconds scale the 40 s meeting by the
// same share.
TEST_F(WhisperMeetingTranscriberTest, WithoutADiarizerTracksAreDecodedWholeInWindows)
{
    loaded();
    const Recognitions result = transcribe({track(mic, 40), track(sys, 5)}, 40);

    // The 40 s track is cut at its quietest frame: the first of its window (samples rise).
    EXPECT_EQ(startedAt(), (std::vector<double>{0, 21.05, 0}));
    const std::vector<double> expected = {0.02, 0.02, 0.02 + 0.86 * 21.05 / 45, 0.02 + 0.86 * 40 / 45, 0.88, 1.0};
    ASSERT_EQ(reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(reports[i].fraction, expected[i], 1e-9) << i;
    EXPECT_NEAR(reports[3].processed, 40.0 * 40 / 45, 1e-9);
    EXPECT_EQ(reports.back().remaining, 0.0);

    ASSERT_EQ(result.size(), 2u);
    const MeetingRecognition& microphone = result.at(mic);
    ASSERT_EQ(microphone.lines.size(), 2u);
    EXPECT_EQ(microphone.lines[0], (TimedText{0.5, 1.5, QStringLiteral("at 0"), std::nullopt}));
    // A line's times are shifted by its region's start: 21.05 + 0.5.
    EXPECT_NEAR(microphone.lines[1].startSeconds, 21.55, 1e-9);
    EXPECT_EQ(microphone.lines[1].voice, std::nullopt);
    EXPECT_TRUE(microphone.turns.empty());
    EXPECT_EQ(microphone.languages, QStringList{en()});
    EXPECT_EQ(result.at(sys).lines.size(), 1u);
}

// Both regions are under 0.1 s, so the longer system region does not move ahead of the microphone
// one.
TEST_F(WhisperMeetingTranscriberTest, RegionsShorterThanATenthOfASecondKeepPlanningOrder)
{
    loaded();
    transcribe({track(mic, 0.05), track(sys, 0.08)}, 0.08);
    const auto started = recognizer->started();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_DOUBLE_EQ(started[0].lengthSeconds, 0.05);
    EXPECT_DOUBLE_EQ(started[1].lengthSeconds, 0.08);
}

// With no pool, W = 4 caps the decodes in flight. Two tracks start both; six start only four until
// release. The 100 ms wait gives a fifth decode time to start if the cap did not hold.
TEST_F(WhisperMeetingTranscriberTest, AtMostWRegionsDecodeAtOnce)
{
    for (size_t tracks : {2, 6}) {
        recognizer = std::make_shared<SliceScriptedRecognizer>([this](const Slice& slice) { return script(slice); });
        WhisperMeetingTranscriber& transcriber = loaded(false, false);
        recognizer->hold();
        std::vector<MeetingSourceTrack> input;
        for (size_t i = 0; i < tracks; ++i)
            input.push_back(track(i % 2 ? sys : mic, 2.0 + double(i)));
        auto running = transcriber.transcribe(std::move(input), 8, recorder(), CancellationToken());
        const size_t atOnce = std::min<size_t>(tracks, 4);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recognizer->started().size() == atOnce; }));
        TestEnvironment::waitUntil([] { return false; }, 100);
        EXPECT_EQ(recognizer->started().size(), atOnce);
        recognizer->release();
        awaitTask(std::move(running));
        EXPECT_EQ(recognizer->started().size(), tracks);
        EXPECT_EQ(recognizer->maxConcurrent(), int(atOnce));
    }
    // Four decodes of two threads each fill the eight processors.
    const DecodingOptions& options = recognizer->started().front().options;
    EXPECT_EQ(options.threadsPerDecode, 2);
    EXPECT_EQ(options.concurrentWorkerCount, 1);
}

// The first pass detects among all languages, keeps timestamps, and uses a 0.65 no-speech
// threshold with no prompt or chunking.
TEST_F(WhisperMeetingTranscriberTest, FirstPassDetectsOverEveryLanguageWithTimestamps)
{
    loaded();
    transcribe({track(mic, 2)}, 2);
    const DecodingOptions options = recognizer->started().at(0).options;
    EXPECT_EQ(options.task, WhisperTask::Transcribe);
    EXPECT_EQ(options.language, std::nullopt);
    EXPECT_TRUE(options.detectLanguage);
    EXPECT_GT(options.detectionLanguages.size(), 2);
    EXPECT_TRUE(options.detectionLanguages.contains(QStringLiteral("ja")));
    EXPECT_FALSE(options.withoutTimestamps);
    EXPECT_EQ(options.noSpeechThreshold, 0.65f);
    EXPECT_EQ(options.temperatureFallbackCount, 2);
    EXPECT_EQ(options.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(options.logProbThreshold, -1.0f);
    EXPECT_EQ(options.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(options.sampleLength, 224);
    EXPECT_TRUE(options.promptTokens.empty());
    EXPECT_FALSE(options.voiceActivityChunking);
}

TEST_F(WhisperMeetingTranscriberTest, AnAbsentEntryFailsAfterTheOtherDecodesEnded)
{
    // The 5 s slice gets no answer while the other two are held. The failure comes only after the
    // held decodes are cancelled and have ended, and no region ever adds to the fraction.
    script = [](const Slice& slice) -> std::optional<TranscriptionResult> {
        if (std::lround(slice.lengthSeconds) == 5)
            return std::nullopt;
        return lineAtStart(slice, en());
    };
    WhisperMeetingTranscriber& transcriber = loaded(false, false);
    recognizer->hold([](const Slice& slice) { return std::lround(slice.lengthSeconds) != 5; });
    auto running = transcriber.transcribe({track(mic, 12), track(sys, 5), track(mic, 10)}, 12, recorder(), CancellationToken());
    EXPECT_EQ(errorKindOf([&] { awaitTask(std::move(running)); }), Kind::transcriptionFailed);
    // The held decodes were cancelled and had ended before the failure was reported.
    EXPECT_EQ(recognizer->started().size(), 3u);
    EXPECT_EQ(recognizer->endedCount(), 3);
    EXPECT_EQ(reports.back().fraction, 0.02);
}

// Decodes already running keep their engine through unloadModels and finish with their lines.
TEST_F(WhisperMeetingTranscriberTest, ADecodeKeepsItsWeightsWhileTheModelsAreUnloaded)
{
    WhisperMeetingTranscriber& transcriber = loaded(false, false);
    recognizer->hold();
    auto running = transcriber.transcribe({track(mic, 3), track(sys, 4)}, 4, recorder(), CancellationToken());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recognizer->started().size() == 2; }));
    awaitTask(transcriber.unloadModels());
    EXPECT_FALSE(transcriber.isEngineLoaded());
    recognizer->release();
    const Recognitions result = awaitTask(std::move(running));
    EXPECT_EQ(result.at(mic).lines.size(), 1u);
    EXPECT_EQ(result.at(sys).lines.size(), 1u);
}

// Both tracks are decoded, but the map keeps one entry per source, filled by the later track.
TEST_F(WhisperMeetingTranscriberTest, TwoTracksOfOneSourceAnswerTheLaterOne)
{
    loaded();
    const Recognitions result = transcribe({track(mic, 2), track(mic, 3)}, 3);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result.at(mic).lines.size(), 1u);
    EXPECT_EQ(recognizer->started().size(), 2u);
}

// A negative meeting length shows as 0 s processed and 0 s total in every report.
TEST_F(WhisperMeetingTranscriberTest, NegativeAudioSecondsReportNothingProcessed)
{
    loaded();
    transcribe({track(mic, 3), track(sys, 2)}, -10);
    ASSERT_EQ(reports.size(), 5u);
    for (const Report& report : reports) {
        EXPECT_EQ(report.processed, 0);
        EXPECT_EQ(report.total, 0);
    }
}

// The timing line goes to standard error only when the variable is set, even to an empty value.
// audio repeats the given seconds unchanged, so −3 shows as −3s, and the 40 s track splits into 2
// regions.
TEST_F(WhisperMeetingTranscriberTest, TheTimingLineIsWrittenWhenAsked)
{
    loaded();
    for (bool asked : {false, true}) {
        if (asked)
            qputenv(WhisperMeetingTranscriber::timingVariable(), QByteArray());
        else
            qunsetenv(WhisperMeetingTranscriber::timingVariable());
        testing::internal::CaptureStderr();
        transcribe({track(mic, 40)}, -3);
        const QString written = QString::fromStdString(testing::internal::GetCapturedStderr());
        if (!asked) {
            EXPECT_FALSE(written.contains(QStringLiteral("TIMING")));
            continue;
        }
        const QRegularExpression line(QStringLiteral(
            "^TIMING tracks=1 audio=-3s voices=\\d+\\.\\ds regions=2 speech=40s decode=\\d+\\.\\ds workers=4 redecoded=0\\n$"));
        EXPECT_TRUE(line.match(written).hasMatch()) << written.toStdString();
    }
    qunsetenv(WhisperMeetingTranscriber::timingVariable());
}

// ---- Speakers ----

// Regions k = 0, 1, ...: a turn at [10k + 0.3, 10k + 5.7] widened to [10k, 10k + 6],
// speakers alternating so none join.
std::vector<DiarizedSegment> regionTurns(int count)
{
    std::vector<DiarizedSegment> segments;
    for (int k = 0; k < count; ++k)
        segments.push_back(ScriptedSpeakerDiarizer::one(k % 2, 10.0f * float(k) + 0.3f, 10.0f * float(k) + 5.7f));
    return segments;
}

// Turns are widened by 0.3 s on each side, giving regions 0–3, 10–22 and 30–37, of 3, 12 and 7 s,
// decoded longest first. Lines still come back in track order, with their turn's speaker as voice.
// The whole 40 s track, 640,000 samples, goes to the diarizer with exclusive reconciliation and no
// fixed speaker count.
TEST_F(WhisperMeetingTranscriberTest, LongestRegionsStartFirstAndFillTheirOwnSlots)
{
    diarizers.diarizer->answers.push_back(
        {{ScriptedSpeakerDiarizer::one(0, 0.3f, 2.7f), ScriptedSpeakerDiarizer::one(1, 10.3f, 21.7f),
          ScriptedSpeakerDiarizer::one(0, 30.3f, 36.7f)}, {}, nullptr, {}});
    loaded(true);
    const Recognitions result = transcribe({track(mic, 40)}, 40);

    // Regions of 3 s, 12 s and 7 s start in the order 1, 2, 0.
    EXPECT_EQ(startedAt(), (std::vector<double>{10, 30, 0}));
    const auto& lines = result.at(mic).lines;
    ASSERT_EQ(lines.size(), 3u);
    const TimedText expected[] = {{0.5, 1.5, QStringLiteral("at 0"), 0},
                                  {10.5, 11.5, QStringLiteral("at 10"), 1},
                                  {30.5, 31.5, QStringLiteral("at 30"), 0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(lines[i].startSeconds, expected[i].startSeconds, 1e-5);
        EXPECT_EQ(lines[i].text, expected[i].text);
        EXPECT_EQ(lines[i].voice, expected[i].voice);
    }
    EXPECT_EQ(result.at(mic).turns.size(), 3u);
    EXPECT_EQ(diarizers.diarizer->sampleCounts, std::vector<size_t>{640'000});
    EXPECT_TRUE(diarizers.diarizer->options.front().exclusiveReconciliation);
    EXPECT_EQ(diarizers.diarizer->options.front().numberOfSpeakers, 0);
}

TEST_F(WhisperMeetingTranscriberTest, ProgressWithADiarizerSharesTheFractionByWork)
{
    // Detection takes fractions 0.02 to 0.10. The diarizer's 0.5 gives 0.06, NaN gives 0.02, and 7
    // is held at 1, giving 0.10. The two equal regions then reach 0.53 and 0.96 under the 0.86
    // decode share, before 1.0. Processed is the 600 s meeting times the decoded share of speech.
    diarizers.diarizer->answers.push_back({regionTurns(2), {0.5, std::nan(""), 7}, nullptr, {}});
    loaded(true);
    transcribe({track(mic, 40)}, 600);
    const std::vector<std::array<double, 3>> expected = {
        {0.02, 0, 600}, {0.06, 0, 600}, {0.02, 0, 600}, {0.10, 0, 600}, {0.10, 0, 600},
        {0.53, 300, 600}, {0.96, 600, 600}, {1.0, 600, 600}};
    ASSERT_EQ(reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The two regions are equal up to the float times the diarizer gives.
        EXPECT_NEAR(reports[i].fraction, expected[i][0], 1e-6) << i;
        EXPECT_NEAR(reports[i].processed, expected[i][1], 1e-4) << i;
        EXPECT_EQ(reports[i].total, expected[i][2]) << i;
    }
}

// Only one-speaker segments of nonzero length become turns, kept in the diarizer's order, and each
// line carries its turn's speaker. With no turn at all, or a diarizer error, the track is decoded
// whole without voices. Turns under 0.3 s are returned but not decoded.
TEST_F(WhisperMeetingTranscriberTest, OnlySingleSpeakerSegmentsBecomeTurns)
{
    using D = ScriptedSpeakerDiarizer;
    struct Case {
        std::vector<DiarizedSegment> segments;
        std::exception_ptr error;
        std::vector<SpeakerTurn> turns;
        size_t lines;
        std::optional<qint64> voice;
    };
    const Case cases[] = {
        // Several speakers, no match and an empty segment give no turn; order is the diarizer's.
        {{D::one(1, 5.3f, 7.7f), D::several(1, 4), {DiarizedSegment::Attribution::noMatch, 2, 8, 9}, D::one(0, 0.3f, 2.7f),
          D::one(2, 9, 9)},
         nullptr,
         {{1, 5.3f, 7.7f}, {0, 0.3f, 2.7f}},
         2,
         0},
        // No speaker found, or a failed diarization: decoded whole without voices.
        {{D::several(1, 4)}, nullptr, {}, 1, std::nullopt},
        {{D::one(0, 1, 3)}, std::make_exception_ptr(std::runtime_error("diarizer")), {}, 1, std::nullopt},
        // Only turns under 0.3 s: the turns come back, but nothing is decoded.
        {{D::one(0, 1, 1.2f), D::one(1, 3, 3.1f)}, nullptr, {{0, 1, 1.2f}, {1, 3, 3.1f}}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        diarizers = ScriptedDiarizerFactory();
        diarizers.diarizer->answers.push_back({c.segments, {}, c.error, {}});
        recognizer = std::make_shared<SliceScriptedRecognizer>([this](const Slice& slice) { return script(slice); });
        loaded(true);
        const MeetingRecognition recognition = transcribe({track(mic, 10)}, 10).at(mic);
        EXPECT_EQ(recognition.turns, c.turns);
        ASSERT_EQ(recognition.lines.size(), c.lines);
        if (c.lines) {
            EXPECT_EQ(recognition.lines.front().voice, c.voice);
        }
        EXPECT_EQ(recognition.languages, c.lines ? QStringList{en()} : QStringList());
    }
}

// The cases keep en and ko regions as decoded and decode the others again, forced to the track's
// dominant language. With no en or ko line, nothing is decoded again and no line survives. A
// Korean region whose lines are all filtered counts for nothing, so English wins the last case and
// that region is not decoded again.
TEST_F(WhisperMeetingTranscriberTest, RegionsSettleToTheTracksDominantLanguage)
{
    struct Case {
        std::vector<QString> detected; // per region; "quiet ko": Korean whose lines are all filtered out
        std::vector<std::pair<int, QString>> redecoded;
        QStringList languages;
        size_t lines;
    };
    const QString ko = QStringLiteral("ko"), ja = QStringLiteral("ja"), none;
    const Case cases[] = {
        {{ko, en(), ko, en(), ko, en(), ja, none}, {{6, ko}, {7, ko}}, {en(), ko}, 8},
        {{en(), en(), ja}, {{2, en()}}, {en()}, 3},
        {{ja, none, QStringLiteral("fr")}, {}, {}, 0},
        {{QStringLiteral("quiet ko"), en(), ja}, {{2, en()}}, {en()}, 2},
    };
    for (const Case& c : cases) {
        diarizers = ScriptedDiarizerFactory();
        diarizers.diarizer->answers.push_back({regionTurns(int(c.detected.size())), {}, nullptr, {}});
        // Forced decodes answer "again"; first-pass decodes return the language scripted for
        // region start / 10.
        script = [detected = c.detected](const Slice& slice) -> std::optional<TranscriptionResult> {
            if (slice.options.language)
                return SliceScriptedRecognizer::result(*slice.options.language, {{0.5, 1.5, QStringLiteral("again")}});
            const QString language = detected.at(size_t(std::lround(slice.startSeconds / 10)));
            if (language == QStringLiteral("quiet ko")) {
                TranscriptionResult result = lineAtStart(slice, QStringLiteral("ko"));
                result.segments.front().noSpeechProbability = 0.9f;
                return result;
            }
            return lineAtStart(slice, language);
        };
        recognizer = std::make_shared<SliceScriptedRecognizer>([this](const Slice& slice) { return script(slice); });
        loaded(true);
        qputenv(WhisperMeetingTranscriber::timingVariable(), QByteArray("1"));
        testing::internal::CaptureStderr();
        const MeetingRecognition recognition = transcribe({track(mic, 10.0 * double(c.detected.size()))}, 10).at(mic);
        const QString timing = QString::fromStdString(testing::internal::GetCapturedStderr());
        qunsetenv(WhisperMeetingTranscriber::timingVariable());

        std::vector<std::pair<int, QString>> redecoded;
        for (const Slice& slice : recognizer->started())
            if (slice.options.language) {
                EXPECT_FALSE(slice.options.detectLanguage);
                redecoded.emplace_back(int(std::lround(slice.startSeconds / 10)), *slice.options.language);
            }
        EXPECT_EQ(redecoded, c.redecoded);
        EXPECT_EQ(recognition.languages, c.languages);
        EXPECT_EQ(recognition.lines.size(), c.lines);
        // The timing line's redecoded count equals the number of forced decodes.
        EXPECT_TRUE(timing.contains(QStringLiteral("redecoded=%1\n").arg(c.redecoded.size()))) << timing.toStdString();
        for (size_t i = 1; i < recognition.lines.size(); ++i)
            EXPECT_LE(recognition.lines[i - 1].startSeconds, recognition.lines[i].startSeconds);
    }
}

// Each point cancels at a different moment: at the first 0.02 report before any diarization, from
// the first diarization's callback, from the second's, or once a decoded region pushes the
// fraction past 0.10. Every point ends in CancellationError. Diarizations and decodes stop where
// the cancel fell, and no report reaches 1.0.
TEST_F(WhisperMeetingTranscriberTest, CancellationEndsTheTranscriptionAtEachCheckPoint)
{
    enum class Point { beforeFirstTrack, beforeSecondTrack, afterSpeakerDetection, atADecodedRegion };
    for (Point point : {Point::beforeFirstTrack, Point::beforeSecondTrack, Point::afterSpeakerDetection, Point::atADecodedRegion}) {
        diarizers = ScriptedDiarizerFactory();
        recognizer = std::make_shared<SliceScriptedRecognizer>([this](const Slice& slice) { return script(slice); });
        reports.clear();
        CancellationToken token;
        const std::function<void()> cancel = [token] { token.cancel(); };
        diarizers.diarizer->answers.push_back({regionTurns(3), {}, nullptr, point == Point::beforeSecondTrack ? cancel : std::function<void()>()});
        diarizers.diarizer->answers.push_back({regionTurns(3), {}, nullptr, point == Point::afterSpeakerDetection ? cancel : std::function<void()>()});
        onReport = [&](const Report& report) {
            if ((point == Point::beforeFirstTrack && report.fraction == 0.02) || (point == Point::atADecodedRegion && report.fraction > 0.10))
                token.cancel();
        };
        loaded(true);
        EXPECT_THROW(transcribe({track(mic, 30), track(sys, 30)}, 30, token), CancellationError);
        onReport = nullptr;
        const size_t diarized = point == Point::beforeFirstTrack ? 0 : point == Point::beforeSecondTrack ? 1 : 2;
        EXPECT_EQ(diarizers.diarizer->sampleCounts.size(), diarized);
        if (point != Point::atADecodedRegion) {
            EXPECT_TRUE(recognizer->started().empty());
        } else {
            EXPECT_LT(recognizer->started().size(), 6u);
        }
        EXPECT_NE(fractions().back(), 1.0);
    }
}

// ---- One region ----

TEST(WhisperMeetingTranscriberRegion, SegmentsAreFilteredAndPlacedOnTheTrack)
{
    // A segment is kept only with non-blank text, under 0.65 no-speech, under 2.8 compression and
    // above -1.3 average log probability; the Japanese text is dropped as well. Kept times are
    // clamped into the 5 s region and shifted by its 10 s start: −0.2 becomes 10, 9 becomes 15, a
    // reversed pair lifts its end to its start, and a NaN start becomes the region start.
    struct Case {
        TranscriptionSegment segment;
        std::optional<std::pair<double, double>> placed; // in the track; none when dropped
    };
    auto segment = [](double start, double end, QString text = QStringLiteral("kept"), float noSpeech = 0.1f,
                      float compression = 1.5f, float logProb = -0.3f) {
        TranscriptionSegment s;
        s.start = start;
        s.end = end;
        s.text = std::move(text);
        s.noSpeechProbability = noSpeech;
        s.compressionRatio = compression;
        s.averageLogProbability = logProb;
        return s;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {segment(1, 2), std::pair{11.0, 12.0}},
        {segment(1, 2, QStringLiteral(" \n\t ")), std::nullopt},
        {segment(1, 2, QStringLiteral("x"), 0.65f), std::nullopt},
        {segment(1, 2, QStringLiteral("x"), 0.6499f), std::pair{11.0, 12.0}},
        {segment(1, 2, QStringLiteral("x"), nan), std::nullopt},
        {segment(1, 2, QStringLiteral("x"), 0.1f, 2.8f), std::nullopt},
        {segment(1, 2, QStringLiteral("x"), 0.1f, 2.79f), std::pair{11.0, 12.0}},
        {segment(1, 2, QStringLiteral("x"), 0.1f, 1.5f, -1.3f), std::nullopt},
        {segment(1, 2, QStringLiteral("x"), 0.1f, 1.5f, -1.29f), std::pair{11.0, 12.0}},
        {segment(1, 2, QStringLiteral("こんにちは、世界")), std::nullopt},
        {segment(-0.2, 2), std::pair{10.0, 12.0}},
        {segment(3, 9), std::pair{13.0, 15.0}},
        {segment(7, 8), std::pair{15.0, 15.0}},
        {segment(2, 1), std::pair{12.0, 12.0}},
        {segment(std::nan(""), 1), std::pair{10.0, 11.0}},
    };
    // Start 10 s, end 15 s and speaker 3, which every kept line carries as its voice.
    const MeetingSpeechRegions::Region region{10, 15, 3};
    const DecodingOptions options = WhisperMeetingTranscriber::decodingOptions(std::nullopt, {}, 1);
    for (const Case& c : cases) {
        SliceScriptedRecognizer recognizer([&](const Slice&) {
            TranscriptionResult result;
            result.language = QStringLiteral("ja");
            result.segments = {c.segment};
            return std::optional(result);
        });
        // Five seconds of 16 kHz zeros, matching the region's length.
        const std::vector<float> samples(80'000, 0.0f);
        const auto [language, lines] = WhisperMeetingTranscriber::decodeRegion(region, samples, std::nullopt, options, recognizer);
        EXPECT_EQ(language, QStringLiteral("ja")); // the language stays whatever the lines
        if (!c.placed) {
            EXPECT_TRUE(lines.empty()) << c.segment.text.toStdString();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.segment.text.toStdString();
        EXPECT_EQ(lines[0].startSeconds, c.placed->first);
        EXPECT_EQ(lines[0].endSeconds, c.placed->second);
        EXPECT_EQ(lines[0].text, c.segment.text.trimmed());
        EXPECT_EQ(lines[0].voice, 3);
    }
}

// An empty answer gives no language and no lines. A forced language fills in a missing one, a tag
// is reduced to its code, and no answer at all fails with transcriptionFailed.
TEST(WhisperMeetingTranscriberRegion, EmptyAndAbsentAnswers)
{
    const MeetingSpeechRegions::Region region{0, 2, std::nullopt};
    const std::vector<float> samples(32'000, 0.0f);
    const DecodingOptions options = WhisperMeetingTranscriber::decodingOptions(std::nullopt, {}, 1);
    SliceScriptedRecognizer empty([](const Slice&) { return std::optional(TranscriptionResult()); });
    const auto nothing = WhisperMeetingTranscriber::decodeRegion(region, samples, std::nullopt, options, empty);
    EXPECT_EQ(nothing.first, QString());
    EXPECT_TRUE(nothing.second.empty());
    // A forced language stands in when the recogniser names none.
    EXPECT_EQ(WhisperMeetingTranscriber::decodeRegion(region, samples, QStringLiteral("ko"), options, empty).first, QStringLiteral("ko"));
    // Tags are reduced to their code.
    SliceScriptedRecognizer tagged([](const Slice&) { return std::optional(SliceScriptedRecognizer::result(QStringLiteral("EN-us"), {})); });
    EXPECT_EQ(WhisperMeetingTranscriber::decodeRegion(region, samples, std::nullopt, options, tagged).first, en());

    SliceScriptedRecognizer absent([](const Slice&) { return std::optional<TranscriptionResult>(); });
    EXPECT_EQ(errorKindOf([&] { WhisperMeetingTranscriber::decodeRegion(region, samples, std::nullopt, options, absent); }),
              Kind::transcriptionFailed);
}

} // namespace
