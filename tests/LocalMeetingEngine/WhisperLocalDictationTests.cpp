/*
 * Exercises WhisperLocalDictation through a scripted recogniser that records each decode's sample
 * count and options and replays queued results. The dictation converts 24 kHz 16-bit PCM to 16 kHz
 * floats and answers empty for audio under 0.1 s. Otherwise it runs a strict decode with a
 * vocabulary prompt; from 0.8 s on, a relaxed decode and then forced-language fallbacks follow.
 * Each result is judged by a language policy and segment limits. Engines are made through the
 * factory only when needed, loaded once, warmed by prewarm, and unloaded without cutting off
 * decodes already running; local-stt log lines record how each call ended.
 */
#include "support/AwaitTask.h"
#include "support/LocalModelFolder.h"
#include "support/QStringPrinter.h"
#include "support/ScriptedWhisperRecognizer.h"
#include "support/TestEnvironment.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/WhisperLocalDictation.h"
#include "Platform/fake/TestLogSink.h"
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/WhisperError.h"
#include "WhisperInference/WhisperTokenizer.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace {

// Passed as `none` where an argument takes an optional language and the call names none.
const std::optional<QString> none;

QString en()
{
    return QStringLiteral("en");
}

QString ko()
{
    return QStringLiteral("ko");
}

// `bytes` bytes of 24 kHz PCM: a quiet tone.
QByteArray pcmBytes(qint64 bytes)
{
    QByteArray pcm(bytes, Qt::Uninitialized);
    // Each pair of bytes is one little-endian sample of a sine with peak 3000, so the audio is
    // quiet but not silent.
    for (qint64 i = 0; i + 1 < bytes; i += 2)
        qToLittleEndian<qint16>(qint16(3000 * std::sin(double(i / 2) * 0.05)), pcm.data() + i);
    // An odd length leaves one lone byte, which is set here so the buffer has no uninitialised
    // content.
    if (bytes % 2)
        pcm[bytes - 1] = char(0x7f);
    return pcm;
}

QByteArray pcmSamples(qint64 samples)
{
    // Two bytes per 16-bit sample; 720,000 samples are 30 s at 24 kHz.
    return pcmBytes(samples * 2);
}

// Installs a model folder and routes every engine the dictation asks for to one shared recorder,
// counting the requests.
class WhisperLocalDictationTest : public ::testing::Test {
protected:
    WhisperLocalDictationTest()
    {
        folder.install();
    }

    WhisperLocalDictation& dictation()
    {
        // Built on first use, so a test can queue results before the dictation exists and the
        // factory count starts at zero.
        if (!m_dictation)
            m_dictation = std::make_unique<WhisperLocalDictation>(folder.path(), [this] {
                ++enginesMade;
                return recognizer;
            });
        return *m_dictation;
    }

    QString transcribe(const QByteArray& pcm, std::optional<QString> language = std::nullopt, QStringList terms = {},
                       std::optional<QString> uiLanguage = std::nullopt)
    {
        // Blocks until the task ends, then returns its text or rethrows its error.
        return awaitTask(dictation().transcribe(pcm, std::move(language), std::move(terms), std::move(uiLanguage)));
    }

    LocalModelFolder folder;
    std::shared_ptr<ScriptedWhisperRecognizer> recognizer = std::make_shared<ScriptedWhisperRecognizer>();
    std::atomic<int> enginesMade{0};
    // Captures log records so tests can read the local-stt category.
    std::shared_ptr<TestLogSink> logs = TestLogSink::install();

private:
    std::unique_ptr<WhisperLocalDictation> m_dictation;
};

// 0.1 s at 24 kHz is 2,400 samples, or 4,800 bytes. Anything shorter answers empty text without
// making or loading an engine. 4,800 bytes become 1,600 samples at 16 kHz, and the reply comes
// back trimmed.
TEST_F(WhisperLocalDictationTest, ShortAudioIsNeverDecoded)
{
    EXPECT_EQ(transcribe(pcmBytes(4'798)), QString());
    EXPECT_EQ(transcribe(pcmBytes(0)), QString());
    EXPECT_EQ(transcribe(pcmBytes(1)), QString());
    EXPECT_EQ(enginesMade, 0);
    EXPECT_FALSE(dictation().isLoaded());

    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QStringLiteral(" Hello there. ")));
    EXPECT_EQ(transcribe(pcmBytes(4'800)), QStringLiteral("Hello there."));
    ASSERT_EQ(recognizer->calls().size(), 1u);
    EXPECT_EQ(recognizer->calls()[0].sampleCount, 1'600u);
    // An odd byte is ignored: 4,801 bytes are 2,400 samples.
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QStringLiteral("Again")));
    EXPECT_EQ(transcribe(pcmBytes(4'801)), QStringLiteral("Again"));
    EXPECT_EQ(recognizer->calls()[1].sampleCount, 1'600u);
}

// 38,398 bytes are 19,199 samples, which become 12,799 at 16 kHz, one short of 0.8 s. Only the
// strict decode runs, and its empty answer writes no log line. At 12,800 samples the empty strict
// decode is followed by a relaxed one with the higher no-speech threshold.
TEST_F(WhisperLocalDictationTest, OnlyLongerAudioIsDecodedAgain)
{
    EXPECT_EQ(transcribe(pcmBytes(38'398)), QString());
    ASSERT_EQ(recognizer->calls().size(), 1u);
    EXPECT_EQ(recognizer->calls()[0].sampleCount, 12'799u);
    EXPECT_TRUE(logs->lines(QStringLiteral("local-stt")).isEmpty());

    EXPECT_EQ(transcribe(pcmBytes(38'400), en()), QString());
    const auto calls = recognizer->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].sampleCount, 12'800u);
    EXPECT_FLOAT_EQ(*calls[1].options.noSpeechThreshold, 0.75f);
    EXPECT_FLOAT_EQ(*calls[2].options.noSpeechThreshold, 0.9f);
}

// 30 s at 16 kHz is 480,000 samples. Up to that, the decode uses one worker without voice-activity
// chunking; one sample more turns on chunking and a second worker.
TEST_F(WhisperLocalDictationTest, LongAudioIsChunkedOverTwoWorkers)
{
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QStringLiteral("thirty seconds")));
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QStringLiteral("a little more")));
    EXPECT_EQ(transcribe(pcmSamples(720'000)), QStringLiteral("thirty seconds"));
    EXPECT_EQ(transcribe(pcmSamples(720'002)), QStringLiteral("a little more"));
    const auto calls = recognizer->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].sampleCount, 480'000u);
    EXPECT_EQ(calls[0].options.concurrentWorkerCount, 1);
    EXPECT_FALSE(calls[0].options.voiceActivityChunking);
    EXPECT_EQ(calls[1].sampleCount, 480'001u);
    EXPECT_EQ(calls[1].options.concurrentWorkerCount, 2);
    EXPECT_TRUE(calls[1].options.voiceActivityChunking);
}

TEST_F(WhisperLocalDictationTest, LanguagesForcedOrDetected)
{
    // A forced language outside en and ko answers empty text without making an engine.
    EXPECT_EQ(transcribe(pcmBytes(4'800), QStringLiteral("fr")), QString());
    EXPECT_EQ(enginesMade, 0);

    // Tags match case-insensitively on their primary code, with _ or - as separator. An empty tag
    // or a bare dash lets the recogniser detect between en and ko.
    const struct {
        QString tag;
        std::optional<QString> forced;
    } cases[] = {{QStringLiteral("EN-us"), en()}, {QString(), none}, {QStringLiteral("-"), none}, {QStringLiteral("ko_KR"), ko()}};
    for (const auto& c : cases) {
        recognizer->enqueue(ScriptedWhisperRecognizer::result(c.forced.value_or(en()), QStringLiteral("text")));
        EXPECT_EQ(transcribe(pcmBytes(4'800), c.tag), QStringLiteral("text"));
        const DecodingOptions options = recognizer->calls().back().options;
        EXPECT_EQ(options.language, c.forced) << c.tag.toStdString();
        EXPECT_EQ(options.detectLanguage, !c.forced) << c.tag.toStdString();
        EXPECT_EQ(options.detectionLanguages, (QStringList{en(), ko()}));
    }
}

// These settings are the same for the strict and the relaxed decode of a 0.8 s forced call.
TEST_F(WhisperLocalDictationTest, DecodingSettings)
{
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QString()));
    EXPECT_EQ(transcribe(pcmBytes(38'400), ko()), QString());
    const auto calls = recognizer->calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        const DecodingOptions& o = call.options;
        EXPECT_EQ(o.task, WhisperTask::Transcribe);
        EXPECT_EQ(o.temperature, 0.0f);
        EXPECT_FLOAT_EQ(o.temperatureIncrementOnFallback, 0.2f);
        EXPECT_EQ(o.temperatureFallbackCount, 2);
        EXPECT_EQ(o.sampleLength, 224);
        EXPECT_EQ(o.topK, 5);
        EXPECT_TRUE(o.withoutTimestamps);
        EXPECT_TRUE(o.skipSpecialTokens);
        EXPECT_TRUE(o.suppressBlank);
        EXPECT_TRUE(o.suppressTokens.empty());
        EXPECT_TRUE(o.prefixTokens.empty());
        EXPECT_FALSE(o.maxInitialTimestamp);
        EXPECT_FLOAT_EQ(*o.compressionRatioThreshold, 2.4f);
        EXPECT_FLOAT_EQ(*o.logProbThreshold, -1.0f);
        EXPECT_FLOAT_EQ(*o.firstTokenLogProbThreshold, -1.5f);
    }
}

// Terms are trimmed, and blanks and case-insensitive repeats are dropped, keeping the first
// spelling. Terms over 40 characters are skipped, at most 24 are kept, and the rest are joined
// with a comma and a space.
TEST(WhisperLocalDictationPrompt, VocabularyPromptTable)
{
    const QString forty(40, QLatin1Char('x'));
    QString accented; // 40 characters of two UTF-16 units each
    for (int i = 0; i < 40; ++i)
        accented += QStringLiteral("e\u0301");
    // 25 terms, so the cap of 24 drops the last one.
    QStringList twentyFive;
    for (int i = 0; i < 25; ++i)
        twentyFive << QStringLiteral("t%1").arg(i);
    const QString long200(200, QLatin1Char('a'));
    const struct {
        QStringList terms;
        QString prompt;
    } cases[] = {
        {{QStringLiteral("Alpha"), QStringLiteral(" alpha "), QString(), QStringLiteral("Beta")}, QStringLiteral("Alpha, Beta")},
        {{forty + QLatin1Char('x'), QStringLiteral("Short")}, QStringLiteral("Short")},
        {{forty}, forty},
        {{accented}, accented},
        {{QStringLiteral("\n\t Line \n")}, QStringLiteral("Line")},
        {twentyFive, twentyFive.mid(0, 24).join(QStringLiteral(", "))},
        {{}, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WhisperLocalDictation::vocabularyPrompt(c.terms), c.prompt) << c.terms.join(QLatin1Char('|')).toStdString();
    // 40 + 4 × 42 + 12 = 220 units still fit; one unit more ends the prompt, and a later
    // short term is not considered.
    auto terms = [](int last) {
        QStringList list;
        for (char letter : {'a', 'b', 'c', 'd', 'e'})
            list << QString(40, QLatin1Char(letter));
        return list << QString(last, QLatin1Char('f')) << QStringLiteral("z");
    };
    EXPECT_EQ(WhisperLocalDictation::vocabularyPrompt(terms(10)), terms(10).mid(0, 6).join(QStringLiteral(", ")));
    EXPECT_EQ(WhisperLocalDictation::vocabularyPrompt(terms(10)).size(), 220);
    EXPECT_EQ(WhisperLocalDictation::vocabularyPrompt(terms(11)), terms(11).mid(0, 5).join(QStringLiteral(", ")));
}

// The prompt is encoded with a leading space. A term spelled like a special token is encoded as
// plain text, so every id stays below end-of-text. Only the strict decode carries the prompt; the
// relaxed one that follows its empty answer has none.
TEST_F(WhisperLocalDictationTest, TheStrictDecodeCarriesThePrompt)
{
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QString()));
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QStringLiteral("recovered")));
    EXPECT_EQ(transcribe(pcmBytes(38'400), none,
                         {QStringLiteral("Alpha"), QStringLiteral(" alpha "), QString(), QStringLiteral("Beta"),
                          QStringLiteral("<|endoftext|>")}),
              QStringLiteral("recovered"));
    const auto calls = recognizer->calls();
    ASSERT_EQ(calls.size(), 2u);
    const auto tokenizer = WhisperTokenizer::fromJson(RandomWhisperModel::tokenizerJson());
    const std::vector<int> expected = tokenizer->encode(QStringLiteral(" Alpha, Beta, <|endoftext|>"));
    EXPECT_EQ(calls[0].options.promptTokens, expected);
    for (int id : calls[0].options.promptTokens)
        EXPECT_LT(id, tokenizer->specialTokens().endOfText);
    EXPECT_EQ(tokenizer->decode(calls[0].options.promptTokens), QStringLiteral(" Alpha, Beta, <|endoftext|>"));
    EXPECT_TRUE(calls[1].options.promptTokens.empty());
}

// Allowed languages keep their given order, except that the UI language, reduced to its code,
// moves to the front when it is allowed. An unknown or absent UI language changes nothing.
TEST(WhisperLocalDictationPrompt, CandidateLanguages)
{
    const QStringList allowed{ko(), en()};
    EXPECT_EQ(WhisperLocalDictation::candidateLanguages(en(), allowed), (QStringList{en(), ko()}));
    EXPECT_EQ(WhisperLocalDictation::candidateLanguages(QStringLiteral("EN-gb"), allowed), (QStringList{en(), ko()}));
    EXPECT_EQ(WhisperLocalDictation::candidateLanguages(ko(), allowed), (QStringList{ko(), en()}));
    EXPECT_EQ(WhisperLocalDictation::candidateLanguages(QStringLiteral("fr"), allowed), (QStringList{ko(), en()}));
    EXPECT_EQ(WhisperLocalDictation::candidateLanguages(none, allowed), (QStringList{ko(), en()}));
}

// With UI language en the candidates are en, then ko. After an empty strict and relaxed decode,
// each candidate except the relaxed decode's language is tried as a forced decode. A forced call
// gets no fallbacks at all.
TEST_F(WhisperLocalDictationTest, FallbackOrder)
{
    const struct {
        std::optional<QString> forced;
        QString relaxedLanguage;
        QStringList fallbacks;
    } cases[] = {
        {none, en(), {ko()}},
        {none, QString(), {en(), ko()}},
        {none, ko(), {en()}},
        {en(), en(), {}},
    };
    for (const auto& c : cases) {
        const size_t before = recognizer->calls().size();
        recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QString()));
        recognizer->enqueue(ScriptedWhisperRecognizer::result(c.relaxedLanguage, QString()));
        EXPECT_EQ(transcribe(pcmBytes(38'400), c.forced, {}, en()), QString());
        const auto calls = recognizer->calls();
        ASSERT_EQ(calls.size(), before + 2 + size_t(c.fallbacks.size())) << c.relaxedLanguage.toStdString();
        for (qsizetype i = 0; i < c.fallbacks.size(); ++i) {
            const DecodingOptions& o = calls[before + 2 + size_t(i)].options;
            EXPECT_EQ(o.language, c.fallbacks[i]);
            EXPECT_FALSE(o.detectLanguage);
            EXPECT_FLOAT_EQ(*o.noSpeechThreshold, 0.9f);
            EXPECT_TRUE(o.promptTokens.empty());
        }
    }
}

// A decode's text counts only when its language is allowed. A Japanese strict answer is passed
// over for the relaxed English one. With UI language ko, the French and Japanese answers fall
// through to a forced Korean fallback.
TEST_F(WhisperLocalDictationTest, TheLanguagePolicyJudgesEachDecode)
{
    // A language that is not allowed is refused; the relaxed decode's English is taken.
    recognizer->enqueue(ScriptedWhisperRecognizer::result(QStringLiteral("ja"), QStringLiteral("こんにちは")));
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QStringLiteral("hello everyone")));
    EXPECT_EQ(transcribe(pcmBytes(38'400)), QStringLiteral("hello everyone"));
    // Nothing allowed until the Korean fallback.
    recognizer->enqueue(ScriptedWhisperRecognizer::result(QStringLiteral("fr"), QStringLiteral("bonjour")));
    recognizer->enqueue(ScriptedWhisperRecognizer::result(QStringLiteral("ja"), QStringLiteral("こんにちは")));
    recognizer->enqueue(ScriptedWhisperRecognizer::result(ko(), QStringLiteral("안녕")));
    EXPECT_EQ(transcribe(pcmBytes(38'400), none, {}, ko()), QStringLiteral("안녕"));
}

TEST(WhisperLocalDictationJudging, SegmentLimitsAreStrict)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto segment = [](const QString& text, float noSpeech, float compression) {
        TranscriptionSegment s;
        s.text = text;
        s.noSpeechProbability = noSpeech;
        s.compressionRatio = compression;
        return s;
    };
    TranscriptionResult result;
    result.language = en();
    result.segments = {segment(QStringLiteral(" one "), 0.79f, 2.79f), segment(QStringLiteral("silence"), 0.8f, 1.0f),
                       segment(QStringLiteral("repeat"), 0.1f, 2.8f),  segment(QStringLiteral("nan"), nan, 1.0f),
                       segment(QStringLiteral("nan2"), 0.1f, nan),     segment(QStringLiteral("   "), 0.1f, 1.0f),
                       segment(QStringLiteral("two\n"), 0.9f, 1.0f)};
    const WhisperLocalDictation::LocalDecodingPlan strict(16'000, none, false);
    EXPECT_EQ(WhisperLocalDictation::judgedDecode(result, strict), (WhisperLocalDictation::Decoded{en(), QStringLiteral("one")}));
    const WhisperLocalDictation::LocalDecodingPlan relaxed(16'000, none, true);
    EXPECT_EQ(WhisperLocalDictation::judgedDecode(result, relaxed).text, QStringLiteral("one silence two"));

    // With no segments, the language falls back to the plan's forced language, or to empty when
    // none was forced.
    TranscriptionResult nothing;
    EXPECT_EQ(WhisperLocalDictation::judgedDecode(nothing, WhisperLocalDictation::LocalDecodingPlan(16'000, ko(), false)).language, ko());
    EXPECT_EQ(WhisperLocalDictation::judgedDecode(nothing, strict).language, QString());
}

// The sample count sets workers and chunking, the relaxed flag sets the thresholds, and a forced
// language turns off detection.
TEST(WhisperLocalDictationJudging, Plans)
{
    using Plan = WhisperLocalDictation::LocalDecodingPlan;
    const Plan strict(480'000, none, false);
    EXPECT_TRUE(strict.detectLanguage);
    EXPECT_EQ(strict.temperatureFallbackCount, 2);
    EXPECT_FALSE(strict.useVADChunking);
    EXPECT_EQ(strict.concurrentWorkerCount, 1);
    EXPECT_FLOAT_EQ(strict.noSpeechThreshold, 0.75f);
    EXPECT_FLOAT_EQ(strict.maxNoSpeechProb, 0.8f);
    const Plan relaxed(480'001, en(), true);
    EXPECT_EQ(relaxed.language, en());
    EXPECT_FALSE(relaxed.detectLanguage);
    EXPECT_TRUE(relaxed.useVADChunking);
    EXPECT_EQ(relaxed.concurrentWorkerCount, 2);
    EXPECT_FLOAT_EQ(relaxed.noSpeechThreshold, 0.9f);
    EXPECT_FLOAT_EQ(relaxed.maxNoSpeechProb, 0.92f);
    // The relaxed threshold does not depend on length: 10 samples get the same one as 480,001.
    EXPECT_EQ(Plan(10, en(), true).noSpeechThreshold, relaxed.noSpeechThreshold);
}

// An error from the strict decode is rethrown at once, with no relaxed or fallback decode after
// it.
TEST_F(WhisperLocalDictationTest, DecodeErrorsEndTheCall)
{
    recognizer->enqueueError(std::make_exception_ptr(WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("bad"))));
    EXPECT_THROW(transcribe(pcmBytes(38'400)), WhisperError);
    EXPECT_EQ(recognizer->calls().size(), 1u);
}

// With no model, readiness is false, and transcribe fails with modelMissing without leaving the
// dictation loading or loaded. Installing into the same folder afterwards is enough: readiness is
// checked again and one load follows.
TEST_F(WhisperLocalDictationTest, AMissingModelThenAnInstalledOne)
{
    LocalModelFolder empty;
    WhisperLocalDictation dictation(empty.path(), [this] { return recognizer; });
    EXPECT_FALSE(dictation.isReady());
    try {
        awaitTask(dictation.transcribe(pcmBytes(4'800), none, {}, none));
        ADD_FAILURE() << "no error";
    } catch (const MeetingEngineError& error) {
        EXPECT_EQ(error.kind(), MeetingEngineError::Kind::modelMissing);
    }
    EXPECT_FALSE(dictation.isLoading());
    EXPECT_FALSE(dictation.isLoaded());

    empty.install();
    EXPECT_TRUE(dictation.isReady());
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QStringLiteral("now it works")));
    EXPECT_EQ(awaitTask(dictation.transcribe(pcmBytes(4'800), none, {}, none)), QStringLiteral("now it works"));
    EXPECT_EQ(recognizer->loadCount(), 1);
    EXPECT_EQ(recognizer->loadedFolder(), empty.modelFolder());
}

// A failed load is not remembered. The next call loads again, so the count reaches two.
TEST_F(WhisperLocalDictationTest, AFailedLoadIsTriedAgain)
{
    recognizer->failNextLoad(std::make_exception_ptr(WhisperError(WhisperError::Kind::InvalidWeights, QStringLiteral("broken"))));
    EXPECT_THROW(transcribe(pcmBytes(4'800)), WhisperError);
    EXPECT_FALSE(dictation().isLoading());
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QStringLiteral("fine")));
    EXPECT_EQ(transcribe(pcmBytes(4'800)), QStringLiteral("fine"));
    EXPECT_EQ(recognizer->loadCount(), 2);
}

// Prewarm decodes 16,000 samples forced to Korean with no temperature fallback, and only once per
// loaded engine. Unloading clears both the engine and the warm flag, so the next prewarm loads and
// decodes again.
TEST_F(WhisperLocalDictationTest, PrewarmDecodesSilenceOncePerEngine)
{
    awaitTask(dictation().prewarm());
    ASSERT_EQ(recognizer->calls().size(), 1u);
    const DecodingOptions warm = recognizer->calls()[0].options;
    EXPECT_EQ(recognizer->calls()[0].sampleCount, 16'000u);
    EXPECT_EQ(warm.language, ko());
    EXPECT_FALSE(warm.detectLanguage);
    EXPECT_EQ(warm.temperatureFallbackCount, 0);
    EXPECT_FLOAT_EQ(*warm.noSpeechThreshold, 0.75f);
    EXPECT_EQ(warm.concurrentWorkerCount, 1);
    EXPECT_TRUE(dictation().hasCompletedDummyWarmup());

    awaitTask(dictation().prewarm());
    EXPECT_EQ(recognizer->calls().size(), 1u);

    awaitTask(dictation().unload());
    EXPECT_EQ(recognizer->unloadCount(), 1);
    EXPECT_FALSE(dictation().isLoaded());
    EXPECT_FALSE(dictation().hasCompletedDummyWarmup());
    awaitTask(dictation().prewarm());
    EXPECT_EQ(recognizer->calls().size(), 2u);
    EXPECT_EQ(recognizer->loadCount(), 2);
}

// A finished transcription already warms the engine, so prewarm adds no decode.
TEST_F(WhisperLocalDictationTest, PrewarmAfterATranscriptionDecodesNothing)
{
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QStringLiteral("words")));
    EXPECT_EQ(transcribe(pcmBytes(4'800)), QStringLiteral("words"));
    awaitTask(dictation().prewarm());
    EXPECT_EQ(recognizer->calls().size(), 1u);
}

// Without a model, prewarm ends quietly, with no engine and no local-stt line.
TEST_F(WhisperLocalDictationTest, PrewarmWithoutAModelDoesNothing)
{
    LocalModelFolder empty;
    WhisperLocalDictation dictation(empty.path(), [this] {
        ++enginesMade;
        return recognizer;
    });
    awaitTask(dictation.prewarm());
    EXPECT_EQ(enginesMade, 0);
    EXPECT_TRUE(logs->lines(QStringLiteral("local-stt")).isEmpty());
}

// Two loads started before either finishes share one engine and one model load.
TEST_F(WhisperLocalDictationTest, OverlappingFirstLoadsMakeOneEngine)
{
    auto first = dictation().load();
    auto second = dictation().load();
    EXPECT_TRUE(dictation().isLoading());
    const auto a = awaitTask(std::move(first));
    const auto b = awaitTask(std::move(second));
    EXPECT_EQ(a.engine, b.engine);
    EXPECT_EQ(enginesMade, 1);
    EXPECT_EQ(recognizer->loadCount(), 1);
    EXPECT_FALSE(dictation().isLoading());
}

TEST_F(WhisperLocalDictationTest, UnloadDuringADecodeLetsItFinish)
{
    awaitTask(dictation().load());
    // hold keeps the decode running until release, so the unload below lands in the middle of it.
    recognizer->hold();
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QStringLiteral("still here")));
    auto turn = dictation().transcribe(pcmBytes(4'800), none, {}, none);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recognizer->startedCount() == 1; }));
    awaitTask(dictation().unload());
    EXPECT_FALSE(dictation().isLoaded());
    recognizer->release();
    EXPECT_EQ(awaitTask(std::move(turn)), QStringLiteral("still here"));
    // The decode ran on an engine that is gone: the next one is still cold.
    EXPECT_FALSE(dictation().hasCompletedDummyWarmup());
}

TEST_F(WhisperLocalDictationTest, TheLogLines)
{
    // Relaxed recovery with a detected language.
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QString()));
    recognizer->enqueue(ScriptedWhisperRecognizer::result(en(), QStringLiteral("ok")));
    transcribe(pcmBytes(38'400));
    // A forced language that stays empty.
    transcribe(pcmBytes(38'400), ko());
    // A fallback that recovers.
    recognizer->enqueue(ScriptedWhisperRecognizer::result(QString(), QString()));
    recognizer->enqueue(ScriptedWhisperRecognizer::result(QString(), QString()));
    recognizer->enqueue(ScriptedWhisperRecognizer::result(ko(), QStringLiteral("네")));
    transcribe(pcmBytes(48'000));
    // Nothing anywhere.
    transcribe(pcmBytes(38'400));
    // The transcriptions left the engine warm, so it is unloaded first; that way the prewarm
    // decodes and logs its ready line.
    awaitTask(dictation().unload());
    awaitTask(dictation().prewarm());
    // The next load fails, so the second prewarm logs the error's type name and the await still
    // returns.
    recognizer->failNextLoad(std::make_exception_ptr(MeetingEngineError(MeetingEngineError::Kind::invalidModel)));
    awaitTask(dictation().unload());
    awaitTask(dictation().prewarm());

    // audio_s is the 16 kHz sample count over 16,000: 38,400 bytes give 0.800 and 48,000 give
    // 1.000.
    const QStringList lines = logs->lines(QStringLiteral("local-stt"));
    ASSERT_EQ(lines.size(), 6) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("local_relaxed_recovered lang=en audio_s=0.800"));
    EXPECT_EQ(lines[1], QStringLiteral("local_decode_empty lang=ko audio_s=0.800"));
    EXPECT_EQ(lines[2], QStringLiteral("local_fallback_recovered lang=ko audio_s=1.000"));
    EXPECT_EQ(lines[3], QStringLiteral("local_decode_empty lang=auto audio_s=0.800"));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("local_prewarm_ready warmup_ms="))) << lines[4].toStdString();
    EXPECT_EQ(lines[5], QStringLiteral("local_prewarm_failed err=MeetingEngineError"));
    // Only the ready line is logged at Info; each other local-stt line is at Default.
    for (const LogRecord& record : logs->records()) {
        if (record.category != QStringLiteral("local-stt"))
            continue;
        EXPECT_EQ(record.level, record.line.startsWith(QStringLiteral("local_prewarm_ready")) ? LogLevel::Info : LogLevel::Default);
    }
}

// The output is two thirds of the whole 16-bit samples, rounded down. 7 bytes hold 3 samples and
// give 2; 48,002 bytes hold 24,001 and give 16,000. Both converters agree on the length.
TEST(WhisperLocalDictationAudio, ExactlyTwoThirdsOfTheSamples)
{
    const struct {
        qint64 bytes;
        size_t samples;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {6, 2}, {7, 2}, {4'798, 1'599}, {4'800, 1'600}, {48'000, 16'000}, {48'002, 16'000}};
    for (const auto& c : cases) {
        EXPECT_EQ(WhisperLocalDictation::floatSamples(pcmBytes(c.bytes)).size(), c.samples) << c.bytes;
        EXPECT_EQ(WhisperLocalDictation::interpolatedSamples(pcmBytes(c.bytes)).size(), c.samples) << c.bytes;
    }
}

TEST(WhisperLocalDictationAudio, ConvertsAToneAndClampsFullScale)
{
    // A 440 Hz tone at 24 kHz comes out as the same tone at 16 kHz.
    QByteArray pcm(2 * 24'000, Qt::Uninitialized);
    for (int i = 0; i < 24'000; ++i)
        qToLittleEndian<qint16>(qint16(16'000 * std::sin(2 * M_PI * 440 * i / 24'000.0)), pcm.data() + 2 * i);
    const std::vector<float> out = WhisperLocalDictation::floatSamples(pcm);
    ASSERT_EQ(out.size(), 16'000u);
    // The comparison skips 200 outputs at each end and allows an error of 0.002 against the ideal
    // 16 kHz tone scaled by 1/32,768.
    double worst = 0;
    for (int k = 200; k < 15'800; ++k)
        worst = std::max(worst, std::abs(out[size_t(k)] - 16'000 / 32'768.0 * std::sin(2 * M_PI * 440 * k / 16'000.0)));
    EXPECT_LT(worst, 2e-3);

    // A full-scale square wave rings past ±1 in the filter; the output never does.
    QByteArray square(2 * 4'800, Qt::Uninitialized);
    for (int i = 0; i < 4'800; ++i)
        qToLittleEndian<qint16>(qint16((i / 12) % 2 ? 32'767 : -32'768), square.data() + 2 * i);
    for (float v : WhisperLocalDictation::floatSamples(square)) {
        EXPECT_LE(v, 1.0f);
        EXPECT_GE(v, -1.0f);
    }
}

TEST(WhisperLocalDictationAudio, TheFallbackInterpolates)
{
    QByteArray pcm(8, Qt::Uninitialized);
    // After dividing by 32,768 these are 0, 0.5, -1 and 0.25.
    const qint16 s[] = {0, 16'384, -32'768, 8'192};
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<qint16>(s[i], pcm.data() + 2 * i);
    const std::vector<float> out = WhisperLocalDictation::interpolatedSamples(pcm);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    // p = 1.5: halfway between 0.5 and -1.0.
    EXPECT_FLOAT_EQ(out[1], -0.25f);
    // A single input sample gives a single output with its own value.
    const std::vector<float> single = WhisperLocalDictation::interpolatedSamples(pcm.left(2));
    EXPECT_EQ(single, std::vector<float>{0.0f});
}

} // namespace
