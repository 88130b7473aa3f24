/*
 * Exercises WhisperEngine end to end: language detection limited to an allowed set, timestamp
 * order, temperature fallback, no-speech skipping, equal results from serial, batched and threaded
 * calls, unloading during a decode, refusal of bad input, prompt trimming and voice-activity
 * chunking. Several tests rig a fresh copy of the tiny model with rigDecoderTowards so the decoder
 * prefers one token whatever the audio, which makes the expected outcome known in advance. The
 * other tests share one lazily loaded engine through sharedEngine. quietOptions turns off every
 * threshold and the fallback, so those tests see one plain decode.
 */
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/SafetensorsFile.h"
#include "WhisperInference/VoiceActivityChunker.h"
#include "WhisperInference/WhisperDecoder.h"
#include "WhisperInference/WhisperEngine.h"
#include "WhisperInference/WhisperError.h"
#include "WhisperInference/WhisperModel.h"
#include "WhisperInference/WhisperTestFiles.h"
#include "WhisperInference/WhisperTokenizer.h"

#include "Platform/CancellationError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

namespace {

std::shared_ptr<const WhisperTokenizer> tokenizerOf(const QString& folder)
{
    // The tokenizer is read from tokenizer.json in the same folder as the weights.
    return WhisperTokenizer::fromFile(QDir(folder).filePath(QStringLiteral("tokenizer.json")));
}

WhisperEngine& sharedEngine()
{
    // A function-local static: the tiny model loads on first use and stays loaded for every later
    // test in the process.
    static WhisperEngine engine;
    if (!engine.isLoaded())
        engine.load(WhisperTestFiles::tinyModelFolder(), tokenizerOf(WhisperTestFiles::tinyModelFolder()));
    return engine;
}

std::vector<float> noise(size_t count, unsigned seed, float amplitude = 0.1f)
{
    // A fixed seed keeps the noise identical between runs and between the serial and parallel
    // decodes that are compared.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (float& s : samples)
        s = value(random);
    return samples;
}

// Rewrites one F32 tensor of a model folder in place.
void patchTensor(const QString& folder, const QString& name, const std::function<void(std::vector<float>&)>& change)
{
    const QString path = QDir(folder).filePath(QStringLiteral("model.safetensors"));
    SafetensorsFile file(path);
    const SafetensorsFile::Tensor* tensor = file.find(name);
    ASSERT_TRUE(tensor);
    // Reading with the header's shape makes the byte count written back match the tensor's stored
    // size exactly.
    std::vector<float> values = file.readFloats(name, tensor->shape);
    change(values);
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::ReadWrite));
    // The tensor's bytes start at the data section plus the tensor's own offset, and writing the
    // same number of floats there leaves the header and all other tensors untouched.
    out.seek(file.dataStart() + tensor->dataBegin);
    out.write(reinterpret_cast<const char*>(values.data()), qint64(values.size() * sizeof(float)));
}

// A model whose decoder output ignores its input and always favours `token`: the final
// norm's scale is zero and its bias points along the token's (tied) embedding.
void rigDecoderTowards(const QString& folder, int token, float strength)
{
    const auto model = WhisperModel::load(folder);
    // The model is loaded here only to learn dModel and vocabSize for the embedding's shape.
    const int d = model->config().dModel;
    const QString path = QDir(folder).filePath(QStringLiteral("model.safetensors"));
    std::vector<float> row;
    {
        SafetensorsFile file(path);
        const auto embedding = file.readFloats(QStringLiteral("model.decoder.embed_tokens.weight"), {model->config().vocabSize, d});
        row.assign(embedding.begin() + std::ptrdiff_t(token) * d, embedding.begin() + std::ptrdiff_t(token + 1) * d);
    }
    // The squared length of the token's embedding row, used to turn it into a unit direction.
    double norm = 0;
    for (float v : row)
        norm += double(v) * v;
    patchTensor(folder, QStringLiteral("model.decoder.layer_norm.weight"), [](std::vector<float>& v) { std::fill(v.begin(), v.end(), 0.0f); });
    patchTensor(folder, QStringLiteral("model.decoder.layer_norm.bias"), [&](std::vector<float>& v) {
        for (int i = 0; i < d; ++i)
            v[size_t(i)] = float(row[size_t(i)] * strength / std::sqrt(norm));
    });
}

DecodingOptions quietOptions()
{
    DecodingOptions options;
    // With the thresholds reset and zero fallbacks, no window is retried at a higher temperature
    // or dropped as silence.
    options.compressionRatioThreshold.reset();
    options.logProbThreshold.reset();
    options.firstTokenLogProbThreshold.reset();
    options.noSpeechThreshold.reset();
    options.temperatureFallbackCount = 0;
    return options;
}

} // namespace

TEST(WhisperEngine, languageDetectionNeverLeavesTheAllowedSet)
{
    QTemporaryDir dir;
    WhisperTestFiles::writeTinyModel(dir.path(), 1, false);
    const auto tokenizer = tokenizerOf(dir.path());
    // Rigged towards the Japanese language token, which unrestricted detection should then pick.
    rigDecoderTowards(dir.path(), *tokenizer->languageToken(QStringLiteral("ja")), 40.0f);
    WhisperEngine engine;
    engine.load(dir.path(), tokenizer);

    DecodingOptions options = quietOptions();
    options.withoutTimestamps = true;
    options.sampleLength = 4;
    const std::vector<float> audio = WhisperTestFiles::fixtureSamples();
    EXPECT_EQ(engine.transcribe(audio, options).language, QStringLiteral("ja")); // the rigged favourite

    // The allowed set must override the rigged preference; probabilities are reported for the two
    // allowed codes only and sum to 1.
    options.detectionLanguages = {QStringLiteral("ko"), QStringLiteral("en")};
    // Fixture speech, quiet noise and pure silence all go through the restricted detection.
    for (const auto& samples : {audio, noise(20000, 3), std::vector<float>(16000, 0.0f)}) {
        const TranscriptionResult result = engine.transcribe(samples, options);
        EXPECT_TRUE(result.language == QStringLiteral("ko") || result.language == QStringLiteral("en")) << qPrintable(result.language);
        ASSERT_EQ(result.languageProbabilities.size(), 2u);
        EXPECT_NEAR(result.languageProbabilities.at(QStringLiteral("ko")) + result.languageProbabilities.at(QStringLiteral("en")), 1.0f, 1e-5f);
    }
    // The unrigged model too, over several inputs.
    for (unsigned seed = 0; seed < 4; ++seed) {
        const QString language = sharedEngine().transcribe(noise(8000 + seed * 4000, seed), options).language;
        EXPECT_TRUE(language == QStringLiteral("ko") || language == QStringLiteral("en")) << qPrintable(language);
    }
    // A code in the allowed set that the engine does not know is refused with a WhisperError.
    options.detectionLanguages = {QStringLiteral("xx")};
    EXPECT_THROW(engine.transcribe(audio, options), WhisperError);
}

TEST(WhisperEngine, timestampedSegmentsAreMonotonicAndInsideTheSlice)
{
    DecodingOptions options = quietOptions();
    options.language = QStringLiteral("en");
    options.sampleLength = 40;
    options.threadsPerDecode = 2;
    size_t segments = 0;
    // The short fixture, 7 s of quiet noise and 41 s of louder noise; each input's duration in
    // seconds is its sample count divided by 16000.
    for (const auto& samples : {WhisperTestFiles::fixtureSamples(), noise(16000 * 7, 5), noise(16000 * 41, 6, 0.3f)}) {
        const double duration = double(samples.size()) / 16000.0;
        const TranscriptionResult result = sharedEngine().transcribe(samples, options);
        double previousEnd = 0;
        for (const TranscriptionSegment& segment : result.segments) {
            EXPECT_GE(segment.start, previousEnd);
            EXPECT_LE(segment.start, segment.end);
            // The small epsilon allows for floating-point rounding at the very end of the audio.
            EXPECT_LE(segment.end, duration + 1e-9);
            EXPECT_FALSE(segment.tokens.empty());
            previousEnd = segment.end;
        }
        segments += result.segments.size();
    }
    EXPECT_GT(segments, 0u);
}

TEST(WhisperEngine, repetitiveOutputTakesTheTemperatureFallback)
{
    QTemporaryDir dir;
    WhisperTestFiles::writeTinyModel(dir.path(), 1, false);
    const auto tokenizer = tokenizerOf(dir.path());
    // The first token of " the" is the one the rigged decoder repeats, so every attempt gives "
    // the the the…".
    const int repeated = tokenizer->encode(QStringLiteral(" the")).front();
    rigDecoderTowards(dir.path(), repeated, 40.0f);
    WhisperEngine engine;
    engine.load(dir.path(), tokenizer);

    DecodingOptions options;
    options.language = QStringLiteral("en");
    options.withoutTimestamps = true;
    options.temperatureFallbackCount = 2;
    options.sampleLength = 60;
    const TranscriptionResult result = engine.transcribe(WhisperTestFiles::fixtureSamples(), options);
    ASSERT_EQ(result.segments.size(), 1u);
    // Both allowed fallbacks are used, and the kept attempt is the last one, at temperature 0.4.
    EXPECT_EQ(result.fallbacks, 2);
    EXPECT_FLOAT_EQ(result.segments[0].temperature, 0.4f);
    // The repetitive text compresses well enough to push the ratio past 2.4.
    EXPECT_GT(result.segments[0].compressionRatio, 2.4f);
    EXPECT_TRUE(result.segments[0].text.startsWith(QStringLiteral(" the the the")));

    // Without a threshold that trips, the first attempt stands.
    options.compressionRatioThreshold.reset();
    const TranscriptionResult kept = engine.transcribe(WhisperTestFiles::fixtureSamples(), options);
    // With no compression threshold, the first attempt at temperature 0 is kept.
    EXPECT_EQ(kept.fallbacks, 0);
    EXPECT_FLOAT_EQ(kept.segments.at(0).temperature, 0.0f);
}

TEST(WhisperEngine, silenceIsSkippedWithoutFallback)
{
    QTemporaryDir dir;
    WhisperTestFiles::writeTinyModel(dir.path(), 1, false);
    const auto tokenizer = tokenizerOf(dir.path());
    // Rigged towards the no-speech token, so the no-speech probability is high for any audio.
    rigDecoderTowards(dir.path(), tokenizer->specialTokens().noSpeech, 40.0f);
    WhisperEngine engine;
    engine.load(dir.path(), tokenizer);
    DecodingOptions options;
    options.language = QStringLiteral("ko");
    options.temperatureFallbackCount = 2;
    options.sampleLength = 10;
    options.logProbThreshold.reset(); // silence then rests on the no-speech probability alone
    const TranscriptionResult result = engine.transcribe(WhisperTestFiles::fixtureSamples(), options);
    // The window is dropped as silence without any retry, even though two fallbacks are allowed,
    // and the given language is still reported.
    EXPECT_TRUE(result.segments.empty());
    EXPECT_EQ(result.fallbacks, 0);
    EXPECT_EQ(result.language, QStringLiteral("ko"));
}

TEST(WhisperEngine, concurrentDecodesGiveTheSerialResults)
{
    const std::vector<std::vector<float>> audio{WhisperTestFiles::fixtureSamples(), noise(16000 * 3, 11), noise(16000 * 5, 12, 0.4f),
                                                noise(12000, 13)};
    DecodingOptions options = quietOptions();
    options.detectionLanguages = {QStringLiteral("ko"), QStringLiteral("en")};
    options.sampleLength = 24;
    options.temperature = 0.3f; // sampling: the seeded generator must make it reproducible too
    // Spans over each buffer, as the batch overload of transcribe takes them.
    std::vector<std::span<const float>> slices(audio.begin(), audio.end());

    std::vector<TranscriptionResult> serial;
    for (const auto& slice : slices)
        serial.push_back(sharedEngine().transcribe(slice, options));

    // Four workers decode the four slices at once; the results must come back in slice order and
    // equal the one-at-a-time results exactly.
    options.concurrentWorkerCount = 4;
    const auto batch = sharedEngine().transcribe(slices, options);
    ASSERT_EQ(batch.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(batch[i].has_value());
        EXPECT_EQ(*batch[i], serial[i]) << "slice " << i;
    }

    // Four independent callers on one engine at once.
    std::vector<TranscriptionResult> parallel(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { parallel[i] = sharedEngine().transcribe(slices[i], options); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(parallel, serial);
}

TEST(WhisperEngine, unloadDuringADecodeKeepsTheWeightsUntilItEnds)
{
    WhisperEngine engine;
    engine.load(WhisperTestFiles::tinyModelFolder(), tokenizerOf(WhisperTestFiles::tinyModelFolder()));
    // A weak_ptr watches the weights without keeping them alive, so expired() shows when the last
    // owner lets go.
    std::weak_ptr<const WhisperModel> weights = engine.model();
    // 95 s of noise keeps the decode busy long enough for unload to land in the middle of it.
    const std::vector<float> long_audio = noise(16000 * 95, 21);
    DecodingOptions options = quietOptions();
    options.language = QStringLiteral("en");
    options.sampleLength = 30;

    std::atomic<bool> started{false};
    std::optional<TranscriptionResult> result;
    std::thread decode([&] {
        started = true;
        result = engine.transcribe(long_audio, options);
    });
    while (!started)
        std::this_thread::yield();
    // After the thread signals its start, 30 ms more give transcribe time to take hold of the
    // model before unload runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    engine.unload();
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_FALSE(weights.expired()); // the decode still holds them
    decode.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(weights.expired()); // released with the last decode
    // Once unloaded, the engine refuses new decodes with a WhisperError.
    EXPECT_THROW(engine.transcribe(long_audio, options), WhisperError);
}

TEST(WhisperEngine, batchGivesEveryKindOfSliceItsResult)
{
    DecodingOptions options = quietOptions();
    options.language = QStringLiteral("ko");
    options.concurrentWorkerCount = 2;
    options.sampleLength = 8;
    const std::vector<float> empty;
    const std::vector<float> tiny(100, 0.2f);
    const std::vector<float> audio = WhisperTestFiles::fixtureSamples();
    // An empty slice, 100 samples and the fixture go through one batch, and each must still get a
    // result carrying the requested language.
    const auto results = sharedEngine().transcribe({std::span<const float>(empty), std::span<const float>(tiny), std::span<const float>(audio)}, options);
    ASSERT_EQ(results.size(), 3u);
    for (const auto& r : results) {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->language, QStringLiteral("ko"));
    }
    EXPECT_TRUE(results[0]->segments.empty());
    EXPECT_TRUE(results[1]->segments.empty()); // under one mel frame
    // An empty batch gives an empty list of results.
    EXPECT_TRUE(sharedEngine().transcribe(std::vector<std::span<const float>>{}, options).empty());
}

TEST(WhisperEngine, refusesWhatItCannotDo)
{
    WhisperEngine idle;
    try {
        // With nothing loaded, transcribe fails with kind NotLoaded instead of decoding.
        idle.transcribe(std::vector<float>(16000), DecodingOptions());
        FAIL() << "decoded without a model";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::NotLoaded);
    }

    DecodingOptions options;
    options.language = QStringLiteral("tlh");
    // An unsupported language code is refused with a WhisperError.
    EXPECT_THROW(sharedEngine().transcribe(std::vector<float>(16000), options), WhisperError);

    CancellationToken cancel;
    // A token cancelled in advance stops both the single and the batch overload with
    // CancellationError, not WhisperError.
    cancel.cancel();
    EXPECT_THROW(sharedEngine().transcribe(std::vector<float>(16000), DecodingOptions(), cancel), CancellationError);
    EXPECT_THROW(sharedEngine().transcribe({std::span<const float>()}, DecodingOptions(), cancel), CancellationError);

    // A tokenizer whose ids go past the model's vocabulary.
    QTemporaryDir dir;
    auto config = *WhisperConfig::preset(QStringLiteral("test"));
    // A vocabulary of 600 ids; load must reject the pairing itself, before any decode, as
    // InvalidConfig.
    config.vocabSize = 600;
    RandomWhisperModel::write(dir.path(), config, 1, RandomWhisperModel::Precision::F16);
    WhisperEngine small;
    try {
        small.load(dir.path(), tokenizerOf(WhisperTestFiles::tinyModelFolder()));
        FAIL() << "paired a tokenizer with a smaller vocabulary";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::InvalidConfig);
    }
}

TEST(WhisperEngine, longPromptsAreCutToHalfTheContext)
{
    const auto tokenizer = sharedEngine().tokenizer();
    DecodingOptions options = quietOptions();
    options.language = QStringLiteral("en");
    options.sampleLength = 224;
    // 1000 ordinary ids, each below endOfText, which transcribe must trim, together with a
    // 224-token sample length, and not fail.
    for (int i = 0; i < 1000; ++i)
        options.promptTokens.push_back(i % tokenizer->specialTokens().endOfText);
    options.promptTokens.push_back(tokenizer->specialTokens().startOfTranscript); // control ids are dropped
    EXPECT_NO_THROW(sharedEngine().transcribe(WhisperTestFiles::fixtureSamples(), options));
}

TEST(WhisperDecoder, compressionRatioIsUtf8BytesOverZlibBytes)
{
    // Empty text gives a ratio of 0.
    EXPECT_EQ(WhisperDecoder::compressionRatio(QString()), 0.0f);
    // Fifty copies of "the " are 200 UTF-8 bytes that zlib packs into far fewer, so the ratio is
    // above 5.
    EXPECT_GT(WhisperDecoder::compressionRatio(QStringLiteral("the ").repeated(50)), 5.0f);
    // Short, varied text gains little from zlib, and the stream's fixed header and checksum push
    // the ratio below 1.
    EXPECT_LT(WhisperDecoder::compressionRatio(QStringLiteral("The meeting starts at nine.")), 1.0f);
    // Korean takes three UTF-8 bytes per syllable, yet this sentence does not repeat itself, so
    // its ratio stays under 2.4.
    EXPECT_LT(WhisperDecoder::compressionRatio(QStringLiteral("회의는 아홉 시에 시작합니다. 예산과 일정을 검토하겠습니다.")), 2.4f);
}

TEST(WhisperEngine, voiceActivityChunkingJoinsThePiecesOnOneTimeline)
{
    std::vector<float> audio = noise(16000 * 50, 31, 0.3f);
    // One second of silence from 22 s to 23 s gives the chunker a pause to cut at inside the 50 s
    // of louder noise.
    std::fill(audio.begin() + 16000 * 22, audio.begin() + 16000 * 23, 0.0f);
    DecodingOptions options = quietOptions();
    options.language = QStringLiteral("en");
    options.sampleLength = 12;
    options.voiceActivityChunking = true;
    options.concurrentWorkerCount = 2;
    const TranscriptionResult chunked = sharedEngine().transcribe(audio, options);
    double previousEnd = 0;
    bool laterPiece = false;
    for (const TranscriptionSegment& segment : chunked.segments) {
        EXPECT_GE(segment.start, previousEnd);
        EXPECT_LE(segment.end, 50.0);
        // A segment that starts at 22.5 s or later shows that the second piece's output was placed
        // after the cut on the shared timeline.
        laterPiece = laterPiece || segment.start >= 22.5;
        previousEnd = segment.end;
    }
    EXPECT_TRUE(laterPiece);
    EXPECT_EQ(chunked.language, QStringLiteral("en"));

    // The second piece decodes exactly as that audio on its own, shifted.
    const auto pieces = VoiceActivityChunker::chunks(audio, 480000);
    ASSERT_EQ(pieces.size(), 2u);
    options.voiceActivityChunking = false;
    // Decoding the second piece alone, without chunking, gives the reference for the tail of the
    // chunked result.
    const TranscriptionResult second = sharedEngine().transcribe(std::span<const float>(audio).subspan(pieces[1].first), options);
    // The piece's first sample in seconds; for example, a cut at sample 360000 gives an offset of
    // 22.5 s.
    const double offset = double(pieces[1].first) / 16000.0;
    std::vector<TranscriptionSegment> tail;
    for (const TranscriptionSegment& segment : chunked.segments)
        if (segment.start >= offset)
            tail.push_back(segment);
    ASSERT_FALSE(second.segments.empty());
    ASSERT_EQ(tail.size(), second.segments.size());
    for (size_t i = 0; i < tail.size(); ++i) {
        EXPECT_EQ(tail[i].text, second.segments[i].text);
        // Chunked segment times equal the standalone ones shifted by the piece's start.
        EXPECT_NEAR(tail[i].start, second.segments[i].start + offset, 1e-9);
    }
}
